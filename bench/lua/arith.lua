-- Nested integer and double arithmetic: outer x inner iterations.
local outer, inner = tonumber(arg[1]), tonumber(arg[2])

local function run(n, m)
  local isum, d = 0, 0.0
  for i = 0, n - 1 do
    for j = 0, m - 1 do
      isum = isum + (i * j) % 7
      d = d + j * 0.5
    end
  end
  return isum, d
end

local t0 = os.clock()
local isum, d = run(outer, inner)
-- The two sums folded into one number the VM side computes the same way.
print(string.format("%d %.6f", isum + math.floor(d / 1000), os.clock() - t0))
