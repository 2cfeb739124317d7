-- Tool-bar kinds: the tools tab a script fills with tool buttons, its
-- tool-changed function, and the tool-bar handle ("orvlua.orvToolBar").
local H = require "harness"
local probe = require "orvhostprobe"
local host = require "orvworkspacehost"
require "orvhost_prelude"

probe.startApp()
local W = require "orvlua.orvWorkspace"
local TB = require "orvlua.orvToolBar"

local function close(node)
  probe.closeTab(node)
  node:release()
  collectgarbage()
end

-- A new tool bar of a new kind; answers its node, its tool-bar handle and
-- the list of tool changes seen ({active id, handle}).
local kinds = 0
local function openBar(fill)
  kinds = kinds + 1
  local kind = "bar" .. kinds
  local bar
  local changes = {}
  W.RegisterToolbarCreator(kind, "key." .. kind, function(h)
    bar = h:GetAsToolbar()
    bar:RegisterToolChangedCallback(function(id, handle) changes[#changes + 1] = { id, handle } end)
    if fill then fill(bar, h) end
  end)
  W.CreateTab(kind)
  return probe.tab(W.FindFirstTabByType(kind):GetID()), bar, changes
end

local function enabledStates(node)
  local states = {}
  for i = 1, node:children() do states[i] = node:child(i):state().enabled end
  return states
end

H.case("the module publishes the tool-bar metatable and the operation names", function()
  H.eq(TB, _G.orvToolBar, "global orvToolBar")
  for _, n in ipairs { "uiDraw", "uiSizeChanged", "uiMouseEvent", "cmdEnablement", "cmdHandler", "tabDestroyed",
    "orientationChanged" } do
    H.eq(TB[n], n, n)
  end
  local mt = debug.getregistry()["orvlua.orvToolBar"]
  H.eq(mt.__index, mt, "__index is the metatable")
end)

H.case("tools are added as buttons; a wrong argument count adds nothing", function()
  local node, bar = openBar(function(b)
    b:AddTool(10, "Pen", "pen")
    H.eq(b:AddSeparator(), true, "separator")
    b:AddTool(11, "Eraser", "eraser")
    b:AddTool(12, "Extra", "extra", "fifth")
    b:AddTool(13, "Short")
  end)
  H.eq(node:children(), 2, "two buttons")
  H.eq(node:child(1):class(), "ToolPictureButton", "tool buttons")
  H.eq(node:child(1):rect(), 0, "laid out from the left")
  H.eq(select(1, node:child(2):rect()), 32, "next cell")
  H.raises("number expected", bar.AddTool, bar, "ten", "Pen", "pen")
  H.raises("string expected", bar.AddTool, bar, 14, {}, "pen")
  H.raises("orvlua.orvToolBar expected", bar.AddTool, {}, 14, "Pen", "pen")
  local width, default = host.popupWidth(node:tabInfo())
  H.eq(width, default + 50, "workspace pop-up 50 wider than the default")
  close(node)
end)

H.case("clicks and selections report the active tool with a tool-bar handle", function()
  local node, bar, changes = openBar(function(b)
    b:AddTool(1, "One", "one")
    b:AddTool(2, "Two", "two")
  end)
  node:click(40, 10)
  H.eq(#changes, 1, "one change")
  H.eq(changes[1][1], 2, "the clicked tool")
  H.eq(bar:GetActiveToolID(), 2, "active")
  local handle = changes[1][2]
  H.eq(getmetatable(handle), debug.getregistry()["orvlua.orvTabPanel"], "a tab-panel handle")
  H.eq(handle:GetID(), (node:tabInfo()), "of this tab")
  H.truthy(handle:GetAsToolbar() ~= nil, "with tool-bar access")
  bar:SetActiveToolID(1)
  H.eq(changes[2][1], 1, "selected by the script")
  H.eq(bar:GetActiveToolID(), 1, "active")
  H.eq(bar:GetPreviouslyActiveToolID(), 2, "previous")
  bar:SetActiveToolID(99)
  H.eq(#changes, 2, "an unknown tool changes nothing")
  H.eq(bar:GetActiveToolID(), 1, "still active")
  close(node)
end)

H.case("enabling and disabling tools", function()
  local node, bar = openBar(function(b)
    for id = 1, 3 do b:AddTool(id, "T" .. id, "t" .. id) end
  end)
  local cases = {
    { function() bar:DisableTool(2) end, { true, false, true } },
    { function() bar:DisableTool(42) end, { true, false, true } },
    { function() bar:EnableTool(2) end, { true, true, true } },
    { function() bar:SetAllToolsEnabled(nil) end, { false, false, false } },
    { function() bar:SetAllToolsEnabled() end, { true, true, true } },
    { function() bar:SetAllToolsEnabled(false) end, { false, false, false } },
    { function() bar:SetAllToolsEnabled(0) end, { true, true, true } },
    { function() bar:EnableTool(42) end, { true, true, true } },
  }
  for i, c in ipairs(cases) do
    c[1]()
    local states = enabledStates(node)
    for k = 1, 3 do H.eq(states[k], c[2][k], "case " .. i .. " tool " .. k) end
  end
  H.raises("number expected", bar.EnableTool, bar, {})
  close(node)
end)

H.case("a replaced tool-changed function is released; errors in it are contained", function()
  local node, bar = openBar(function(b) b:AddTool(1, "One", "one") end)
  local first = function() end
  local weak = setmetatable({ first }, { __mode = "v" })
  bar:RegisterToolChangedCallback(first)
  first = nil
  local calls = 0
  bar:RegisterToolChangedCallback(function()
    calls = calls + 1
    error("boom")
  end)
  collectgarbage()
  collectgarbage()
  H.eq(next(weak), nil, "the replaced function was released")
  node:click(10, 10)
  H.eq(calls, 1, "the new function ran")
  H.eq(bar:GetActiveToolID(), 1, "the change stands")
  close(node)
end)

H.case("a tool bar keeps its own drawing, layout and snap sizes", function()
  probe.setThemeColor(295, 0, 1, 0, 1)
  local drawn, sized = 0, 0
  local node = openBar(function(b, h)
    b:AddTool(1, "One", "one")
    b:AddTool(2, "Two", "two")
    h:bindOrvOperation("uiDraw", function() drawn = drawn + 1 end)
    h:bindOrvOperation("uiSizeChanged", function() sized = sized + 1 end)
    h:addSnapSize { x = 5, y = 5 }
  end)
  local canvas = node:draw(300, 200)
  H.eq(select(2, canvas:pixel(200, 100)), 1, "the tools tab's colour")
  node:setRect { left = 0, top = 0, width = 100, height = 40 }
  H.eq(drawn + sized, 0, "uiDraw and uiSizeChanged not called")
  local sizes = node:snapSizes()
  H.eq(#sizes, 2, "the tools tab's sizes")
  H.eq(sizes[1][1], 64, "a row of two")
  H.eq(sizes[2][2], 64, "a column of two")
  close(node)
end)

H.case("a tool button that outlives its tab calls nothing", function()
  local calls = 0
  local node, bar = openBar(function(b)
    b:AddTool(1, "One", "one")
    b:RegisterToolChangedCallback(function() calls = calls + 1 end)
  end)
  local button = node:child(1)
  close(node)
  button:notifyChanged()
  H.eq(calls, 0, "no call once the tab is gone")
  H.eq(bar:GetActiveToolID(), nil, "the tool-bar handle reaches nothing")
  button:release()
end)

H.case("tool identifiers no int holds add, select, enable or disable nothing", function()
  local hostile = { -2 ^ 63, 2 ^ 63 - 1, 2 ^ 31, 2 ^ 32 + 5, -1e300, 1e300, math.huge, -math.huge, 0 / 0 }
  local node, bar = openBar(function(b)
    for id = 1, 3 do b:AddTool(id, "T" .. id, "t" .. id) end
  end)
  bar:SetActiveToolID(1)
  bar:DisableTool(3)
  for _, v in ipairs(hostile) do
    for _, id in ipairs { v, v == v and v + 2 ^ 32 or v } do
      H.eq(H.count(bar:AddTool(id, "X", "x")), 0, "AddTool " .. tostring(id))
      H.eq(H.count(bar:SetActiveToolID(2 ^ 32 + 2)), 0, "SetActiveToolID beyond")
      bar:SetActiveToolID(id)
      bar:EnableTool(id)
      bar:DisableTool(id)
    end
  end
  bar:DisableTool(2 ^ 32 + 1) -- never tool 1
  bar:EnableTool(2 ^ 32 + 3) -- never tool 3
  H.eq(node:children(), 3, "no tool added")
  H.eq(bar:GetActiveToolID(), 1, "still tool 1")
  local states = enabledStates(node)
  H.eq(tostring(states[1]) .. tostring(states[2]) .. tostring(states[3]), "truetruefalse", "enabling unchanged")
  bar:SetActiveToolID(-2147483648)
  bar:AddTool(2147483647, "Last", "last")
  H.eq(node:children(), 4, "the int's end is a tool identifier")
  close(node)
end)

H.finish()
