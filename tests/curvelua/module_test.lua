-- Loading the module, the curve object's life cycle, and errors that the
-- interpreter must survive.
local H = require "harness"

local function line(n)
  local pts = {}
  for i = 0, n - 1 do pts[#pts + 1] = H.pt(i, 0.5 * i) end
  return pts
end

H.case("require returns the library table, twice the same", function()
  local a = require "curvelua"
  local b = require "curvelua"
  H.eq(type(a), "table", "module")
  H.eq(a, b, "second require")
  H.eq(package.loaded.curvelua, a, "package.loaded")
  H.eq(type(a.createCurve), "function", "createCurve")
  H.eq(type(a.createCurveLcd), "function", "createCurveLcd")
end)

H.case("opening again reuses the library table and the metatable", function()
  local first = require "curvelua"
  local old = first.createCurve(line(5))
  package.loaded.curvelua = nil
  local again = require "curvelua"
  H.eq(again, first, "library table")
  local new = again.createCurve(line(5))
  H.eq(getmetatable(new), getmetatable(old), "metatable")
  H.eq(getmetatable(old), debug.getregistry().curvelua_curve, "registry metatable")
  H.samePoint(old:point(1), new:point(1), 0, "both curves work")
end)

local curvelua = require "curvelua"

H.case("tostring of a curve", function()
  local c = curvelua.createCurve(line(4))
  H.eq(tostring(c), "CurveObject", "tostring")
  H.eq(c:__tostring(), "CurveObject", "method")
  H.eq(type(c), "userdata", "type")
end)

H.case("the metatable is its own __index and holds __gc and every method", function()
  local c = curvelua.createCurve(line(4))
  local mt = getmetatable(c)
  H.eq(mt.__index, mt, "__index")
  H.eq(rawget(mt, "__gc"), c.__gc, "__gc reached through the object")
  H.eq(type(c.__gc), "function", "c.__gc")
  local names = { "__tostring", "samplePoints", "points", "sampleUpperDerivatives", "sampleLowerDerivatives",
    "point", "upperDerivative", "lowerDerivative", "findLengthForPoint", "maxParameter" }
  for _, name in ipairs(names) do
    H.eq(type(rawget(mt, name)), "function", name)
    H.eq(c[name], rawget(mt, name), "c." .. name)
  end
  local count = 0
  for _ in pairs(mt) do count = count + 1 end
  H.eq(count, #names + 2, "entries besides __index and __gc")
end)

H.case("__gc called twice as a method, then a method: the released error", function()
  local c = curvelua.createCurve(line(5))
  H.eq(H.count(c:__gc()), 0, "first __gc")
  H.eq(H.count(c:__gc()), 0, "second __gc")
  H.raises("curvelua_curve has been released", c.point, c, 0)
  H.raises({ "bad self", "curvelua_curve has been released" }, function() return c:maxParameter() end)
  -- A live curve beside it is untouched, before and after collection.
  local d = curvelua.createCurve(line(5))
  local s = d:maxParameter()
  H.truthy(s >= 1, "other curve")
  c = nil
  collectgarbage("collect")
  collectgarbage("collect")
  H.eq(d:maxParameter(), s, "other curve after collection")
end)

H.case("a released curve refuses every method and survives collection", function()
  local c = curvelua.createCurve(line(6))
  local gc = getmetatable(c).__gc
  gc(c)
  gc(c) -- a second release does nothing
  H.eq(tostring(c), "CurveObject", "tostring after release")
  local calls = {
    function() return c:point(0) end,
    function() return c:points() end,
    function() return c:samplePoints() end,
    function() return c:sampleUpperDerivatives() end,
    function() return c:sampleLowerDerivatives() end,
    function() return c:upperDerivative(0) end,
    function() return c:lowerDerivative(0) end,
    function() return c:maxParameter() end,
    function() return c:findLengthForPoint(H.pt(0, 0)) end,
  }
  for i, call in ipairs(calls) do
    H.raises({ "bad self", "curvelua_curve has been released" }, call)
  end
  c = nil
  collectgarbage("collect")
  collectgarbage("collect")
end)

H.case("__gc and methods refuse values that are not curves", function()
  local c = curvelua.createCurve(line(4))
  local mt = getmetatable(c)
  H.raises("curvelua_curve expected, got table", mt.__gc, {})
  H.raises("curvelua_curve expected, got no value", mt.__gc)
  H.raises("curvelua_curve expected, got table", c.point, {})
  H.raises("curvelua_curve expected, got nil", c.maxParameter, nil)
  local other = newproxy(true)
  H.raises("curvelua_curve expected, got userdata", c.samplePoints, other)
end)

H.case("curves are collected in loops; Lua memory returns to its level", function()
  collectgarbage("collect")
  local before = collectgarbage("count")
  for round = 1, 3 do
    for i = 1, 300 do
      local c = curvelua.createCurve(line(10 + i % 7))
      local s = c:samplePoints(1, 5)
      H.truthy(#s >= 2, "samples")
      if i % 3 == 0 then getmetatable(c).__gc(c) end
    end
    collectgarbage("collect")
    collectgarbage("collect")
  end
  local after = collectgarbage("count")
  H.truthy(after - before < 64, string.format("memory grew from %.1f to %.1f KiB", before, after))
end)

H.case("the interpreter lives on after many failed calls", function()
  for i = 1, 500 do
    H.raises("!s.empty()", curvelua.createCurve, {})
    H.raises("number expected", curvelua.createCurve, { { x = "a", y = 0 } })
    H.raises("0 <= ft && 0 <= lt", function() return curvelua.createCurve(line(3)):samplePoints(-1) end)
  end
  collectgarbage("collect")
  local c = curvelua.createCurve(line(8))
  H.samePoint(c:point(c:maxParameter()), H.pt(7, 3.5), 1e-5, "end point")
end)

H.case("errors are Lua errors that pcall, error and coroutines handle", function()
  local co = coroutine.create(function()
    local ok, err = pcall(curvelua.createCurve, {})
    coroutine.yield(ok, err)
    return curvelua.createCurve(line(4)):maxParameter()
  end)
  local ok1, ok, err = coroutine.resume(co)
  H.eq(ok1, true, "resume")
  H.eq(ok, false, "pcall inside the coroutine")
  H.truthy(string.find(err, "file zelkit/src/zel1_xy_bezier, line 152", 1, true), "message")
  local ok2, s = coroutine.resume(co)
  H.eq(ok2, true, "second resume")
  H.eq(s, 1, "curve built after the error")
  -- An error that escapes a coroutine kills only the coroutine.
  local bad = coroutine.create(function() return curvelua.createCurve({}) end)
  local ok3, msg = coroutine.resume(bad)
  H.eq(ok3, false, "coroutine error")
  H.truthy(string.find(msg, "!s.empty()", 1, true), "coroutine message")
end)

H.finish()
