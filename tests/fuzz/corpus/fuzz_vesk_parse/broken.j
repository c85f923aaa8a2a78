function f takes nothing returns nothing
if a then
loop
exitwhen (1+2)*3 < f(,1)
