-- Allocation churn: frames of short-lived two-field objects beside a steady
-- live set; each frame also replaces a slice of the live set.
local frames, perFrame, liveCount, replaced =
  tonumber(arg[1]), tonumber(arg[2]), tonumber(arg[3]), tonumber(arg[4])

local live = {}
for i = 1, liveCount do live[i] = {a = i - 1, b = 0} end

local function frame(k)
  local s = 0
  for i = 0, perFrame - 1 do
    local p = {a = i, b = k}
    s = s + p.b
  end
  for j = 0, replaced - 1 do
    live[(k * replaced + j) % liveCount + 1] = {a = j, b = k}
  end
  return s
end

local t0 = os.clock()
local total = 0
for k = 0, frames - 1 do total = total + frame(k) end
print(string.format("%d %.6f", total, os.clock() - t0))
