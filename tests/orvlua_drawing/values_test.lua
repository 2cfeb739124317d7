-- Points, rectangles, colours and matrices between Lua tables and the host's
-- values: read by field name, pushed through the script-side factories, and
-- round trips through both.
local H = require "harness"
local host = require "orvdrawhost"
require "orvhost_prelude"

-- Called from Lua code so that argument errors carry the function's message.
local function call(fn, ...)
  local r = { fn(...) }
  return unpack(r)
end

local function same(t, values, what)
  for i, v in ipairs(values) do H.eq(t[i], v, what .. " value " .. i) end
end

H.case("tables are read by field name into storage order", function()
  same({ host.readPoint { x = 1.5, y = -2 } }, { 1.5, -2 }, "point")
  same({ host.readRect { top = 1, left = 2, height = 3, width = 4 } }, { 2, 1, 4, 3 }, "rectangle")
  same({ host.readRect32 { top = 1, left = 2, height = 3, width = 4 } }, { 2, 1, 4, 3 }, "integer rectangle")
  same({ host.readRect32 { top = 1.9, left = -2.7, height = 3, width = 4 } }, { -2, 1, 4, 3 }, "integers truncated")
  same({ host.readColor { red = 0.25, green = 0.5, blue = 0.75, alpha = 1 } }, { 0.25, 0.5, 0.75, 1 }, "colour")
  same({ host.readMatrix { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } } }, { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, "matrix")
  -- Fields may come through __index, and numeric strings count as numbers.
  local proxy = setmetatable({}, { __index = { x = "3", y = 4 } })
  same({ host.readPoint(proxy) }, { 3, 4 }, "point through __index")
  -- Narrowed to float.
  H.eq(host.readPoint { x = 0.1, y = 0 } == 0.1, false, "0.1 becomes the nearest float")
  H.eq(host.readPoint { x = 1e300, y = 0 }, math.huge, "beyond the float range: infinity")
end)

H.case("a missing or wrong field is an argument error and leaves the value unset", function()
  local cases = {
    { host.readPoint, { x = 1 }, "number expected, got nil" },
    { host.readRect, { top = 1, left = 2, height = 3 }, "number expected, got nil" },
    { host.readRect32, { top = 1, left = 2, height = 3, width = "wide" }, "number expected, got string" },
    { host.readColor, { red = 1, green = 1, blue = 1, alpha = {} }, "number expected, got table" },
    { host.readPoint, 5, "table expected, got number" },
    { host.readMatrix, "m", "table expected, got string" },
  }
  for i, c in ipairs(cases) do H.raises(c[3], call, c[1], c[2]) end
end)

H.case("a nil on the top of the stack leaves every value unread", function()
  -- The test looks at the stack top, not at the table's index.
  same({ host.readRect({ top = 1, left = 2, height = 3, width = 4 }, nil) }, { 0, 0, 0, 0 }, "rectangle")
  same({ host.readPoint({ x = 1 }, nil) }, { 0, 0 }, "even an incomplete point")
  same({ host.readMatrix({ { 1 } }, nil) }, { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, "matrix stays the identity")
end)

H.case("a matrix needs exactly nine numbers", function()
  H.raises("incorrect number of values for MatrixF32", call, host.readMatrix, { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8 } })
  H.raises("incorrect number of values for MatrixF32", call, host.readMatrix,
    { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 }, { 10 } })
  H.raises("incorrect number of values for MatrixF32", call, host.readMatrix, {})
  same({ host.readMatrix { { 1, 2, 3 }, { 4, "5", 6 }, { 7, 8, 9 } } }, { 1, 2, 3, 4, 5, 6, 7, 8, 9 },
    "a numeric string counts")
  same({ host.readMatrix { "skip", { 1, 2, 3, "x" }, { 4, 5, 6 }, { 7, 8, 9, true } } },
    { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, "non-tables and non-numbers are skipped")
end)

H.case("values pushed through the factories leave exactly one value", function()
  local p, left, returned = host.pushPoint(1, 2)
  H.eq(left, 1, "one value left"); H.eq(returned, 1, "returns 1")
  H.eq(p._type, "PointF32", "built by the point factory"); H.eq(p.x, 1, "x"); H.eq(p.y, 2, "y")
  local r = host.pushRect(2, 1, 4, 3)
  H.eq(r._type, "RectF32", "rectangle factory")
  same({ r.left, r.top, r.width, r.height }, { 2, 1, 4, 3 }, "factory arguments in storage order")
  local ri = host.pushRect32(-1, 2, 3, 4)
  H.eq(ri._type, "RectF32", "integer rectangle goes through the same factory")
  same({ ri.left, ri.top, ri.width, ri.height }, { -1, 2, 3, 4 }, "integer rectangle")
  local c = host.pushColor(0.25, 0.5, 0.75, 1)
  H.eq(c._type, "RGBA", "colour factory")
  same({ c.red, c.green, c.blue, c.alpha }, { 0.25, 0.5, 0.75, 1 }, "colour")
  local m = host.pushMatrix(1, 2, 3, 4, 5, 6, 7, 8, 9)
  H.eq(m._type, "MatrixF32", "matrix factory")
  same(m[2], { 4, 5, 6 }, "second row")
end)

H.case("conversions round-trip through the factories", function()
  same({ host.readPoint((host.pushPoint(-3.5, 7.25))) }, { -3.5, 7.25 }, "point")
  same({ host.readRect((host.pushRect(2, 1, 4, 3))) }, { 2, 1, 4, 3 }, "rectangle")
  same({ host.readRect32((host.pushRect32(-10, 20, 30, 40))) }, { -10, 20, 30, 40 }, "integer rectangle")
  same({ host.readColor((host.pushColor(0.5, 0.25, 1, 0.125))) }, { 0.5, 0.25, 1, 0.125 }, "colour")
  same({ host.readMatrix((host.pushMatrix(1, 0, 0, 0, 2, 0, 10, 20, 1))) }, { 1, 0, 0, 0, 2, 0, 10, 20, 1 }, "matrix")
end)

H.case("a missing or failing factory leaves its error message as the one value", function()
  local saved = orvlua_CreateNewPointF32
  orvlua_CreateNewPointF32 = nil
  local v, left, returned = host.pushPoint(1, 2)
  H.eq(type(v), "string", "the call error"); H.eq(left, 1, "still one value"); H.eq(returned, 1, "returns 1")
  orvlua_CreateNewPointF32 = function() error("factory broke") end
  v = host.pushPoint(1, 2)
  H.truthy(v:find("factory broke"), "the factory's message")
  orvlua_CreateNewPointF32 = function() end
  v, left = host.pushPoint(1, 2)
  H.eq(v, nil, "no result is nil"); H.eq(left, 1, "one value")
  orvlua_CreateNewPointF32 = saved
end)

H.finish()
