native Wait takes integer ms returns nothing
native PrintInteger takes integer i returns nothing

function count takes integer first, integer pause returns nothing
    local integer i = 0
    loop
        exitwhen i == 3
        call PrintInteger(first + i)
        call Wait(pause)
        set i = i + 1
    endloop
endfunction

function a takes nothing returns nothing
    call count(100, 100)
endfunction

function b takes nothing returns nothing
    call count(200, 150)
endfunction
