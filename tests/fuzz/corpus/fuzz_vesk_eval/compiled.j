function down takes integer n returns integer
    local integer m = n * 2
    if n <= 0 then
        return m
    endif
    return down(n - 1) + m - n / 3
endfunction
function mix takes integer i, real r, boolean b returns real
    local integer j = i
    local real x = r * 0.5
    loop
        exitwhen j > 40 or x < -1.0 and not b
        if b then
            set x = x + j
        elseif x > 3.0 then
            exitwhen true
        else
            set b = not b
        endif
        set j = j * 2 + 1
    endloop
    set j = x
    return x - j + 'ab'
endfunction
function config takes nothing returns integer
    return down(12) + down(200)
endfunction
function main takes nothing returns real
    return mix(3, 1.5, false) + down(5)
endfunction
