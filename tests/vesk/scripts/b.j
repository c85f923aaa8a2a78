function g takes nothing returns integer
    return f(2)
endfunction
