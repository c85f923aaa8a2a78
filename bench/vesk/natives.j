// Host natives: one million calls of a native taking three integers (the largest of them),
// summed with 32-bit wrap.
native MaxOfThree takes integer a, integer b, integer c returns integer
native PrintInteger takes integer i returns nothing
function main takes nothing returns nothing
    local integer outer = 0
    local integer i
    local integer sum = 0
    loop
        exitwhen outer == 10
        set i = 0
        loop
            exitwhen i == 100000
            set sum = sum + MaxOfThree(i, outer, 7)
            set i = i + 1
        endloop
        set outer = outer + 1
    endloop
    call PrintInteger(sum)
endfunction
