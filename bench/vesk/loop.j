// Ten million integer steps, as 100 passes of an inner loop of 100000 (a loop ends at 300001 passes).
native PrintInteger takes integer i returns nothing
function main takes nothing returns nothing
    local integer outer = 0
    local integer inner
    local integer sum = 0
    loop
        exitwhen outer == 100
        set inner = 0
        loop
            exitwhen inner == 100000
            set sum = sum + inner
            set inner = inner + 1
        endloop
        set outer = outer + 1
    endloop
    call PrintInteger(sum)
endfunction
