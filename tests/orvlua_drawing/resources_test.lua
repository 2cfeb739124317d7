-- Paths, pens, shaders and images: made from a live drawing object, dead
-- after Release, freed once.
local H = require "harness"
local host = require "orvdrawhost"
require "orvhost_prelude"
local PathInterface = require "orvlua.drawbot.orvPathInterface"
local PenInterface = require "orvlua.drawbot.PenInterface"
local Shader = require "orvlua.drawbot.ShaderInterface"
local ImageInterface = require "orvlua.drawbot.orvImageInterface"
local Supplier = require "orvlua.drawbot.orvSupplier"

local RED = { red = 1, green = 0, blue = 0, alpha = 1 }
local BLUE = { red = 0, green = 0, blue = 1, alpha = 1 }

-- Runs fn(db) in a draw callback on a fresh canvas; answers the canvas.
local function drawing(fn)
  local c = host.newCanvas(20, 20)
  local ok, err = c:draw(fn)
  H.truthy(ok, tostring(err))
  return c
end

local function journalText(c) return table.concat(c:journal(), "\n") end

H.case("the modules' tables, constants and names", function()
  H.eq(PathInterface, _G.PathInterface, "PathInterface global")
  H.eq(PenInterface, _G.PenInterface, "PenInterface global")
  H.eq(Shader, _G.Shader, "Shader global")
  H.eq(ImageInterface, _G.ImageInterface, "ImageInterface global")
  H.eq(Supplier, _G.orvSupplierInterface, "orvSupplierInterface global")
  local constants = {
    kLineJoinType_Miter = 0, kLineJoinType_Bevel = 1, kLineJoinType_Round = 2, kLineJoinType_Default = 0,
    kLineCapType_Flat = 0, kLineCapType_Round = 1, kLineCapType_Square = 2, kLineCapType_Default = 0,
  }
  for name, value in pairs(constants) do H.eq(PenInterface[name], value, name) end
  for _, name in ipairs { "orvlua.orvPathInterface", "orvlua.drawbot.PenInterface", "orvlua.Shader",
    "orvlua.orvImageInterface", "orvlua.drawbot.orvSupplierInterface" } do
    H.eq(type(debug.getregistry()[name]), "table", name)
  end
end)

H.case("a path takes its figures in argument order", function()
  local c = drawing(function(db)
    local p = PathInterface.newPath(db)
    p:MoveTo(1, 2)
    p:LineTo(3, 4)
    p:BezierTo({ x = 5, y = 6 }, { x = 7, y = 8 }, { x = 9, y = 10 })
    p:AddRect { left = 1, top = 2, width = 3, height = 4 }
    p:AddArc({ x = 10, y = 10 }, 5)
    p:AddArc({ x = 10, y = 10 }, 5, 90, 180)
    p:ClosePath()
    db:GetSurface():FillPath(p, RED)
    H.truthy(tostring(p):match("^orvPathInterface%(0x%x+%)$"), tostring(p))
    H.eq(getmetatable(p).__index, getmetatable(p), "the metatable indexes itself")
  end)
  H.truthy(journalText(c):find("FillPath(path[M1,2 L3,4 C5,6,7,8,9,10 R1,2,3,4 A10,10,5,0,360 A10,10,5,90,180 Z]",
    1, true), "path figures: " .. journalText(c))
end)

H.case("a released path does nothing, and its collection frees nothing more", function()
  local c = drawing(function(db)
    local p = PathInterface.newPath(db)
    p:MoveTo(0, 0)
    p:Release()
    H.eq(H.count(p:LineTo(1, 2)), 0, "LineTo after Release")
    p:Release()
    H.eq(H.count(db:GetSurface():FillPath(p, RED)), 0, "a released path draws nothing")
    p:__gc()
    H.eq(H.count(p:LineTo(1, 2)), 0, "LineTo after __gc")
  end)
  collectgarbage(); collectgarbage()
  H.eq(journalText(c):find("FillPath", 1, true), nil, "no fill reached the surface")
end)

