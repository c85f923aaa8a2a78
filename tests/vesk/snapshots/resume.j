type player extends handle
type location extends handle
native Wait takes integer ms returns nothing
native PrintInteger takes integer i returns nothing
native PrintReal takes real r returns nothing
native GetLocalPlayer takes nothing returns player
native GetPlayerId takes player p returns integer
native Location takes real x, real y returns location
native GetLocationX takes location l returns real
native MoveLocation takes location l, real x, real y returns nothing

globals
    integer array squares
    integer mine = 0
    location here = null
    location there = null
    constant integer STEP = 10
endglobals

function grow takes integer n returns nothing
    local integer i = 0
    loop
        exitwhen i == n
        set squares[i] = squares[i] * 2 + i
        call PrintInteger(squares[i])
        call Wait(100)
        set i = i + 1
    endloop
endfunction

function walker takes nothing returns nothing
    local real x = 1.5
    loop
        set x = x + STEP
        call MoveLocation(there, x, 0)
        call PrintReal(GetLocationX(here))
        call PrintInteger(mine)
        call Wait(50)
        set mine = mine + 1
    endloop
endfunction

function main takes nothing returns nothing
    set squares[0] = 1
    set squares[1] = 2
    set squares[2] = 3
    if GetPlayerId(GetLocalPlayer()) == 0 then
        set mine = 100
    else
        set mine = 200
    endif
    set here = Location(0, 0)
    set there = here
    call grow(3)
endfunction
