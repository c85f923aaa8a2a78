// A small script touching every kind of declaration and statement.
type widget extends handle
type unit extends widget
native GetUnitX takes unit u returns real
constant native Ident takes integer i returns integer

globals
    constant integer LIMIT = 10
    integer array counts
    unit hero = null
    string label = "a \"quoted\" // not a comment"
endglobals

/* The main loop
   counts down. */
function step takes integer i, real r returns boolean
    local integer n = i * 2 + 'A000'
    if n > LIMIT and not (r < 1.5) then
        set counts[n] = n - 1
    elseif n == 0 then
        return false
    else
        debug call Ident(n)
    endif
    loop
        exitwhen n <= 0
        set n = n - 1
    endloop
    return true
endfunction

constant function main takes nothing returns nothing
    call step(LIMIT, GetUnitX(hero))
    call step(0, 0.5)
endfunction
