type myint extends integer
globals
    integer array values
    real array weights
    myint array tagged
    integer total = 0
    real mean
    boolean done = false
    string label = "n"
endglobals
function config takes nothing returns integer
    local integer i = -2
    local real r = 0.5
    loop
        exitwhen i >= 9000 or done
        set values[i] = i * 3 - values[i - 1]
        set weights[i / 2] = weights[i] + r
        set tagged[i] = values[i] / 3
        set total = total + values[i + 1] + tagged[i - 1]
        set r = -r * 1.5
        exitwhen r > 1000.0 and not done
        set i = i + 1 + i / 100
    endloop
    return total
endfunction
function main takes nothing returns integer
    local integer i = 0
    loop
        exitwhen i == 300
        set mean = mean + weights[i] / 2
        set label = label + "x"
        local integer k = i
        set values[k] = values[k] + __band(k, 7)
        if values[i] > 100 then
            set done = true
        endif
        set i = i + 1
    endloop
    return values[7] + total
endfunction
function InitGlobals takes nothing returns integer
    local integer i = 0
    local integer t = 0
    loop
        exitwhen i == 40
        if i == 3 then
            set t = t + 100
        elseif values[i] > 50 then
            exitwhen t > 400
            if t > 0 then
                exitwhen i > 30
            endif
            set t = -t
        elseif not done and i > 20 then
            return t
        else
            set tagged[i] = tagged[i - 1] + i
        endif
        set t = t + i
        set i = i + 1
    endloop
    return -t
endfunction
