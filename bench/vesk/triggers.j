// Threads: one thread that waits one tick and resumes, 100000 times (run with --thread main
// --ticks 100001 --step 1: the host resumes due threads at every tick).
// args: --thread main --ticks 100001 --step 1
native Wait takes integer ms returns nothing
native PrintInteger takes integer i returns nothing
function main takes nothing returns nothing
    local integer i = 0
    loop
        exitwhen i == 100000
        call Wait(1)
        set i = i + 1
    endloop
    call PrintInteger(i)
endfunction
