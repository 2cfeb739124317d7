-- Building curves from point tables and lcd sample tables: argument reading,
-- refusals, corner marks and end derivatives.
local H = require "harness"
local curvelua = require "curvelua"

-- Called from Lua code (not straight from pcall, and not as a tail call) so
-- that argument errors can name the function.
local function createCurve(...)
  local c = curvelua.createCurve(...)
  return c
end

local function createCurveLcd(...)
  local c = curvelua.createCurveLcd(...)
  return c
end

local FIT = "!s.empty() && 0 <= d && d <= _max_d && 0 < pt && -1 <= ct && ct <= 1 && 0 <= st && 0 <= fn"

local function wave(n)
  local pts = {}
  for i = 0, n - 1 do pts[#pts + 1] = H.pt(i, 8 * math.sin(i / 6)) end
  return pts
end

local function lcd(p, cut, ld, ud)
  return { x = p.x, y = p.y, l = 0, cut = cut or "no", ld = ld or H.pt(0, 0), ud = ud or H.pt(0, 0) }
end

local function lcdList(pts)
  local s = {}
  for i, p in ipairs(pts) do s[i] = lcd(p) end
  return s
end

local function sameControlPoints(a, b, what)
  local p, q = a:points(), b:points()
  H.eq(#p, #q, what .. ": control point count")
  for i = 1, #p do
    H.eq(p[i].x, q[i].x, what .. ": x of control point " .. i)
    H.eq(p[i].y, q[i].y, what .. ": y of control point " .. i)
  end
end

H.case("without a table there is no curve and no value", function()
  H.eq(H.count(curvelua.createCurve()), 0, "no argument")
  H.eq(H.count(curvelua.createCurve(5)), 0, "number")
  H.eq(H.count(curvelua.createCurve("pts")), 0, "string")
  H.eq(H.count(curvelua.createCurveLcd(nil, 3)), 0, "lcd with nil")
end)

H.case("an empty or unusable table fails with the fit's condition", function()
  H.eq(H.raises(FIT, curvelua.createCurve, {}), FIT .. ", file zelkit/src/zel1_xy_bezier, line 152", "message")
  H.eq(H.raises(FIT, curvelua.createCurveLcd, {}), FIT .. ", file zelkit/src/zel1_xy_bezier, line 209", "lcd")
  -- Only t[1..#t] is read: points under other keys are not points of the curve.
  H.raises(FIT, curvelua.createCurve, { a = H.pt(0, 0), b = H.pt(1, 1) })
  H.raises(FIT, curvelua.createCurve, { 1, 2, "three" })
end)

H.case("parameters outside the fit's range fail with its condition", function()
  local pts = wave(10)
  local cases = {
    { "pt = 0", pts, 3, 0 },
    { "pt < 0", pts, 3, -1 },
    { "pt NaN", pts, 3, 0 / 0 },
    { "ct > 1", pts, 3, 2.5, 1.5 },
    { "ct < -1", pts, 3, 2.5, -2 },
    { "st < 0", pts, 3, 2.5, -1, -1 },
    { "fn < 0", pts, 3, 2.5, -1, 0, -1 },
  }
  for _, c in ipairs(cases) do
    local ok, err = pcall(curvelua.createCurve, unpack(c, 2))
    H.eq(ok, false, c[1])
    H.eq(err, FIT .. ", file zelkit/src/zel1_xy_bezier, line 152", c[1])
  end
end)

H.case("integer arguments outside the int range are refused", function()
  local pts = wave(10)
  local cases = {
    { 2, { pts, 1e10 } },
    { 2, { pts, -3e9 } },
    { 2, { pts, 0 / 0 } },
    { 6, { pts, 3, 2.5, -1, 0, 2 ^ 31 } },
    { 6, { pts, 3, 2.5, -1, 0, 1 / 0 } },
  }
  -- Every hostile value, for both integer arguments.
  local hostile = { -2 ^ 63, 2 ^ 63 - 1, 2 ^ 31, -2 ^ 31 - 1, 2 ^ 32 + 5, -1e300, 1e300, math.huge, -math.huge,
    0 / 0 }
  for _, v in ipairs(hostile) do
    cases[#cases + 1] = { 2, { pts, v } }
    cases[#cases + 1] = { 6, { pts, 3, 2.5, -1, 0, v } }
  end
  for _, c in ipairs(cases) do
    H.raises({ "bad argument #" .. c[1] .. " to 'createCurve'", "integer out of range" }, createCurve,
      unpack(c[2], 1, 6))
    H.raises({ "bad argument #" .. c[1] .. " to 'createCurveLcd'", "integer out of range" },
      createCurveLcd, lcdList(pts), unpack(c[2], 2, 6))
  end
  -- In range, truncated toward zero; not numbers: the defaults.
  -- fn = -0.9 truncates to 0 (rounding down would give -1 and fail the fit).
  sameControlPoints(curvelua.createCurve(pts, 3.9, 2.5, -1, 0, -0.9), curvelua.createCurve(pts), "truncation")
  sameControlPoints(curvelua.createCurve(pts, "x", {}, false, nil, "y"), curvelua.createCurve(pts), "defaults")
  sameControlPoints(curvelua.createCurve(pts, 3, "2.5"), curvelua.createCurve(pts, 3, 2.5), "numeric string")
  -- The ends of the int range are in it (the degree is read, then not used).
  sameControlPoints(curvelua.createCurve(pts, 2 ^ 31 - 1), curvelua.createCurve(pts), "d = 2^31 - 1")
  sameControlPoints(curvelua.createCurve(pts, -2 ^ 31), curvelua.createCurve(pts), "d = -2^31")
  sameControlPoints(curvelua.createCurve(pts, 2 ^ 31 - 0.5), curvelua.createCurve(pts), "d just below 2^31")
end)

H.case("the degree is always 3", function()
  for _, d in ipairs({ 0, 1, 2, 3, 5, 9, -4 }) do
    local c = curvelua.createCurve(wave(40), d, 0.5)
    H.eq(#c:points(), 3 * c:maxParameter() + 1, "control points for d = " .. d)
  end
end)

H.case("fields of an xy point are type-checked", function()
  local cases = {
    { { H.pt(0, 0), { y = 1 } }, 'point 2, field "x": number expected, got nil' },
    { { H.pt(0, 0), { x = 1 } }, 'point 2, field "y": number expected, got nil' },
    { { { x = "one", y = 0 } }, 'point 1, field "x": number expected, got string' },
    { { H.pt(0, 0), H.pt(1, 1), { x = 2, y = {} } }, 'point 3, field "y": number expected, got table' },
    { { { x = true, y = 0 } }, 'point 1, field "x": number expected, got boolean' },
  }
  for _, c in ipairs(cases) do
    H.raises({ "bad argument #1 to 'createCurve'", c[2] }, createCurve, c[1])
  end
  -- Numeric strings are numbers to Lua.
  sameControlPoints(curvelua.createCurve({ { x = "0", y = "0" }, { x = "3.5", y = 1 } }),
    curvelua.createCurve({ H.pt(0, 0), H.pt(3.5, 1) }), "numeric strings")
end)

H.case("non-finite coordinates are refused", function()
  local inf, nan = 1 / 0, 0 / 0
  local bad = { { inf, 0 }, { -inf, 0 }, { 0, nan }, { 1e39, 0 }, { 0, -1e300 } }
  for _, b in ipairs(bad) do
    local pts = { H.pt(0, 0), H.pt(b[1], b[2]), H.pt(2, 2) }
    local field = b[1] == 0 and '"y"' or '"x"'
    H.raises({ "point 2, field " .. field .. ": finite number expected" }, curvelua.createCurve, pts)
    local s = lcdList({ H.pt(0, 0), H.pt(1, 1) })
    s[2].x, s[2].y = b[1], b[2]
    H.raises({ "point 2, field " .. field .. ": finite number expected" }, curvelua.createCurveLcd, s)
    s = lcdList({ H.pt(0, 0), H.pt(1, 1) })
    s[1].ud = H.pt(b[1], b[2])
    H.raises({ "point 1, field \"ud." .. field:sub(2) .. ": finite number expected" }, curvelua.createCurveLcd, s)
  end
  local s = lcdList({ H.pt(0, 0), H.pt(1, 1) })
  s[2].l = nan
  H.raises('point 2, field "l": finite number expected', curvelua.createCurveLcd, s)
  -- Large but finite in float is fine.
  H.eq(curvelua.createCurve({ H.pt(0, 0), H.pt(3e38, 1) }):maxParameter(), 1, "large coordinate")
end)

H.case("fields of an lcd point are type-checked", function()
  local function with(field, value)
    local s = lcdList({ H.pt(0, 0), H.pt(1, 1), H.pt(2, 0) })
    s[2][field] = value
    return s
  end
  local cases = {
    { with("ld", nil), 'point 2, field "ld": table expected, got nil' },
    { with("ud", nil), 'point 2, field "ud": table expected, got nil' },
    { with("ld", 5), 'point 2, field "ld": table expected, got number' },
    { with("ud", "up"), 'point 2, field "ud": table expected, got string' },
    { with("ld", { x = 1 }), 'point 2, field "ld.y": number expected, got nil' },
    { with("ud", { x = "a", y = 1 }), 'point 2, field "ud.x": number expected, got string' },
    { with("cut", nil), 'point 2, field "cut": string expected, got nil' },
    { with("cut", {}), 'point 2, field "cut": string expected, got table' },
    { with("l", nil), 'point 2, field "l": number expected, got nil' },
    { with("x", false), 'point 2, field "x": number expected, got boolean' },
  }
  for _, c in ipairs(cases) do
    H.raises({ "bad argument #1 to 'createCurveLcd'", c[2] }, createCurveLcd, c[1])
  end
end)

H.case("fields are read raw, without metamethods", function()
  local trap = setmetatable({}, { __index = function() error("metamethod used") end })
  trap.y = 1
  H.raises('point 1, field "x": number expected, got nil', curvelua.createCurve, { trap })
  local pts = setmetatable({}, { __index = function(_, k) return H.pt(k, k) end, __len = function() return 5 end })
  H.raises(FIT, curvelua.createCurve, pts)
end)

H.case("values that are not tables are skipped", function()
  local p = wave(12)
  local mixed = { p[1], 7, p[2], "s", p[3], true }
  for i = 4, #p do mixed[#mixed + 1] = p[i] end
  sameControlPoints(curvelua.createCurve(mixed, 3, 0.5), curvelua.createCurve(p, 3, 0.5), "mixed")
end)

H.case("point tables are read in index order whatever their construction", function()
  local p = wave(30)
  local reference = curvelua.createCurve(p, 3, 0.25)
  -- Keys given explicitly, hash-built in reverse, and a table grown from the
  -- top down: lua_next visits these in other orders.
  local explicit = {}
  local src = "return {"
  for i = 1, #p do src = src .. string.format("[%d] = {x = %.17g, y = %.17g},", i, p[i].x, p[i].y) end
  explicit = loadstring(src .. "}")()
  local reverse = {}
  for i = #p, 1, -1 do reverse[i] = p[i] end
  local sparse = { n = "not a point", name = H.pt(1000, 1000) }
  for i = #p, 1, -1 do sparse[i] = p[i] end
  sameControlPoints(curvelua.createCurve(explicit, 3, 0.25), reference, "explicit keys")
  sameControlPoints(curvelua.createCurve(reverse, 3, 0.25), reference, "reverse insertion")
  sameControlPoints(curvelua.createCurve(sparse, 3, 0.25), reference, "string keys beside the list")
  local s = lcdList(p)
  local rs = {}
  for i = #s, 1, -1 do rs[i] = s[i] end
  sameControlPoints(curvelua.createCurveLcd(rs, 3, 0.25), curvelua.createCurveLcd(s, 3, 0.25), "lcd reverse")
end)

H.case("one point and two points", function()
  local one = curvelua.createCurve({ H.pt(3, 4) })
  H.eq(one:maxParameter(), 0, "one point: segments")
  H.eq(#one:points(), 1, "one point: control points")
  H.samePoint(one:point(7), H.pt(3, 4), 0, "one point: evaluated")
  local two = curvelua.createCurve({ H.pt(0, 0), H.pt(3, 6) })
  local c = two:points()
  H.eq(#c, 4, "two points: control points")
  for i = 1, 4 do H.samePoint(c[i], H.pt(i - 1, 2 * (i - 1)), 1e-5, "chord point " .. i) end
end)

H.case("a sample marked corner becomes a joint with one-sided directions", function()
  local n = 10
  local s = lcdList(H.ell(n))
  s[n + 1].cut = "corner"
  local c = curvelua.createCurveLcd(s, 3, 0.25)
  local joint
  for b = 1, c:maxParameter() - 1 do
    local p = c:point(b)
    if p.x == n and p.y == 0 then joint = b end
  end
  H.truthy(joint, "a joint exactly at the corner")
  local ld, ud = c:lowerDerivative(joint), c:upperDerivative(joint)
  H.truthy(ld.x > 0 and math.abs(ld.y) < 1e-3 * ld.x, "incoming direction along x")
  H.truthy(ud.y > 0 and math.abs(ud.x) < 1e-3 * ud.y, "outgoing direction along y")
  -- Without the mark and without corner detection no joint sits there with
  -- these directions.
  local smooth = curvelua.createCurveLcd(lcdList(H.ell(n)), 3, 2.5)
  for b = 1, smooth:maxParameter() - 1 do
    local ld2, ud2 = smooth:lowerDerivative(b), smooth:upperDerivative(b)
    H.truthy(ld2.x * ud2.x + ld2.y * ud2.y > 0, "smooth joints keep their direction")
  end
end)

H.case("corner detection on plain points finds the right angle", function()
  local n = 10
  local c = curvelua.createCurve(H.ell(n), 3, 1, 0.5)
  local found = false
  for b = 0, c:maxParameter() do
    local p = c:point(b)
    if p.x == n and p.y == 0 then found = true end
  end
  H.truthy(found, "joint at the corner with ct = 0.5")
end)

H.case("given end derivatives reach the fit in their own fields", function()
  local pts = {}
  for i = 0, 30 do pts[#pts + 1] = H.pt(i, 0.02 * i * i) end
  local s = lcdList(pts)
  s[1].ud = H.pt(0, 1)   -- leave the start upward
  s[#s].ld = H.pt(1, -1) -- arrive going down
  local c = curvelua.createCurveLcd(s, 3, 2.5)
  local ctrl = c:points()
  local h0 = { x = ctrl[2].x - ctrl[1].x, y = ctrl[2].y - ctrl[1].y }
  local h1 = { x = ctrl[#ctrl].x - ctrl[#ctrl - 1].x, y = ctrl[#ctrl].y - ctrl[#ctrl - 1].y }
  H.near(h0.x, 0, 1e-4 * math.abs(h0.y) + 1e-6, "first handle parallel to ud")
  H.near(h1.x + h1.y, 0, 1e-4 * math.abs(h1.x) + 1e-6, "last handle parallel to ld")
  -- A "cut" that is neither "smooth" nor "corner" is an ordinary sample.
  local t = lcdList(pts)
  for i = 2, #t - 1 do t[i].cut = (i % 2 == 0) and "bogus" or "no" end
  sameControlPoints(curvelua.createCurveLcd(t, 3, 0.5), curvelua.createCurveLcd(lcdList(pts), 3, 0.5), "cut texts")
  -- Every sample marked smooth is a possible cut: still within tolerance.
  local m = lcdList(pts)
  for i = 2, #m - 1, 5 do m[i].cut = "smooth" end
  local cm = curvelua.createCurveLcd(m, 3, 0.5)
  for i, p in ipairs(pts) do
    H.truthy(H.distanceToChain(cm:points(), p, 100) <= 0.5 * 1.01, "smooth-marked sample " .. i)
  end
end)

H.finish()
