type unit extends handle
native Foo takes nothing returns nothing
globals
    integer x = 5
endglobals
