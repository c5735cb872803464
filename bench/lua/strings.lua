-- String building: n appends, alternately a literal and a decimal integer,
-- joined once at the end; the result is the text's length.
local n = tonumber(arg[1])

local function run()
  local parts, count = {}, 0
  for i = 0, n / 2 - 1 do
    count = count + 1; parts[count] = "item"
    count = count + 1; parts[count] = tostring(i)
  end
  return #table.concat(parts)
end

local t0 = os.clock()
local len = run()
print(string.format("%d %.6f", len, os.clock() - t0))
