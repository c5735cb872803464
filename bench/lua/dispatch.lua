-- Virtual method dispatch: n calls of one method through objects of three
-- classes, taken in turn.
local n = tonumber(arg[1])

local Shape = {}
Shape.__index = Shape
function Shape:value() return self.k end

local function subclass(add)
  local c = setmetatable({}, {__index = Shape})
  c.__index = c
  c.value = function(self) return self.k + add end
  return c
end
local A, B, C = subclass(1), subclass(2), subclass(3)

local function run()
  local objs = {setmetatable({k = 0}, A), setmetatable({k = 0}, B), setmetatable({k = 0}, C)}
  local s, j = 0, 1
  for i = 1, n do
    s = s + objs[j]:value()
    j = j + 1
    if j > 3 then j = 1 end
  end
  return s
end

local t0 = os.clock()
local s = run()
print(string.format("%d %.6f", s, os.clock() - t0))
