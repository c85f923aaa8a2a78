native Wait takes integer ms returns nothing
native PrintInteger takes integer i returns nothing

function main takes nothing returns nothing
    call Wait(100)
    call PrintInteger(1)
endfunction
