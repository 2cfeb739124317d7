-- Evaluating and sampling curves, checked against a Bernstein evaluation of
-- the control points and against the input points.
local H = require "harness"
local curvelua = require "curvelua"

local function call(f, ...)
  local r = f(...)
  return r
end

local arcPoints = H.arc(100, 120)
local arc = curvelua.createCurve(arcPoints, 3, 0.5)

H.case("every input point lies within the tolerance of the curve", function()
  local ctrl = arc:points()
  H.truthy(arc:maxParameter() >= 1, "pieces")
  for i, p in ipairs(arcPoints) do
    local d = H.distanceToChain(ctrl, p, 200)
    H.truthy(d <= 0.5 * 1.01 + 1e-4, string.format("input point %d is %.4f away", i, d))
  end
  -- A coarser tolerance keeps its own promise with fewer pieces.
  local loose = curvelua.createCurve(arcPoints, 3, 5)
  H.truthy(loose:maxParameter() <= arc:maxParameter(), "fewer pieces at a larger tolerance")
  for i, p in ipairs(arcPoints) do
    H.truthy(H.distanceToChain(loose:points(), p, 200) <= 5 * 1.01, "loose point " .. i)
  end
end)

H.case("point and derivatives agree with the Bernstein form", function()
  local ctrl = arc:points()
  local s = arc:maxParameter()
  H.eq(#ctrl, 3 * s + 1, "control point count")
  H.samePoint(ctrl[1], arcPoints[1], 1e-4, "first control point")
  H.samePoint(ctrl[#ctrl], arcPoints[#arcPoints], 1e-3, "last control point")
  for i = 0, 40 do
    local b = s * i / 40
    H.samePoint(arc:point(b), H.bezierPoint(ctrl, b), 1e-3, "point at " .. b)
    if b < s then
      H.samePoint(arc:upperDerivative(b), H.bezierDerivative(ctrl, b), 1e-2, "upper derivative at " .. b)
    end
    if b > 0 and b ~= math.floor(b) then
      H.samePoint(arc:lowerDerivative(b), H.bezierDerivative(ctrl, b), 1e-2, "lower derivative at " .. b)
    end
  end
end)

H.case("at a joint the lower derivative ends one piece and the upper starts the next", function()
  -- A curve with a corner, so that the two sides differ.
  local c = curvelua.createCurve(H.ell(10), 3, 1, 0.5)
  local ctrl = c:points()
  local differ = false
  for k = 0, c:maxParameter() do
    local j = 3 * k + 1 -- control point of joint k
    if k > 0 then
      local e = { x = 3 * (ctrl[j].x - ctrl[j - 1].x), y = 3 * (ctrl[j].y - ctrl[j - 1].y) }
      H.samePoint(c:lowerDerivative(k), e, 1e-3, "lower derivative at joint " .. k)
    end
    if k < c:maxParameter() then
      local e = { x = 3 * (ctrl[j + 1].x - ctrl[j].x), y = 3 * (ctrl[j + 1].y - ctrl[j].y) }
      H.samePoint(c:upperDerivative(k), e, 1e-3, "upper derivative at joint " .. k)
    end
    if k > 0 and k < c:maxParameter() then
      local lo, up = c:lowerDerivative(k), c:upperDerivative(k)
      if H.dist(lo, up) > 1 then differ = true end
    end
  end
  H.truthy(differ, "the corner joint has two directions")
  local low = c:sampleLowerDerivatives(0.5, 1)
  local up = c:sampleUpperDerivatives(0.5, 1)
  for i = 1, #low do
    H.samePoint(low[i], c:lowerDerivative(low[i].b), 1e-3, "lower sample " .. i)
    H.samePoint(up[i], c:upperDerivative(up[i].b), 1e-3, "upper sample " .. i)
  end
end)

H.case("parameters are clamped into [0, maxParameter]", function()
  local s = arc:maxParameter()
  local cases = {
    { -5, 0 }, { 1e9, s }, { 1 / 0, s }, { -1 / 0, 0 }, { 0 / 0, 0 }, { "x", 0 }, { nil, 0 }, { "1.5", 1.5 },
    { {}, 0 }, { s + 0.25, s },
  }
  for _, c in ipairs(cases) do
    local what = "b = " .. tostring(c[1])
    H.samePoint(arc:point(c[1]), arc:point(c[2]), 0, what)
    H.samePoint(arc:upperDerivative(c[1]), arc:upperDerivative(c[2]), 0, "upper, " .. what)
    H.samePoint(arc:lowerDerivative(c[1]), arc:lowerDerivative(c[2]), 0, "lower, " .. what)
  end
  H.samePoint(arc:point(), arcPoints[1], 1e-4, "default")
end)

H.case("samplePoints walks the curve by length and parameter", function()
  local ctrl = arc:points()
  local s = arc:samplePoints(0.05, 1)
  H.truthy(#s > arc:maxParameter(), "sample count")
  H.eq(s[1].l, 0, "first length")
  H.eq(s[1].b, 0, "first parameter")
  H.near(s[#s].b, arc:maxParameter(), 1e-5, "last parameter")
  H.samePoint(s[#s], ctrl[#ctrl], 1e-3, "last sample")
  local length = 0
  for i, q in ipairs(s) do
    for _, k in ipairs({ "x", "y", "l", "b" }) do H.eq(type(q[k]), "number", k .. " of sample " .. i) end
    H.samePoint(q, H.bezierPoint(ctrl, q.b), 1e-3, "sample " .. i)
    if i > 1 then
      length = length + H.dist(s[i - 1], q)
      H.truthy(q.b >= s[i - 1].b and q.l >= s[i - 1].l, "order at " .. i)
      H.near(q.l, length, 1e-3 * length + 1e-3, "length at " .. i)
      H.truthy(H.dist(s[i - 1], q) <= 1 + 1e-3, "spacing by lt at " .. i)
    end
  end
  -- Curve length close to the arc's own length.
  H.near(s[#s].l, #arcPoints - 1, 0.5, "total length")
  H.truthy(#arc:samplePoints() < #s, "defaults sample more coarsely")
  H.eq(#arc:samplePoints("x", {}), #arc:samplePoints(10, 50), "non-numbers take the defaults")
end)

H.case("sampled derivatives match the one-sided derivatives", function()
  local up = arc:sampleUpperDerivatives(0.05, 2)
  local low = arc:sampleLowerDerivatives(0.05, 2)
  H.eq(#up, #low, "same sampling")
  H.eq(#up, #arc:samplePoints(0.05, 2), "same sampling as points")
  for i = 1, #up do
    H.eq(up[i].b, low[i].b, "parameter " .. i)
    H.eq(up[i].l, 0, "length of a derivative sample")
    H.samePoint(up[i], arc:upperDerivative(up[i].b), 1e-2, "upper " .. i)
    H.samePoint(low[i], arc:lowerDerivative(low[i].b), 1e-2, "lower " .. i)
  end
end)

H.case("one-point curve samples", function()
  local one = curvelua.createCurve({ H.pt(2, 5) })
  local s = one:samplePoints()
  H.eq(#s, 1, "one sample")
  H.samePoint(s[1], H.pt(2, 5), 0, "its position")
  H.eq(s[1].l, 0, "its length")
  H.eq(#one:sampleUpperDerivatives(), 1, "one derivative sample")
  H.eq(one:findLengthForPoint(H.pt(9, 9)), 0, "length")
end)

H.case("sample counts stay bounded for tiny tolerances", function()
  local chord = curvelua.createCurve({ H.pt(0, 0), H.pt(1e30, 1e30) })
  H.eq(chord:maxParameter(), 1, "one piece")
  local t0 = os.clock()
  local s = chord:samplePoints(1e-30, 1e-30)
  H.eq(#s, 65536 + 1, "samples of one piece at the cap")
  H.eq(#chord:sampleLowerDerivatives(0, 1e-38), 65536 + 1, "derivative samples at the cap")
  H.truthy(os.clock() - t0 < 5, "fast")
  s = nil
  collectgarbage("collect")
end)

H.case("negative or NaN sampling tolerances fail with the sampler's condition", function()
  for _, f in ipairs({ "samplePoints", "sampleUpperDerivatives", "sampleLowerDerivatives" }) do
    H.raises("0 <= ft && 0 <= lt, file zelkit/src/zel1_xy_bezier, line", arc[f], arc, -1)
    H.raises("0 <= ft && 0 <= lt", arc[f], arc, 10, 0 / 0)
    H.raises("0 <= ft && 0 <= lt", arc[f], arc, 0 / 0)
  end
  H.raises("0 <= ft && 0 <= lt, file zelkit/src/zel1_xy_bezier, line 277", arc.findLengthForPoint, arc, H.pt(0, 0),
    -1)
end)

-- Nearest arc length by brute force over the same samples, in double.
local function nearestLength(samples, p, start)
  local best, result = math.huge, 0
  for i = 1, #samples - 1 do
    local s, r = samples[i], samples[i + 1]
    if r.l >= start then
      local ex, ey = r.x - s.x, r.y - s.y
      local len2 = ex * ex + ey * ey
      local t = len2 > 0 and ((p.x - s.x) * ex + (p.y - s.y) * ey) / len2 or 0
      if t < 0 then t = 0 elseif t > 1 then t = 1 end
      local d = H.dist({ x = s.x + t * ex, y = s.y + t * ey }, p)
      if d < best then best, result = d, s.l + t * (r.l - s.l) end
    end
  end
  return result
end

H.case("findLengthForPoint finds the nearest arc length", function()
  local samples = arc:samplePoints(0.5, 5)
  for _, j in ipairs({ 1, 5, math.floor(#samples / 2), #samples }) do
    H.near(arc:findLengthForPoint(samples[j], 0.5, 5), samples[j].l, 1e-3, "on sample " .. j)
  end
  local probes = { H.pt(100, -20), H.pt(60, 60), H.pt(0, 0), H.pt(200, 200), H.pt(40, 95) }
  for i, p in ipairs(probes) do
    H.near(arc:findLengthForPoint(p, 0.5, 5), nearestLength(samples, p, 0), 1e-2, "probe " .. i)
  end
  -- Defaults are ft = 10, lt = 50, start = 0.
  H.eq(arc:findLengthForPoint(probes[2]), arc:findLengthForPoint(probes[2], 10, 50, 0), "defaults")
end)

H.case("findLengthForPoint from a start length", function()
  local samples = arc:samplePoints(0.5, 5)
  local total = samples[#samples].l
  -- From half way on, the start of the arc is out of reach.
  local l = arc:findLengthForPoint(arcPoints[1], 0.5, 5, total / 2)
  H.truthy(l >= total / 2 - 5, "nothing before the start")
  -- Beyond the end only the last sample is considered.
  H.eq(arc:findLengthForPoint(arcPoints[1], 0.5, 5, total * 3), samples[#samples].l, "last sample's length")
end)

H.case("findLengthForPoint arguments", function()
  H.eq(H.count(arc:findLengthForPoint()), 0, "no point")
  H.eq(H.count(arc:findLengthForPoint(5)), 0, "a number")
  H.eq(H.count(arc:findLengthForPoint("p")), 0, "a string")
  H.raises({ "bad argument #1 to 'findLengthForPoint'", 'field "y": number expected, got nil' }, call,
    function() return arc:findLengthForPoint({ x = 1 }) end)
  H.raises({ 'field "x": finite number expected' }, function() local r = arc:findLengthForPoint(H.pt(0 / 0, 0)) return r end)
  H.raises({ 'field "y": finite number expected' }, function() local r = arc:findLengthForPoint(H.pt(0, 1 / 0)) return r end)
end)

H.case("maxParameter and points return fresh values", function()
  local s = arc:maxParameter()
  H.eq(type(s), "number", "type")
  local p = arc:points()
  p[1].x = 12345
  p[2] = nil
  local q = arc:points()
  H.truthy(q[1].x ~= 12345 and q[2] ~= nil, "the curve is not changed through its results")
  H.eq(H.count(arc:points()), 1, "one result")
end)

H.finish()
