// A branch on the local player's id runs once per player: different values leave a per-player
// global, equal values collapse to one.
// run: --players 0,1 --call main --globals
// out: integer g = {0: 1, 1: 2}
// out: integer same = 5
type player extends handle
native GetLocalPlayer takes nothing returns player
native GetPlayerId takes player p returns integer
globals
integer g = 0
integer same = 0
endglobals
function main takes nothing returns nothing
    if GetPlayerId(GetLocalPlayer()) == 0 then
        set g = 1
        set same = 5
    else
        set g = 2
        set same = 5
    endif
endfunction
