type timer extends handle
native Print takes string s returns nothing
native PrintBoolean takes boolean b returns nothing
native CreateTimer takes nothing returns timer
native TimerStart takes timer t, integer ms, code f returns nothing
native GetExpiredTimer takes nothing returns timer
native Wait takes integer ms returns nothing

globals
    timer clock = null
endglobals

function ring takes nothing returns nothing
    call Print("ring")
    call PrintBoolean(GetExpiredTimer() == clock)
endfunction

function main takes nothing returns nothing
    set clock = CreateTimer()
    call TimerStart(clock, 100, function ring)
    call Wait(50)
    call TimerStart(clock, 100, function ring)
endfunction
