type trigger extends handle
type boolexpr extends handle
native Print takes string s returns nothing
native PrintBoolean takes boolean b returns nothing
native CreateTrigger takes nothing returns trigger
native TriggerAddAction takes trigger t, code f returns nothing
native TriggerAddCondition takes trigger t, code f returns nothing
native DisableTrigger takes trigger t returns nothing
native EnableTrigger takes trigger t returns nothing
native FireTrigger takes trigger t returns boolean
native Or takes code a, code b returns boolexpr
native EvalBool takes boolexpr b returns boolean

function act takes nothing returns nothing
    call Print("action")
endfunction
function c1 takes nothing returns boolean
    call Print("c1")
    return false
endfunction
function c2 takes nothing returns boolean
    call Print("c2")
    return true
endfunction
function T takes nothing returns boolean
    call Print("T")
    return true
endfunction
function F takes nothing returns boolean
    call Print("F")
    return false
endfunction

function main takes nothing returns nothing
    local trigger t = CreateTrigger()
    local trigger u = CreateTrigger()
    call TriggerAddAction(t, function act)
    call DisableTrigger(t)
    call PrintBoolean(FireTrigger(t))
    call EnableTrigger(t)
    call TriggerAddCondition(t, function c1)
    call TriggerAddCondition(t, function c2)
    call PrintBoolean(FireTrigger(t))
    call PrintBoolean(EvalBool(Or(function T, function F)))
    call TriggerAddCondition(u, function c2)
    call TriggerAddAction(u, function act)
    call PrintBoolean(FireTrigger(u))
    call Print("fired")
endfunction
