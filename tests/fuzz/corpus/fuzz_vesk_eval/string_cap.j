// A string doubled forty times stops at the length cap with a runtime error instead of growing
// until memory runs out.
// run: --globals --call main
// exit: 2
// out: integer doublings = 22
// out: string s = null
// err: VESK runtime error: string too long
globals
    integer doublings = 0
    string s
endglobals
function main takes nothing returns nothing
    local string text = "x"
    loop
        exitwhen doublings == 40
        set text = text + text
        set doublings = doublings + 1
    endloop
    set s = text
endfunction
