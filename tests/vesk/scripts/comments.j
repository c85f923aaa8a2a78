globals
/* a block comment
   over three
   lines */ integer x = 1
endglobals
function f takes nothing returns integer
    return '//' + x
endfunction