H.case("pens: properties and the dash pattern without its last argument", function()
  drawing(function(db)
    local pen = PenInterface.newPen(db, RED, 3)
    H.eq(pen:GetWidth(), 3, "width from newPen")
    pen:SetWidth(2.5); H.eq(pen:GetWidth(), 2.5, "width")
    pen:SetMiterLimit(4); H.eq(pen:GetMiterLimit(), 4, "miter limit")
    pen:SetLineJoin(PenInterface.kLineJoinType_Round); H.eq(pen:GetLineJoin(), 2, "join")
    pen:SetLineCap(PenInterface.kLineCapType_Square); H.eq(pen:GetLineCap(), 2, "cap")
    H.raises("number expected", pen.SetWidth, pen, "thick")
    H.truthy(tostring(pen):match("^PenInterface%(0x%x+%)$"), tostring(pen))
    pen:Release()
    H.eq(pen:GetWidth(), nil, "a released pen answers nothing")
    H.eq(H.count(pen:SetWidth(9)), 0, "and ignores setters")
  end)
  local cases = {
    { { 4, 2, 0 }, "dash[4,2]" },
    { { 4 }, nil },     -- a lone argument is the last one: empty pattern
    { {}, nil },
    { { 1, 2, 3, 4 }, "dash[1,2,3]" },
  }
  for _, case in ipairs(cases) do
    local c = drawing(function(db)
      local pen = PenInterface.newPen(db, RED, 1)
      pen:SetDashPattern(unpack(case[1]))
      local p = PathInterface.newPath(db)
      p:MoveTo(0, 0); p:LineTo(5, 0)
      db:GetSurface():StrokePath(p, pen)
    end)
    local text = journalText(c)
    if case[2] then
      H.truthy(text:find(case[2], 1, true), "pattern " .. case[2] .. " in " .. text)
    else
      H.eq(text:find("dash", 1, true), nil, "empty pattern for " .. #case[1] .. " arguments")
    end
  end
  drawing(function(db)
    local pen = PenInterface.newPen(db, RED, 1)
    H.raises("number expected", pen.SetDashPattern, pen, 1, "two", 3)
  end)
end)

H.case("shaders: arguments read before the object is made", function()
  local c = drawing(function(db)
    local radial = Shader.newRadialShader(db, { x = 10, y = 10 }, { x = 15, y = 10 }, RED, BLUE)
    local p = PathInterface.newPath(db)
    p:AddRect { left = 0, top = 0, width = 20, height = 20 }
    db:GetSurface():ShadePath(p, radial)
    H.truthy(tostring(radial):match("^ShaderInterface%(0x%x+%)$"), tostring(radial))
    H.raises("table expected", Shader.newLinearShader, db, { x = 0, y = 0 }, 5, RED, BLUE)
    radial:Release()
    H.eq(H.count(db:GetSurface():ShadePath(p, radial)), 0, "a released shader shades nothing")
  end)
  local text = journalText(c)
  H.truthy(text:find("NewRadialShader(10, 10, 15, 10, rgba(1, 0, 0, 1), rgba(0, 0, 1, 1))", 1, true), text)
  H.eq(select(2, text:gsub("ShadePath", "")), 1, "one shading only")
  local r, _, b = c:pixel(10, 10)
  H.truthy(r > 0.8 and b < 0.2, "the centre has the first colour")
  local r2, _, b2 = c:pixel(19, 19)
  H.truthy(r2 < 0.1 and b2 > 0.9, "beyond the radius, the second colour")
end)

-- Counted host objects alive once everything unreachable was collected.
local function settledLiveObjects()
  collectgarbage(); collectgarbage()
  return host.liveObjects()
end

H.case("an image object keeps its image until Release or collection", function()
  local base = settledLiveObjects()
  local img = host.image(5, 3) -- the host dropped its own reference
  H.eq(host.liveObjects(), base + 1, "alive through the object")
  H.eq(img:GetWidth(), 5, "width"); H.eq(img:GetHeight(), 3, "height")
  H.truthy(tostring(img):match("^ImageInterface%(0x%x+%)$"), tostring(img))
  img:Release()
  H.eq(host.liveObjects(), base, "Release drops the image")
  H.eq(img:GetWidth(), nil, "and the object answers nothing")
  img:Release()
  img = host.image(2, 2)
  H.eq(host.liveObjects(), base + 1, "a second image")
  img = nil
  H.eq(settledLiveObjects(), base, "collection drops it too")
end)

H.case("paths, pens and shaders outlive the callback that made them", function()
  local base = settledLiveObjects()
  local p, pen, shader
  drawing(function(db)
    p = PathInterface.newPath(db)
    pen = PenInterface.newPen(db, RED, 1)
    shader = Shader.newLinearShader(db, { x = 0, y = 0 }, { x = 1, y = 1 }, RED, BLUE)
  end)
  p:LineTo(1, 1)
  H.eq(pen:GetWidth(), 1, "the pen still answers")
  local c = drawing(function(db) db:GetSurface():StrokePath(p, pen) end)
  H.truthy(journalText(c):find("StrokePath(path[L1,1], pen(", 1, true), journalText(c))
  c = nil
  H.eq(settledLiveObjects(), base + 3, "path, pen and shader still held")
  p, pen, shader = nil, nil, nil
  H.eq(settledLiveObjects(), base, "collected objects free their host objects")
end)

H.finish()
