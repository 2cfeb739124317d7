-- Fits a bezier curve through a noisy quarter circle and samples it by arc
-- length. Run with package.cpath reaching curvelua.so.
local curvelua = require "curvelua"

local points = {}
for i = 0, 40 do
  local a = (math.pi / 2) * i / 40
  local wobble = (i % 2 == 0) and 0.3 or -0.3
  points[#points + 1] = { x = (100 + wobble) * math.cos(a), y = (100 + wobble) * math.sin(a) }
end

local curve = curvelua.createCurve(points)
print(tostring(curve) .. ": " .. #points .. " points fitted into " .. curve:maxParameter() .. " bezier pieces")

local samples = curve:samplePoints(1, 20)
print(#samples .. " samples by arc length:")
for i, s in ipairs(samples) do
  if i <= 5 or i == #samples then
    print(string.format("  b=%.3f  l=%.3f  x=%.3f  y=%.3f", s.b, s.l, s.x, s.y))
  end
end
local last = curve:point(curve:maxParameter())
print(string.format("end point: (%.2f, %.2f)", last.x, last.y))
