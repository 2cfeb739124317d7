-- Picture buttons, radio buttons and overlay sub-views through the
-- interpreter's own require: the picture a button gets from the theme images
-- of the running application (asked for by state, drawn, written as a PNG),
-- the radio buttons' values, and an overlay whose children are drawn only
-- when its draw function asks for it.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"
local controls = require "orvlua.orvcontrols"

local outDir = arg[1] or "."
local registry = debug.getregistry()
local nextID = 0

local function collect()
  collectgarbage("collect")
  collectgarbage("collect")
end

-- A new control from the constructor and the probe's handle of its node.
local function make(constructor, ...)
  local w = controls[constructor](...)
  nextID = nextID + 1
  w:UI_SetNodeID("image" .. nextID)
  return w, probe.node("image" .. nextID)
end

local function last(log) return log[#log] end

local function near(a, b) return math.abs(a - b) < 0.02 end

probe.reset()
probe.startApp()
-- Theme images of the application: one colour each, sizes tell them apart.
probe.addImage("app_resources", "play_N", 8, 6, 0, 1, 0, 1)
probe.addImage("app_resources", "play_P", 7, 5, 1, 0, 0, 1)
probe.addImage("app_resources", "play_N_D", 6, 4, 0, 0, 1, 1)
probe.addImage("app_resources", "stop", 5, 3, 1, 1, 0, 1)

H.case("a picture button asks the theme for the image of its state", function()
  local b, n = make("NewPictureButton", "play")
  H.eq(getmetatable(b), registry.orvUI_PictureButton, "class")
  H.eq(n:log()[1], 'SetImageBaseName("play")', "the constructor named it")
  probe.setIconType(0)
  local cases = {
    -- state flags, icon type, expected image size, the lookups it took
    { 4, 0, "8x6", "play_N" },
    { 1, 0, "7x5", "play_P" },
    { 2, 0, "8x6", "play_R,play_N" },
    { 5, 0, "8x6", "play_N" },
    { 4, 1, "6x4", "play_N_D" },
    { 1, 1, "6x4", "play_P_D,play_R_D,play_N_D" },
  }
  for i, c in ipairs(cases) do
    probe.setIconType(c[2])
    local before = #probe.imageLookups("app_resources")
    local w, h = n:requestImage(c[1])
    H.eq(w and (w .. "x" .. h), c[3], "image of case " .. i)
    local lookups = probe.imageLookups("app_resources")
    H.eq(table.concat(lookups, ",", before + 1), c[4], "lookups of case " .. i)
  end
  probe.setIconType(0)

  -- A new base name is used from the next request on; the name is the text
  -- form of what was given.
  local cases2 = {
    { "stop", 'SetImageBaseName("stop")', "5x3" },
    { 12, 'SetImageBaseName("12")', nil },
    { "play\0ignored", 'SetImageBaseName("play")', "8x6" },
  }
  for i, c in ipairs(cases2) do
    H.eq(select("#", b:SetImageBaseName(c[1])), 0, "no results " .. i)
    H.eq(last(n:log()), c[2], "log " .. i)
    local w, h = n:requestImage(4)
    H.eq(w and (w .. "x" .. h), c[3], "image " .. i)
  end
  H.raises({ "bad argument #2", "string expected" }, b.SetImageBaseName, b, {})
  H.raises("Invalid type conversion", registry.orvUI_PictureButton.SetImageBaseName, controls.NewCheckbox(), "x")
  -- It is a button: the button and node methods are there.
  H.eq(type(b.UI_Show), "function", "node methods")
end)

H.case("a picture button without a name asks for nothing", function()
  local b, n = make("NewPictureButton")
  H.eq(n:log()[1], 'SetImageBaseName("")', "empty base name")
  local before = #probe.imageLookups("app_resources")
  H.eq(select("#", n:requestImage(4)), 0, "no image")
  H.eq(#probe.imageLookups("app_resources"), before, "no lookup")
  H.raises("bad argument #1", controls.NewPictureButton, {})
end)

H.case("the button draws its theme image, and the drawing is written as a PNG", function()
  local b, n = make("NewPictureButton", "play")
  n:setRect { left = 0, top = 0, width = 16, height = 12 }
  local c = n:draw(20, 16)
  local r, g, bl, a = c:pixel(8, 6)
  H.truthy(near(g, 1) and near(r, 0) and near(a, 1), "the normal image (green) fills the button")
  H.eq(select(4, c:pixel(18, 14)), 0, "outside the button is clear")
  local path = outDir .. "/picture_button_test.png"
  H.truthy(c:save(path), "PNG written")
  local f = assert(io.open(path, "rb"))
  H.eq(f:read(8), "\137PNG\r\n\26\n", "a PNG signature")
  f:close()
end)

H.case("radio buttons are on for a true or absent flag", function()
  local r, n = make("NewRadioButton")
  H.eq(getmetatable(r), registry.orvRadioButton, "class")
  local cases = {
    { function() return r:SetValue() end, 1, true },
    { function() return r:SetValue(false) end, 0, false },
    { function() return r:SetValue(0) end, 1, true },
    { function() return r:SetValue(nil) end, 0, false },
    { function() return r:SetValue("") end, 1, true },
    { function() return r:SetValue(false, true) end, 0, false },
  }
  for i, c in ipairs(cases) do
    H.eq(select("#", c[1]()), 0, "no results " .. i)
    H.eq(last(n:log()), "SetValue(" .. c[2] .. ")", "host call " .. i)
    H.eq(n:state().value, c[2], "host value " .. i)
    H.eq(r:GetValue(), c[3], "GetValue " .. i)
  end
  H.raises("Invalid type conversion", registry.orvRadioButton.GetValue, controls.NewCheckbox())
  r:Release()
  H.eq(select("#", r:GetValue()), 0, "a released wrapper answers nothing")
end)

-- ---- overlay sub-views ----

local RED = { red = 1, green = 0, blue = 0, alpha = 1 }
local BLUE = { red = 0, green = 0, blue = 1, alpha = 1 }

-- A sub-view that paints its whole frame in one colour.
local function painter(color, rect)
  local v = controls.NewSubView()
  v:UI_SetLocalRectF(rect)
  v:BindOrvOperation("uiDraw", function(db)
    db:GetSurface():PaintRect({ left = 0, top = 0, width = rect.width, height = rect.height }, color)
    return true
  end)
  return v
end

H.case("an overlay's children are drawn when its draw function dispatches, in child order", function()
  local o, n = make("NewOverlaySubView")
  H.eq(getmetatable(o), registry.orvOverlaySubView, "class")
  H.truthy(n:state().stateFlags % 32 >= 16, "state flag 0x10")
  o:UI_SetLocalRectF { left = 0, top = 0, width = 20, height = 20 }
  o:ChildPushBack(painter(RED, { left = 0, top = 0, width = 10, height = 10 }))
  o:ChildPushBack(painter(BLUE, { left = 5, top = 5, width = 10, height = 10 }))
  local dispatch = false
  local kept, classError
  local plain = controls.NewSubView()
  o:BindOrvOperation("uiDraw", function(db)
    kept = db
    if dispatch then
      o:DispatchDrawToChildren(db)
      classError = select(2, pcall(registry.orvOverlaySubView.DispatchDrawToChildren, plain, db))
    end
    return true -- the overlay's own drawing (its children) is the function's business
  end)
  local c = n:draw(20, 20)
  H.eq(select(4, c:pixel(2, 2)), 0, "no dispatch: the children are not drawn")
  dispatch = true
  c = n:draw(20, 20)
  local r, _, b = c:pixel(2, 2)
  H.truthy(near(r, 1) and near(b, 0), "the first child is drawn")
  r, _, b = c:pixel(7, 7)
  H.truthy(near(b, 1) and near(r, 0), "the later child over the earlier one")
  H.eq(select(4, c:pixel(17, 17)), 0, "nothing outside the children")
  H.truthy(c:save(outDir .. "/overlay_test.png"), "PNG written")

  -- A drawing object kept from an earlier draw draws nothing and raises nothing.
  H.eq(select("#", o:DispatchDrawToChildren(kept)), 0, "a dead drawing object")
  H.raises("bad argument #2", o.DispatchDrawToChildren, o, {})
  H.raises("bad argument #2", o.DispatchDrawToChildren, o)
  H.truthy(tostring(classError):find("Invalid type conversion", 1, true), "another class: " .. tostring(classError))
end)

H.case("an overlay handles no mouse event itself", function()
  local o, n = make("NewOverlaySubView")
  o:UI_SetLocalRectF { left = 0, top = 0, width = 20, height = 20 }
  H.eq(n:mouse { action = 0, x = 5, y = 5 }, false, "mouse down passes")
  H.eq(n:mouse { action = 1, x = 5, y = 5 }, false, "mouse up passes")
  -- A bound mouse function still sees the event.
  local seen = 0
  o:BindOrvOperation("uiMouseEvent", function() seen = seen + 1; return true end)
  H.eq(n:mouse { action = 0, x = 5, y = 5 }, true, "handled by the bound function")
  H.eq(seen, 1, "the function saw it")
end)

collect()
probe.stopApp()
H.finish()
