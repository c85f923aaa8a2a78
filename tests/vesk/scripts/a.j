function f takes integer n returns integer
    return n + 1
endfunction
