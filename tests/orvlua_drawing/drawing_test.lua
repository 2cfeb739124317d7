-- Draw callbacks from the host: what a script draws through the drawing
-- object and its surface lands in the canvas's journal and pixels, and what
-- it keeps after the callback is dead, not dangling.
local H = require "harness"
local host = require "orvdrawhost"
require "orvhost_prelude"
local drawbot = require "orvlua.drawbot.orvDrawbot"
local surfaceLib = require "orvlua.drawbot.orvSurfaceInterface"
local PathInterface = require "orvlua.drawbot.orvPathInterface"
local PenInterface = require "orvlua.drawbot.PenInterface"
local Shader = require "orvlua.drawbot.ShaderInterface"
require "orvlua.drawbot.orvSupplier"

local outDir = arg[1] or "."

local RED = { red = 1, green = 0, blue = 0, alpha = 1 }
local BLUE = { red = 0, green = 0, blue = 1, alpha = 1 }
local function rect(l, t, w, h) return { left = l, top = t, width = w, height = h } end

local function has(journal, line)
  for _, l in ipairs(journal) do if l == line then return true end end
  return false
end

local function hasPrefix(journal, prefix)
  for _, l in ipairs(journal) do if l:sub(1, #prefix) == prefix then return l end end
  return nil
end

local function near(a, b) return math.abs(a - b) < 0.02 end

H.case("a callback paints a rectangle, strokes a dashed path and draws text", function()
  local c = host.newCanvas(80, 60)
  local ok, err, balanced = c:draw(function(db)
    local s = db:GetSurface()
    s:PaintRect(rect(0, 0, 20, 10), RED)
    local path = PathInterface.newPath(db)
    path:MoveTo(0, 30)
    path:LineTo(80, 30)
    local pen = PenInterface.newPen(db, BLUE, 4)
    pen:SetDashPattern(10, 10, 0) -- the last argument is not part of the pattern
    s:StrokePath(path, pen)
    s:DrawString("Hi", 10, 50, RED)
    return "done"
  end)
  H.truthy(ok, "callback ran: " .. tostring(err))
  H.eq(err, "done", "the callback's result")
  H.truthy(balanced, "the stack holds just the result after the scope")

  local j = c:journal()
  H.truthy(has(j, "PaintRect(rect(0, 0, 20, 10), rgba(1, 0, 0, 1))"), "rectangle journalled")
  H.truthy(has(j, "NewPen(rgba(0, 0, 1, 1), 4)"), "pen made by the supplier")
  H.truthy(has(j, "StrokePath(path[M0,30 L80,30], pen(rgba(0, 0, 1, 1), 4, dash[10,10]))"), "dashed stroke journalled")
  H.truthy(has(j, 'DrawString("Hi", rgba(1, 0, 0, 1), font("Sans", 0, 13), 10, 50, 0, 0, 0)'),
    "text with alignment 0 and the default text size")

  local r, g, b, a = c:pixel(5, 5)
  H.truthy(near(r, 1) and near(g, 0) and near(a, 1), "inside the rectangle is red")
  H.eq(select(4, c:pixel(30, 5)), 0, "beside the rectangle is clear")
  local _, _, bOn, aOn = c:pixel(5, 30)
  H.truthy(near(bOn, 1) and near(aOn, 1), "first dash is blue")
  H.eq(select(4, c:pixel(15, 30)), 0, "the gap between dashes is clear")
  H.truthy(near(select(3, c:pixel(25, 30)), 1), "second dash is blue")
  local textInk = 0
  for x = 10, 24 do for y = 38, 52 do textInk = textInk + select(4, c:pixel(x, y)) end end
  H.truthy(textInk > 1, "the text put ink near its point")
  H.truthy(c:save(outDir .. "/drawing_test.png"), "PNG written")
end)

H.case("objects kept from a callback are dead afterwards", function()
  local c = host.newCanvas(30, 30)
  local keptDb, keptSurface, keptSupplier
  c:draw(function(db)
    keptDb, keptSurface, keptSupplier = db, db:GetSurface(), db:GetSupplier()
    H.eq(c:supplierOf(keptSupplier), "canvas", "the supplier object reaches the canvas's supplier in the callback")
  end)
  c:clearJournal()
  H.eq(H.count(keptDb:GetSurface()), 0, "GetSurface of a dead drawing object")
  H.eq(H.count(keptDb:GetSupplier()), 0, "GetSupplier of a dead drawing object")
  H.eq(H.count(PathInterface.newPath(keptDb)), 0, "newPath from a dead drawing object")
  H.eq(H.count(PenInterface.newPen(keptDb, RED, 1)), 0, "newPen from a dead drawing object")
  for _, call in ipairs {
    { "PaintRect", rect(0, 0, 10, 10), RED }, { "PushStateStack" }, { "PopStateStack" },
    { "GetClipBounds" }, { "GetTransform" }, { "GetAntiAliasPolicy" }, { "DrawString", "x", 1, 2, RED },
    { "IsWithinClipBounds", rect(0, 0, 1, 1) }, { "DrawOutline", rect(0, 0, 5, 5), RED },
  } do
    local name = table.remove(call, 1)
    H.eq(H.count(keptSurface[name](keptSurface, unpack(call))), 0, name .. " on a dead surface")
  end
  H.eq(#c:journal(), 0, "nothing reached the canvas")
  H.eq(select(4, c:pixel(5, 5)), 0, "nothing drawn")
  H.eq(c:supplierOf(keptSupplier), "none", "the kept supplier object no longer reaches the supplier")
  H.eq(tostring(keptSurface):find("0x", 1, true), nil, "a dead surface names no surface: " .. tostring(keptSurface))
end)

H.case("one surface object per drawing object, the same value every time", function()
  local c = host.newCanvas(10, 10)
  local first, second
  c:draw(function(db)
    first, second = db:GetSurface(), db:GetSurface()
    H.truthy(rawequal(first, second), "the same surface object twice")
  end)
  H.eq(H.count(first:PaintRect(rect(0, 0, 2, 2), RED)), 0, "dead afterwards")
  collectgarbage(); collectgarbage()
  H.eq(H.count(second:PushStateStack()), 0, "still dead, still answering, after collection")
end)

H.case("a nested scope on the same context kills the outer drawing object's surfaces", function()
  local c = host.newCanvas(20, 20)
  local ok, err = c:draw(function(outer)
    local outerSurface = outer:GetSurface()
    local innerOk = c:draw(function(inner) inner:GetSurface():PaintRect(rect(0, 0, 2, 2), RED) end)
    H.truthy(innerOk, "inner callback ran")
    H.truthy(outer:GetSupplier() ~= nil, "the outer drawing object is still live")
    local again = outer:GetSurface()
    H.truthy(rawequal(again, outerSurface), "its cached surface object comes back")
    H.eq(H.count(again:PaintRect(rect(10, 10, 5, 5), RED)), 0, "but it is dead")
  end)
  H.truthy(ok, tostring(err))
  H.eq(select(4, c:pixel(12, 12)), 0, "the dead surface drew nothing")
  H.truthy(select(4, c:pixel(1, 1)) > 0.9, "the inner surface drew")
end)

H.case("__gc is not a method, and the names of things", function()
  local c = host.newCanvas(10, 10)
  c:draw(function(db)
    local s = db:GetSurface()
    H.eq(db.__gc, nil, "drawing object's __gc")
    H.eq(s.__gc, nil, "surface's __gc")
    H.eq(db:GetSupplier().__gc, nil, "supplier's __gc")
    H.truthy(tostring(db):match("^orvDrawbot%(0x%x+%)$"), "drawing object: " .. tostring(db))
    H.truthy(tostring(s):match("^orvSurfaceInterface%(0x%x+%)$"), "surface: " .. tostring(s))
    local sup = db:GetSupplier()
    H.truthy(tostring(sup):match("^orvSupplierInterface%(0x%x+%)$"), "supplier: " .. tostring(sup))
  end)
  H.eq(type(debug.getregistry()["orvlua.orvDrawbot"]), "table", "drawing metatable registered")
  H.eq(type(debug.getregistry()["orvlua.orvSurfaceInterface"]), "table", "surface metatable registered")
  H.eq(drawbot, _G.orvDrawbot, "global orvDrawbot")
  H.eq(surfaceLib, _G.orvSurfaceInterface, "global orvSurfaceInterface")
  H.eq(surfaceLib.kAntiAliasPolicy_Med, 1, "constant")
  H.eq(surfaceLib.kTextAlignment_Right, 2, "constant")
  H.eq(surfaceLib.kTextAlignment_Default, 0, "constant")
end)

H.case("surface methods pass what they were given", function()
  local c = host.newCanvas(40, 40)
  local ok, err = c:draw(function(db)
    local s = db:GetSurface()
    s:DrawOutline(rect(1, 1, 10, 10), RED)
    s:DrawOutline(rect(1, 1, 10, 10), RED, 3, 2)
    s:DrawRoundedFill(rect(20, 20, 10, 10), BLUE, 2)
    H.raises("number expected", s.DrawRoundedFill, s, rect(0, 0, 1, 1), BLUE)
    local p = PathInterface.newPath(db)
    p:AddRect(rect(0, 0, 4, 4))
    s:FillPath(p, RED)
    s:FillPath(p, RED, 0)
    local sh = Shader.newLinearShader(db, { x = 0, y = 0 }, { x = 4, y = 0 }, RED, BLUE)
    s:ShadePath(p, sh)
    s:ShadePath(p, sh, 0)
    s:StrokePath(p, RED, 2)
    H.eq(s:IsWithinClipBounds(rect(0.5, 0.5, 1, 1)), 1, "inside answers the integer 1")
    H.eq(s:IsWithinClipBounds(rect(100, 100, 1, 1)), 0, "outside answers the integer 0")
    s:SetAntiAliasPolicy(1.5)
    H.eq(s:GetAntiAliasPolicy(), 2, "1.5 changes nothing")
    s:SetAntiAliasPolicy(surfaceLib.kAntiAliasPolicy_None)
    H.eq(s:GetAntiAliasPolicy(), 0, "policy set")
    s:SetAntiAliasPolicy(surfaceLib.kAntiAliasPolicy_High)
    s:PushStateStack()
    s:Transform({ { 2, 0, 0 }, { 0, 3, 0 }, { 5, 7, 1 } })
    local m = s:GetTransform()
    H.eq(m._type, "MatrixF32", "pushed through the matrix factory")
    H.eq(m[1][1], 2, "xx"); H.eq(m[2][2], 3, "yy"); H.eq(m[3][1], 5, "x0"); H.eq(m[3][2], 7, "y0")
    s:PopStateStack()
    H.eq(s:GetTransform()[1][1], 1, "state restored")
    local clipPath = PathInterface.newPath(db)
    clipPath:AddRect(rect(2.5, 3, 10, 10))
    s:PushStateStack()
    s:Clip(clipPath)
    local b = s:GetClipBounds()
    H.eq(b._type, "RectF32", "clip bounds as a float rectangle")
    H.eq(b.left, 2, "left"); H.eq(b.top, 3, "top"); H.eq(b.width, 11, "width"); H.eq(b.height, 10, "height")
    s:PopStateStack()
    s:DrawString("abc", 1, 2, RED, surfaceLib.kTextAlignment_Center, 20)
    H.raises("number expected", s.DrawString, s, "abc", "left", 2, RED)
    H.raises("bad argument #3", s.StrokePath, s, p, PenInterface.newPen(db, RED, 1), 2)
  end)
  H.truthy(ok, tostring(err))
  local j = c:journal()
  H.truthy(has(j, "DrawOutline(rect(1, 1, 10, 10), rgba(1, 0, 0, 1), 0, 15, 1)"), "outline defaults")
  H.truthy(has(j, "DrawOutline(rect(1, 1, 10, 10), rgba(1, 0, 0, 1), 3, 15, 2)"), "outline arguments")
  H.truthy(has(j, "DrawRoundedFill(rect(20, 20, 10, 10), rgba(0, 0, 1, 1), 2, 15)"), "rounded fill")
  H.truthy(has(j, "FillPath(path[R0,0,4,4], rgba(1, 0, 0, 1), true)"), "fill flag defaults to true")
  H.truthy(has(j, "FillPath(path[R0,0,4,4], rgba(1, 0, 0, 1), false)"), "fill flag 0 is false")
  H.truthy(has(j, "NewLinearShader(0, 0, 4, 0, 0:rgba(1, 0, 0, 1), 1:rgba(0, 0, 1, 1))"), "linear shader stops")
  H.truthy(has(j, "ShadePath(path[R0,0,4,4], linear, true)"), "shade flag default")
  H.truthy(has(j, "ShadePath(path[R0,0,4,4], linear, false)"), "shade flag 0")
  H.truthy(has(j, "StrokePath(path[R0,0,4,4], pen(rgba(1, 0, 0, 1), 2))"), "stroke with colour and width")
  H.truthy(has(j, "IsWithinClipBounds(rect(0, 0, 2, 2)) = true"), "rectangle widened to whole units")
  H.truthy(has(j, 'DrawString("abc", rgba(1, 0, 0, 1), font("Sans", 0, 20), 1, 2, 1, 0, 0)'), "alignment and size")
  H.eq(hasPrefix(j, "SetAntiAliasPolicy(1.5"), nil, "the ignored policy never reached the surface")
end)

H.case("images drawn at a point and into a rectangle", function()
  local c = host.newCanvas(20, 20)
  local img = host.image(4, 4, 0, 1, 0, 1)
  c:draw(function(db)
    local s = db:GetSurface()
    s:DrawImage(img, { x = 1, y = 1 })
    s:DrawImage2(img, rect(10, 10, 8, 8))
    s:DrawImage2(img, rect(10, 0, 4, 4), rect(0, 0, 2, 2), 0.5)
    s:DrawImage2(img, rect(0, 10, 4, 4), nil, 0.25)
  end)
  local j = c:journal()
  H.truthy(has(j, "DrawImage(4x4, 1, 1, 1)"), "at a point, opacity 1")
  H.truthy(has(j, "DrawImage(4x4, rect(10, 10, 8, 8), null, 1, supplier)"), "no source, the supplier passed")
  H.truthy(has(j, "DrawImage(4x4, rect(10, 0, 4, 4), rect(0, 0, 2, 2), 0.5, supplier)"), "with a source")
  H.truthy(has(j, "DrawImage(4x4, rect(0, 10, 4, 4), null, 0.25, supplier)"), "nil source is no source")
  H.truthy(near(select(2, c:pixel(2, 2)), 1), "image pixels at the point")
  H.truthy(near(select(2, c:pixel(17, 17)), 1), "image scaled into the rectangle")
  img:Release()
  c:clearJournal()
  c:draw(function(db) db:GetSurface():DrawImage(img, { x = 1, y = 1 }) end)
  H.eq(#c:journal(), 0, "a released image draws nothing")
end)

H.case("a context without a supplier still reaches the surface, with empty resources", function()
  local c = host.newCanvas(10, 10, true)
  c:draw(function(db)
    local s = db:GetSurface()
    local p = PathInterface.newPath(db)
    H.truthy(p ~= nil, "an empty path object")
    H.eq(H.count(p:LineTo(1, 2)), 0, "which does nothing")
    local pen = PenInterface.newPen(db, RED, 1)
    H.eq(pen:GetWidth(), nil, "an empty pen")
    s:PaintRect(rect(0, 0, 1, 1), RED)
    s:DrawString("x", 1, 1, RED)
  end)
  local j = c:journal()
  H.truthy(has(j, "PaintRect(rect(0, 0, 1, 1), rgba(1, 0, 0, 1))"), "surface call made")
  H.truthy(has(j, 'DrawString("x", null, null, 1, 1, 0, 0, 0)'), "text with empty brush and font")
end)

H.case("a supplier object pushed by the host stays with the host's supplier", function()
  local c = host.newCanvas(10, 10)
  local sup = c:supplier()
  c:draw(function(db) end)
  collectgarbage()
  H.eq(c:supplierOf(sup), "canvas", "not tied to a draw callback")
end)

H.case("SetRedrawDebugFlashDelay clamps to the unsigned 32-bit range", function()
  for _, case in ipairs { { -5, 0 }, { 5e9, 4294967295 }, { 250, 250 }, { 0 / 0, 0 } } do
    drawbot.SetRedrawDebugFlashDelay(case[1])
    H.eq(host.flashDelay(), case[2], "delay " .. tostring(case[1]))
  end
  H.raises("number expected", drawbot.SetRedrawDebugFlashDelay, "soon")
end)

H.case("a surface made in a coroutine of the callback dies with the scope too", function()
  local c = host.newCanvas(10, 10)
  local kept
  c:draw(function(db)
    coroutine.wrap(function()
      kept = db:GetSurface()
      kept:PaintRect(rect(0, 0, 2, 2), RED)
    end)()
    collectgarbage() -- the finished coroutine goes
  end)
  collectgarbage()
  H.truthy(select(4, c:pixel(1, 1)) > 0.9, "drawn from the coroutine")
  H.eq(H.count(kept:PaintRect(rect(5, 5, 2, 2), RED)), 0, "dead after the callback")
  H.eq(select(4, c:pixel(6, 6)), 0, "nothing drawn afterwards")
end)

H.case("a failing callback leaves the stack as it was and its objects dead", function()
  local c = host.newCanvas(10, 10)
  local kept
  local ok, err, balanced = c:draw(function(db) kept = db:GetSurface(); error("boom") end)
  H.eq(ok, false, "the error is the caller's to see")
  H.truthy(tostring(err):find("boom"), "its message")
  H.truthy(balanced, "stack balanced")
  H.eq(H.count(kept:PaintRect(rect(0, 0, 1, 1), RED)), 0, "dead")
end)

H.finish()
