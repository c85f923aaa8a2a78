-- Host natives: one million calls of a C function taking three integers (math.max), summed with
-- 32-bit wrap like the vesk program.
local max = math.max
local outer, sum = 0, 0
while outer ~= 10 do
  local i = 0
  while i ~= 100000 do
    sum = (sum + max(i, outer, 7) + 0x80000000) % 0x100000000 - 0x80000000
    i = i + 1
  end
  outer = outer + 1
end
print(sum)
