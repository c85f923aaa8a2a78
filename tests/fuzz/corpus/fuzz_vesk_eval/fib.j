// Recursive calls: fib(27).
native PrintInteger takes integer i returns nothing
function fib takes integer n returns integer
    if n < 2 then
        return n
    endif
    return fib(n - 1) + fib(n - 2)
endfunction
function main takes nothing returns nothing
    call PrintInteger(fib(27))
endfunction
