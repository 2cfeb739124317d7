-- Popup windows and drop-down lists through the interpreter's own require:
-- what each method does to the host's window or popup control (its state and
-- call log, seen through the probe), the answers Lua gives the host, and the
-- errors of bad arguments.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"
local host = require "orvdrawhost"
local controls = require "orvlua.orvcontrols"
require "orvlua.drawbot.orvSupplier"

local registry = debug.getregistry()
local canvas = host.newCanvas(10, 10) -- draws the popup windows; lives for the whole run
local nextID = 0

local function collect()
  collectgarbage("collect")
  collectgarbage("collect")
end

-- A new popup window and the probe's handle of its node.
local function newWindow()
  local w = controls.NewPopupWindow(canvas:supplier())
  nextID = nextID + 1
  local id = "window" .. nextID
  w:UI_SetNodeID(id)
  return w, probe.node(id)
end

local function newPopup()
  local p = controls.NewPopup()
  nextID = nextID + 1
  p:UI_SetNodeID("popup" .. nextID)
  return p, probe.node("popup" .. nextID)
end

local function last(log) return log[#log] end

-- The structure rectangles the host was given since the log was cleared.
local function structureRects(n)
  local found = {}
  for _, line in ipairs(n:log()) do
    local r = line:match("^UI_SetGlobalStructureRect%((.*)%)$")
    if r then found[#found + 1] = r end
  end
  return table.concat(found, ";")
end

-- A weak table noting whether a function is still referenced from somewhere.
local function watch(fn)
  return setmetatable({ fn = fn }, { __mode = "v" })
end

H.case("a new popup window is a 100 by 100 window at the origin with its constants", function()
  local w, n = newWindow()
  H.eq(getmetatable(w), registry.orvLuaPopupWindow, "its class")
  H.eq(n:class(), "LuaPopupWindow", "the library's own window")
  local l, t, wd, ht = n:rect()
  H.eq(string.format("%g %g %g %g", l, t, wd, ht), "0 0 100 100", "frame")
  H.eq(n:log()[1], "UI_SetGlobalStructureRect(0 0 100 100)", "the constructor placed it")
  local constants = {
    kUI_ActivationChanged = "UI_ActivationChanged", kOnCloseIfPopup = "OnCloseIfPopup",
    kWindowActivation_ACTIVATED = 0, kWindowActivation_CLICK_ACTIVATED = 1, kWindowActivation_DEACTIVATED = 2,
  }
  for k, v in pairs(constants) do H.eq(w[k], v, k) end
  -- Every window method, the node methods too.
  for _, m in ipairs { "UI_SetGlobalStructureRect", "SetOwner", "UI_Activate", "BindPopupWindowOperation", "UI_Show" } do
    H.eq(type(w[m]), "function", m)
  end
end)

H.case("UI_SetGlobalStructureRect reads its rectangle at its own position", function()
  local w, n = newWindow()
  local cases = {
    { { left = 10, top = 20, width = 30, height = 40 }, {}, "10 20 30 40" },
    { { left = 1, top = 2, width = 3, height = 4 }, { nil }, "1 2 3 4" },         -- an extra nil
    { { left = 5, top = 6, width = 7, height = 8 }, { nil, "x" }, "5 6 7 8" },    -- extra values
    { { left = "9", top = 1, width = 2.9, height = 3 }, {}, "9 1 2 3" },          -- numeric text, truncation
  }
  for i, c in ipairs(cases) do
    n:clearLog()
    H.eq(select("#", w:UI_SetGlobalStructureRect(c[1], unpack(c[2], 1, 2))), 0, "no results " .. i)
    H.eq(structureRects(n), c[3], "case " .. i)
  end
  -- A field no int holds is never wrapped onto the screen: no host call.
  for i, r in ipairs { { left = 2 ^ 40, top = 0, width = 1, height = 1 }, { left = 0, top = 0, width = -2 ^ 33, height = 1 },
                       { left = 0, top = 0 / 0, width = 1, height = 1 }, { left = 0, top = 0, width = 1, height = 1 / 0 } } do
    n:clearLog()
    H.eq(select("#", w:UI_SetGlobalStructureRect(r)), 0, "no results beyond " .. i)
    H.eq(structureRects(n), "", "nothing reached the host beyond " .. i)
  end
  local bad = {
    { { left = 0, top = 0, width = 1 }, { "number expected" } },
    { "rect", { "bad argument #2", "table expected" } },
  }
  for i, c in ipairs(bad) do
    n:clearLog()
    H.raises(c[2], w.UI_SetGlobalStructureRect, w, c[1])
    H.eq(structureRects(n), "", "nothing reached the host for bad case " .. i)
  end
end)

H.case("SetOwner sets a window as owner and clears it for anything else", function()
  local w, n = newWindow()
  local owner, ownerNode = newWindow()
  local cases = {
    { function() w:SetOwner(owner) end, ownerNode },
    { function() w:SetOwner() end, nil },
    { function() w:SetOwner(owner) end, ownerNode },
    { function() w:SetOwner(nil) end, nil },
    { function() w:SetOwner(owner) end, ownerNode },
    { function() w:SetOwner(42) end, nil },
    { function() w:SetOwner(owner, 42) end, ownerNode },
  }
  for i, c in ipairs(cases) do
    c[1]()
    H.eq(n:owner(), c[2], "case " .. i)
  end
  H.raises("Bad user data", w.SetOwner, w, io.stdout)
  H.eq(n:owner(), ownerNode, "a refused owner changes nothing")
  H.raises("Invalid type conversion", w.SetOwner, w, controls.NewCheckbox())
  H.eq(n:owner(), ownerNode, "a control that is no window changes nothing")
  w:SetOwner()
end)

H.case("activation changes reach the bound function as their codes", function()
  local a, an = newWindow()
  local b = newWindow()
  local codes = {}
  a:BindPopupWindowOperation(a.kUI_ActivationChanged, function(code) codes[#codes + 1] = code end)
  a:UI_Activate()
  b:UI_Activate()        -- a is deactivated
  an:activationChanged(1) -- the host reports a click activation
  H.eq(table.concat(codes, ","),
    table.concat({ a.kWindowActivation_ACTIVATED, a.kWindowActivation_DEACTIVATED,
      a.kWindowActivation_CLICK_ACTIVATED }, ","), "codes")
  -- The host's own handling is not called.
  for _, line in ipairs(an:log()) do
    H.truthy(not line:find("UI_ActivationChanged", 1, true), "host handling logged: " .. line)
  end
  a:BindPopupWindowOperation(a.kUI_ActivationChanged, function() error("failing") end)
  a:UI_Activate() -- the error goes nowhere
  H.eq(#codes, 3, "the replaced function is not called")
end)

H.case("the close request answers true only for a returned true", function()
  local w, n = newWindow()
  H.eq(n:closeIfPopup(), false, "nothing bound: not closed")
  H.eq(n:state().shown, true, "nothing bound: still shown")
  local cases = {
    { function() return true end, true },
    { function() w:UI_Show(false); return true end, true },
    { function() return 1 end, false },
    { function() return "true" end, false },
    { function() end, false },
    { function() return nil end, false },
    { function() return false, true end, false },
    { function() error("refused") end, false },
  }
  for i, c in ipairs(cases) do
    w:UI_Show(true)
    w:BindPopupWindowOperation("OnCloseIfPopup", c[1])
    H.eq(n:closeIfPopup(), c[2], "case " .. i)
  end
  H.eq(n:state().shown, true, "closing is the function's business, not the host's")
  w:BindPopupWindowOperation("OnCloseIfPopup", function() w:UI_Show(false); return true end)
  H.eq(probe.closePopups() >= 1, true, "the host's close-all reaches it")
  H.eq(n:state().shown, false, "the function hid it")
end)

H.case("rebinding releases the replaced function; the window's end releases the rest", function()
  local w = newWindow()
  local first = watch(function() return true end)
  w:BindPopupWindowOperation("OnCloseIfPopup", first.fn)
  w:BindPopupWindowOperation("OnCloseIfPopup", function() return false end)
  collect()
  H.eq(first.fn, nil, "the first function was released")

  local kept = {}
  for _, name in ipairs { "OnCloseIfPopup", "UI_ActivationChanged", "AnyName" } do
    kept[name] = watch(function() end)
    w:BindPopupWindowOperation(name, kept[name].fn)
  end
  collect()
  for name, t in pairs(kept) do H.truthy(t.fn ~= nil, name .. " held by the window") end
  w:Release()
  w = nil
  collect()
  for name, t in pairs(kept) do H.eq(t.fn, nil, name .. " released with the window") end
end)

H.case("BindPopupWindowOperation takes the function from its own position", function()
  local w, n = newWindow()
  w:BindPopupWindowOperation("OnCloseIfPopup", function() return true end, 42)
  H.eq(n:closeIfPopup(), true, "an extra argument is not bound in its place")
  H.raises("bad argument #2", w.BindPopupWindowOperation, w, {}, function() end)
  H.raises({ "bad argument #3", "function expected" }, w.BindPopupWindowOperation, w, "OnCloseIfPopup", 42)
  H.raises({ "bad argument #3", "function expected" }, w.BindPopupWindowOperation, w, "OnCloseIfPopup")
  H.eq(n:closeIfPopup(), true, "the refused bindings changed nothing")
  -- The class is checked before the arguments.
  local bind = registry.orvLuaPopupWindow.BindPopupWindowOperation
  H.raises("Invalid type conversion", bind, controls.NewCheckbox())
  H.raises("Bad user data", bind, {}, "x", function() end)
  w:Release()
  H.eq(select("#", w:BindPopupWindowOperation("x", function() end)), 0, "released: nothing")
end)

H.case("NewPopupWindow wants a drawing supplier", function()
  H.raises("bad argument #1", controls.NewPopupWindow, {})
  H.raises("bad argument #1", controls.NewPopupWindow)
end)

-- ---- the drop-down list ----

H.case("the drop-down list's methods reach the host control", function()
  local p, n = newPopup()
  H.eq(getmetatable(p), registry.orvUI_Popup, "class")
  local cases = {
    { function() return p:AddItem("One") end, 'AddItem("One")' },
    { function() return p:AddItem(12) end, 'AddItem("12")' },
    { function() return p:AddItem("é\0hidden") end, 'AddItem("é")' },
    { function() return p:DeleteAllItems() end, "DeleteAllItems()" },
    { function() return p:SetValueString("Größe") end, 'SetValueString("Größe", true)' },
    { function() return p:SetValueString(1.5) end, 'SetValueString("1.5", true)' },
    { function() return p:SetTightMargins() end, "SetTightMargins(true)" },
    { function() return p:SetTightMargins(nil) end, "SetTightMargins(false)" },
    { function() return p:SetTightMargins(false) end, "SetTightMargins(false)" },
    { function() return p:SetTightMargins(0) end, "SetTightMargins(true)" },
  }
  for i, c in ipairs(cases) do
    H.eq(select("#", c[1]()), 0, "setters answer nothing " .. i)
    H.eq(last(n:log()), c[2], "case " .. i)
  end
  p:SetValueString("Größe")
  H.eq(p:GetValueString(), "Größe", "value text back as UTF-8")
  H.eq(p:GetTightMargins(), true, "tight margins after SetTightMargins(0)")
  p:SetTightMargins(false)
  H.eq(p:GetTightMargins(), false, "and off")
  -- The button and label methods are there too.
  for _, m in ipairs { "UI_Show", "ControlWrapperIdentifier", "AddItem", "GetTightMargins" } do
    H.eq(type(p[m]), "function", m)
  end
end)

H.case("drop-down list methods refuse bad text before they look at the control", function()
  local p, n = newPopup()
  n:clearLog()
  H.raises({ "bad argument #2", "string expected" }, p.AddItem, p, {})
  H.raises({ "bad argument #2", "string expected" }, p.SetValueString, p)
  local box = controls.NewCheckbox()
  local methods = registry.orvUI_Popup
  H.raises("bad argument #2", methods.AddItem, box, {})
  H.raises("Invalid type conversion", methods.AddItem, box, "x")
  H.raises("Invalid type conversion", methods.GetValueString, box)
  H.raises("Invalid type conversion", methods.SetTightMargins, box)
  H.raises("Bad user data", methods.AddItem, io.stdout, "x")
  H.eq(#n:log(), 0, "nothing reached the control")
  p:Release()
  for _, m in ipairs { "AddItem", "GetValueString", "GetTightMargins", "SetTightMargins", "DeleteAllItems" } do
    H.eq(select("#", p[m](p, "x")), 0, m .. " on a released wrapper")
  end
end)

H.finish()
