-- Ten million integer steps, as 100 passes of an inner loop of 100000, wrapping like 32-bit integers.
local outer, sum = 0, 0
while outer ~= 100 do
  local inner = 0
  while inner ~= 100000 do
    sum = (sum + inner + 0x80000000) % 0x100000000 - 0x80000000
    inner = inner + 1
  end
  outer = outer + 1
end
print(sum)
