-- String building: 20000 appends of one character.
local s, i = "", 0
while i ~= 20000 do
  s = s .. "x"
  i = i + 1
end
print(i)
