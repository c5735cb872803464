-- Array fill, copy and sum over n elements, repeated for some rounds.
local n, rounds = tonumber(arg[1]), tonumber(arg[2])

local function run()
  local a, b = {}, {}
  local s = 0
  for r = 1, rounds do
    for i = 1, n do a[i] = (i + r) % 1000 end
    for i = 1, n do b[i] = a[i] end
    s = 0
    for i = 1, n do s = s + b[i] end
  end
  return s
end

local t0 = os.clock()
local s = run()
print(string.format("%d %.6f", s, os.clock() - t0))
