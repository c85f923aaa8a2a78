native Wait takes integer ms returns nothing
native Print takes string s returns nothing
native HaltEvents takes nothing returns nothing

function lines takes string name, boolean halt returns nothing
    loop
        call Print(name)
        if halt then
            call HaltEvents()
            set halt = false
        endif
        call Wait(50)
    endloop
endfunction

function t1 takes nothing returns nothing
    call lines("t1", true)
endfunction
function t2 takes nothing returns nothing
    call lines("t2", false)
endfunction
function t3 takes nothing returns nothing
    call lines("t3", false)
endfunction
