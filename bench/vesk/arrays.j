// Array writes: 100 passes over 8192 elements (the size of the game's script arrays).
native PrintInteger takes integer i returns nothing
globals
    integer array values
endglobals
function main takes nothing returns nothing
    local integer pass = 0
    local integer i
    loop
        exitwhen pass == 100
        set i = 0
        loop
            exitwhen i == 8192
            set values[i] = i + pass
            set i = i + 1
        endloop
        set pass = pass + 1
    endloop
    call PrintInteger(values[8191])
endfunction
