-- Lua-backed tab panels: drawing, size, mouse, commands, orientation, snap
-- sizes, timers and destruction served by the functions a script bound,
-- driven as the host's workspace would drive them.
local H = require "harness"
local probe = require "orvhostprobe"
local host = require "orvworkspacehost"
require "orvhost_prelude"

probe.startApp()
local W = require "orvlua.orvWorkspace"
require "orvlua.orvTabPanel"
local controls = require "orvlua.orvcontrols"

-- A new panel of a new kind whose creation function is create; answers
-- the panel's host node and the handle the creation function got.
local kinds = 0
local function open(create)
  kinds = kinds + 1
  local kind = "panel" .. kinds
  local handle
  W.RegisterTabCreator(kind, "key." .. kind, function(h)
    handle = h
    if create then create(h) end
  end)
  W.CreateTab(kind)
  local found = W.FindFirstTabByType(kind)
  return probe.tab(found:GetID()), handle
end

-- Closes the panel and lets go of the node, so that the panel dies now.
local function close(node)
  probe.closeTab(node)
  node:release()
  collectgarbage()
end

-- Whether a function kept only weakly has been collected.
local function collected(weak)
  collectgarbage()
  collectgarbage()
  return next(weak) == nil
end

local function weakly(f) return setmetatable({ f }, { __mode = "v" }) end

local function has(journal, text)
  for _, line in ipairs(journal) do
    if line:find(text, 1, true) then return true end
  end
  return false
end

H.case("an unbound panel paints the tab background, leaves events and commands to the framework", function()
  probe.setThemeColor(277, 0, 0, 1, 1)
  local node = open()
  local canvas = node:draw(300, 200)
  local r, g, b, a = canvas:pixel(150, 100)
  H.eq(r + g, 0, "no red or green")
  H.eq(b, 1, "blue of colour 277")
  H.eq(a, 1, "opaque")
  H.truthy(has(node:log(), "UI_ClipOSControls"), "native controls clipped away")
  H.eq(node:mouse { action = 0, x = 10, y = 10 }, false, "mouse event not handled")
  H.eq(node:command(7), false, "command not handled")
  local handled, enabled, checked, text = node:commandEnabled(7, "Keep")
  H.eq(handled, false, "enabling not handled")
  H.eq(text, "Keep", "text untouched")
  H.eq(enabled or checked, false, "outputs untouched")
  close(node)
end)

H.case("uiDraw gets a drawing object that lives for the call only", function()
  probe.setThemeColor(277, 0, 0, 0, 1)
  local kept, calls = nil, 0
  local node = open(function(h)
    h:bindOrvOperation("uiDraw", function(d)
      calls = calls + 1
      kept = d
      d:GetSurface():PaintRect({ left = 10, top = 10, width = 20, height = 20 },
        { red = 1, green = 0, blue = 0, alpha = 1 })
    end)
  end)
  local canvas = node:draw(300, 200)
  H.eq(calls, 1, "called once")
  H.eq(select(1, canvas:pixel(15, 15)), 1, "the script's red square")
  H.eq(select(1, canvas:pixel(100, 100)), 0, "background elsewhere")
  H.eq(kept:GetSurface(), nil, "drawing object dead after the call")
  local journal = canvas:journal()
  H.truthy(has(journal, "NewDerivedSurface()"), "draws on a fresh surface")
  close(node)
end)

H.case("a panel outside the clip bounds draws nothing and does not call uiDraw", function()
  local calls = 0
  local node = open(function(h) h:bindOrvOperation("uiDraw", function() calls = calls + 1 end) end)
  node:setRect { left = 2000, top = 0, width = 300, height = 200 }
  local journal = probe.drawTabs()
  H.truthy(has(journal, ") = false"), "clip test failed")
  H.eq(has(journal, "PaintRect"), false, "nothing painted")
  H.eq(calls, 0, "uiDraw not called")
  node:setRect { left = 0, top = 0, width = 300, height = 200 }
  probe.drawTabs()
  H.eq(calls, 1, "called once back inside")
  close(node)
end)

