-- Array writes: 100 passes over 8192 elements.
local values, pass = {}, 0
while pass ~= 100 do
  local i = 0
  while i ~= 8192 do
    values[i] = i + pass
    i = i + 1
  end
  pass = pass + 1
end
print(values[8191])
