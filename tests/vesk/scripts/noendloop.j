function f takes nothing returns nothing
loop
endfunction