H.case("children are drawn after the panel, and not at all outside the clip bounds", function()
  local order = {}
  local node = open(function(h)
    local child = controls.NewSubView()
    child:UI_SetNodeID("panel-child")
    child:UI_SetLocalRectF { left = 10, top = 10, width = 50, height = 20 }
    h:GetAsNode():ChildPushBack(child)
    h:bindOrvOperation("uiDraw", function() order[#order + 1] = "panel" end)
  end)
  local child = probe.node("panel-child")
  child:clearLog()
  node:draw(300, 200)
  H.eq(table.concat(order, ","), "panel", "the panel's function")
  H.eq(child:log()[1], "DispatchDraw()", "the child drawn too")
  child:clearLog()
  node:setRect { left = 2000, top = 0, width = 300, height = 200 }
  probe.drawTabs()
  H.eq(#child:log(), 0, "no child drawn outside the clip bounds")
  child:release()
  close(node)
end)

H.case("a failing uiDraw still lets the panel draw its background", function()
  probe.setThemeColor(277, 0, 1, 0, 1)
  local node = open(function(h) h:bindOrvOperation("uiDraw", function() error("boom") end) end)
  local canvas = node:draw(300, 200)
  H.eq(select(2, canvas:pixel(5, 5)), 1, "background painted")
  close(node)
end)

H.case("binding an operation again keeps the second function and releases the first", function()
  local seen = {}
  local first = function() seen[#seen + 1] = "first" end
  local weak = weakly(first)
  local node, handle = open(function(h)
    H.eq(h:bindOrvOperation("uiMouseEvent", first), true, "first bound")
  end)
  first = nil
  H.eq(handle:bindOrvOperation("uiMouseEvent", function() seen[#seen + 1] = "second" end), true, "second bound")
  H.truthy(collected(weak), "first function released at once")
  H.eq(node:mouse { action = 0, x = 1, y = 1 }, true, "handled")
  H.eq(table.concat(seen, ","), "second", "only the second runs")
  close(node)
end)

H.case("mouse events reach uiMouseEvent as event tables; errors still count as handled", function()
  local events = {}
  local node, handle = open(function(h)
    h:bindOrvOperation("uiMouseEvent", function(e) events[#events + 1] = e end)
  end)
  H.eq(node:mouse { action = 1, button = 2, clickCount = 2, x = 12, y = 34, modKey = 4 }, true, "handled")
  local e = events[1]
  H.eq(e._type, "ORVUIMouseEvent", "made by the script's factory")
  H.eq(e.action, 1, "action")
  H.eq(e.button, 2, "button")
  H.eq(e.clickCount, 2, "clicks")
  H.eq(e.position.x, 12, "x")
  H.eq(e.position.y, 34, "y")
  H.eq(e.modKey, 4, "modifiers")
  handle:bindOrvOperation("uiMouseEvent", function() error("boom") end)
  H.eq(node:mouse { action = 0, x = 1, y = 1 }, true, "a failing function still handles")
  close(node)
end)

H.case("cmdHandler: only the boolean true handles", function()
  local answer
  local node = open(function(h)
    h:bindOrvOperation("cmdHandler", function(cmd)
      H.eq(cmd, 42, "command number")
      if answer == "raise" then error("boom") end
      return answer
    end)
  end)
  local cases = { { true, true }, { false, false }, { 1, false }, { "yes", false }, { nil, false },
    { "raise", false } }
  for _, c in ipairs(cases) do
    answer = c[1]
    H.eq(node:command(42), c[2], "answer " .. tostring(c[1]))
  end
  close(node)
end)

H.case("cmdEnablement: the reply table decides, outputs stay unless handled", function()
  local reply
  local node = open(function(h)
    h:bindOrvOperation("cmdEnablement", function()
      if reply == "raise" then error("boom") end
      return reply
    end)
  end)
  local cases = {
    -- reply, handled, enabled, checked, text (the framework passes "Old")
    { { isHandled = false, isEnabled = true }, false, false, false, "Old" },
    { { isHandled = true }, true, false, false, "Old" },
    { { isHandled = 1, isEnabled = "x", isChecked = 0, newDisplayString = "Neu" }, true, true, true, "Neu" },
    { { isHandled = true, isEnabled = true, newDisplayString = 42 }, true, true, false, "42" },
    { { isHandled = true, newDisplayString = {} }, true, false, false, "Old" },
    { "handled", false, false, false, "Old" },
    { "raise", false, false, false, "Old" },
  }
  for i, c in ipairs(cases) do
    reply = c[1]
    local handled, enabled, checked, text = node:commandEnabled(5, "Old")
    H.eq(handled, c[2], "handled " .. i)
    H.eq(enabled, c[3], "enabled " .. i)
    H.eq(checked, c[4], "checked " .. i)
    H.eq(text, c[5], "text " .. i)
  end
  close(node)
end)

H.case("command queries leave the host's stack as they found it", function()
  local node, handle = open(function(h)
    h:bindOrvOperation("cmdEnablement", function() return { isHandled = true, isEnabled = true } end)
    h:bindOrvOperation("cmdHandler", function() return true end)
  end)
  local afterEnabling, afterHandling = host.commandsKeepStack(handle:GetID(), 9)
  H.eq(afterEnabling, true, "stack kept by the enabling query")
  H.eq(afterHandling, true, "stack kept by the command")
  close(node)
end)

H.case("orientation and size changes reach their functions", function()
  local orientations, sizes = {}, {}
  local node = open(function(h)
    h:bindOrvOperation("orientationChanged", function(v) orientations[#orientations + 1] = v end)
    h:bindOrvOperation("uiSizeChanged", function(r) sizes[#sizes + 1] = r end)
  end)
  node:orientation(true)
  node:orientation(false)
  H.eq(#orientations, 2, "two notifications")
  H.eq(orientations[1], true, "vertical")
  H.eq(orientations[2], false, "horizontal")
  node:setRect { left = 0, top = 0, width = 120, height = 80 }
  local r = sizes[#sizes]
  H.eq(r._type, "RectF32", "made by the script's factory")
  H.eq(r.width, 120, "width")
  H.eq(r.height, 80, "height")
  close(node)
end)

H.case("close and tab-less flags and snap sizes, in order, duplicates kept", function()
  local node, handle = open()
  local _, _, _, allowClose, allowTabless = node:tabInfo()
  H.eq(allowClose, true, "closable by default")
  H.eq(allowTabless, false, "needs a tab by default")
  handle:allowClose(nil)
  handle:allowTabless("yes")
  _, _, _, allowClose, allowTabless = node:tabInfo()
  H.eq(allowClose, false, "close refused")
  H.eq(allowTabless, true, "tab-less allowed")
  local points = { { 10.5, 20.49, 11, 20 }, { -2.5, -0.5, -2, 0 }, { 10.5, 20.49, 11, 20 }, { 0.49, 3, 0, 3 } }
  for _, p in ipairs(points) do handle:addSnapSize { x = p[1], y = p[2] } end
  local sizes = node:snapSizes()
  H.eq(#sizes, #points, "every size")
  for i, p in ipairs(points) do
    H.eq(sizes[i][1], p[3], "width " .. i)
    H.eq(sizes[i][2], p[4], "height " .. i)
  end
  handle:clearSnapSizes()
  H.eq(#node:snapSizes(), 0, "cleared")
  close(node)
end)

H.case("timers fire until removed; unknown identifiers go to the framework", function()
  local ticks = {}
  local node, handle = open()
  local a = handle:installTimer(0.5, function() ticks[#ticks + 1] = "a" end)
  local b = handle:installTimer(1, function() ticks[#ticks + 1] = "b" end)
  H.eq(type(a), "number", "identifier")
  H.truthy(a ~= b, "identifiers differ")
  probe.advanceTime(1.01)
  H.eq(table.concat(ticks, ","), "a,a,b", "both fired")
  handle:removeTimer(a)
  handle:removeTimer(987654) -- never installed: nothing changes
  probe.advanceTime(1.01)
  H.eq(table.concat(ticks, ","), "a,a,b,b", "only b after removing a")
  H.eq(node:timer(987654), false, "unknown timer left to the framework")
  H.eq(node:timer(b), true, "own timer answered")
  close(node)
  local count = #ticks
  probe.advanceTime(5)
  H.eq(#ticks, count, "no timer after destruction")
end)

H.case("a timer function may remove its own timer", function()
  local ticks, id = 0, nil
  local node, handle = open()
  id = handle:installTimer(0.25, function()
    ticks = ticks + 1
    handle:removeTimer(id)
  end)
  probe.advanceTime(2)
  H.eq(ticks, 1, "fired once")
  close(node)
end)

H.case("destruction: tabDestroyed is the last call, then every function is released", function()
  local order = {}
  local fns = {
    draw = function() end,
    destroyed = function(h)
      order[#order + 1] = "destroyed"
      H.eq(h:GetName(), "Dying", "the dying panel is still reachable")
      H.eq(h:canBindOrvOperations(), true, "still Lua-backed")
      H.eq(h:GetAsNode(), nil, "no node of a dying panel")
    end,
    timer = function() order[#order + 1] = "tick" end,
  }
  local weak = setmetatable({}, { __mode = "v" })
  for k, f in pairs(fns) do weak[k] = f end
  probe.localize("key.dying", "Dying")
  W.RegisterTabCreator("dying", "key.dying", function(h)
    h:bindOrvOperation("uiDraw", fns.draw)
    h:bindOrvOperation("tabDestroyed", fns.destroyed)
    h:installTimer(1, fns.timer)
  end)
  W.CreateTab("dying")
  fns = nil -- the creation function sees nil from now on: only the panel holds them
  local id = W.FindFirstTabByType("dying"):GetID()
  local node = probe.tab(id)
  close(node)
  H.eq(table.concat(order, ","), "destroyed", "tabDestroyed called once")
  -- the creator still holds its own function; the panel's are gone
  H.truthy(collected(weak), "bound and timer functions released")
  H.eq(W.FindTabByID(id), nil, "gone from the workspace")
end)

H.case("a timer identifier no int holds removes no timer", function()
  local hostile = { -2 ^ 63, 2 ^ 63 - 1, 2 ^ 31, 2 ^ 32 + 5, -1e300, 1e300, math.huge, -math.huge, 0 / 0 }
  local ticks = 0
  local node, handle = open()
  local a = handle:installTimer(0.5, function() ticks = ticks + 1 end)
  for _, v in ipairs(hostile) do
    H.eq(H.count(handle:removeTimer(v)), 0, "removeTimer " .. tostring(v))
  end
  handle:removeTimer(a + 2 ^ 32) -- never wrapped onto a
  probe.advanceTime(0.51)
  H.eq(ticks, 1, "the timer still fires")
  handle:removeTimer(a)
  probe.advanceTime(1)
  H.eq(ticks, 1, "removed by its own identifier")
  close(node)
end)

H.finish()
