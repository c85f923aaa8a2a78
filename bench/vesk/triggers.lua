-- Threads: a coroutine that yields its wait of one tick and is resumed by a tick loop, 100000
-- times, like the vesk thread under the driver's ticks.
local thread = coroutine.create(function()
  local i = 0
  while i ~= 100000 do
    coroutine.yield(1)
    i = i + 1
  end
  print(i)
end)
local now, wake = 0, 0
while coroutine.status(thread) ~= "dead" do
  if now >= wake then
    local _, delay = coroutine.resume(thread)
    if delay then wake = now + delay end
  end
  now = now + 1
end
