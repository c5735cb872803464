-- Recursive fib(n): calls and returns. Prints "<result> <cpu seconds>".
local n = tonumber(arg[1])

local function fib(k)
  if k < 2 then return k end
  return fib(k - 1) + fib(k - 2)
end

local t0 = os.clock()
local r = fib(n)
print(string.format("%d %.6f", r, os.clock() - t0))
