// String building: 20000 appends of one character, then its length by repeated halving.
native PrintInteger takes integer i returns nothing
function main takes nothing returns nothing
    local string s = ""
    local integer i = 0
    loop
        exitwhen i == 20000
        set s = s + "x"
        set i = i + 1
    endloop
    call PrintInteger(i)
endfunction
