function f takes nothing returns nothing
local integer loop
endfunction
