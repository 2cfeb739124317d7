-- Lua functions bound to nodes and controls, reached by events the stand-in
-- host's probe fires: size, mouse, keyboard, cursor, focus and drawing
-- hooks, change and interactive-change notifications, and what a failing
-- function counts as.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"

local controls = require "orvlua.orvcontrols"
local registry = debug.getregistry()

local function collect()
  collectgarbage("collect")
  collectgarbage("collect")
end

local serial = 0
-- A new control made by the constructor, with its host handle.
local function make(constructor)
  serial = serial + 1
  local w = controls[constructor or "NewSubView"]()
  local id = "n" .. serial
  w:UI_SetNodeID(id)
  return w, probe.node(id)
end

H.case("a size change reaches the bound function with the node's own rectangle", function()
  local w, host = make()
  local got
  H.eq(w:BindOrvOperation("uiSizeChanged", function(r) got = r end), true, "bound")
  H.eq(host:hooks("size"), 1, "one host hook")
  host:setRect { left = 3, top = 4, width = 30, height = 40 }
  H.eq(got._type, "RectF32", "a rectangle")
  H.eq(got.left .. "," .. got.top .. "," .. got.width .. "," .. got.height, "0,0,30,40", "at the origin")
end)

H.case("mouse functions decide whether the event is handled; errors and no answer are not handled", function()
  local cases = {
    -- what the function does, handled by the host
    { function() return true end, true },
    { function() return 1 end, true },
    { function() end, false },
    { function() return nil end, false },
    { function() return false end, false },
    { function() error("broken handler") end, false },
    { function() error({}) end, false },
    { function() return ("x"):rep(3) end, true },
  }
  for i, c in ipairs(cases) do
    local w, host = make()
    local seen
    w:BindOrvOperation("uiMouseEvent", function(e) seen = e; return c[1](e) end)
    local handled = host:mouse { action = 2, button = 1, clickCount = 2, x = 10.5, y = 20.25, modKey = 4 }
    H.eq(handled, c[2], "case " .. i)
    H.eq(seen._type, "ORVUIMouseEvent", "case " .. i .. ": the event table")
    H.eq(seen.position.x .. "," .. seen.position.y, "10.5,20.25", "case " .. i .. ": position")
    H.eq(seen.action .. "," .. seen.button .. "," .. seen.clickCount .. "," .. seen.modKey, "2,1,2,4", "case " .. i)
  end
end)

H.case("binding a name again replaces its function and keeps one hook", function()
  local w, host = make()
  local calls = {}
  w:BindOrvOperation("uiMouseEvent", function() calls[#calls + 1] = "first"; return true end)
  w:BindOrvOperation("uiMouseEvent", function() calls[#calls + 1] = "second"; return false end)
  H.eq(host:hooks("mouse"), 1, "one hook")
  H.eq(host:mouse { action = 0 }, false, "the second function answers")
  H.eq(table.concat(calls, ","), "second", "only the second runs")
end)

H.case("the pre-mouse function gets the event and its position in global coordinates", function()
  local parent = make()
  parent:UI_SetLocalRectF { left = 0, top = 0, width = 200, height = 200 }
  local w, host = make()
  parent:ChildPushBack(w)
  w:UI_SetLocalRectF { left = 40, top = 50, width = 20, height = 20 }
  local event, global
  w:BindOrvOperation("uiPreMouseEvent", function(e, p) event, global = e, p; return true end)
  local mouseCalled = false
  w:BindOrvOperation("uiMouseEvent", function() mouseCalled = true end)
  H.eq(host:mouse { action = 0, x = 1, y = 2 }, true, "handled first")
  H.eq(event.position.x .. "," .. event.position.y, "1,2", "the event keeps its own position")
  local expected = w:UI_LocalToGlobalPointF { x = 1, y = 2 }
  H.eq(global._type, "PointF32", "a point")
  H.eq(global.x .. "," .. global.y, expected.x .. "," .. expected.y, "converted")
  H.eq(mouseCalled, false, "handled before the custom function")
end)

H.case("the keyboard function gets the node's wrapper, then the event", function()
  local w, host = make("NewCheckbox")
  local self, event
  w:BindOrvOperation("uiKeyboardEvent", function(s, e) self, event = s, e; return e.character == 65 end)
  H.eq(host:key { action = 0, text = "AB", code = 12, modKey = 1, isRepeat = true }, true, "handled")
  H.truthy(self ~= w, "a new wrapper")
  H.eq(getmetatable(self), registry.orvCheckbox, "of the node's own class")
  H.eq(self:UI_GetNodeID(), w:UI_GetNodeID(), "of the same node")
  H.eq(event.character .. "," .. event.keyCode .. "," .. event.modKey .. "," .. tostring(event.isRepeat), "65,12,1,true",
    "the event")
  H.eq(host:key { action = 0, text = "z" }, false, "not handled")
end)

H.case("the cursor function gets the point and the flags", function()
  local w, host = make()
  local got
  w:BindOrvOperation("uiDoCursor", function(p, flags) got = { p.x, p.y, flags }; return true end)
  H.eq(host:cursor(7, 8, 5), true, "handled")
  H.eq(table.concat(got, ","), "7,8,5", "arguments")
  w:BindOrvOperation("uiDoCursor", function() error("no cursor") end)
  H.eq(host:cursor(1, 1), false, "an error is not handled")
end)

H.case("focus changes reach the function with their reason, for the node losing focus too", function()
  local a, hostA = make()
  local b, hostB = make()
  local log = {}
  a:BindOrvOperation("uiFocusChange", function(reason) log[#log + 1] = "a" .. reason end)
  b:BindOrvOperation("uiFocusChange", function(reason) log[#log + 1] = "b" .. reason; error("ignored") end)
  hostA:focus(2)
  hostB:focus(5)
  H.eq(table.concat(log, ","), "a2,a5,b5", "in order")
  H.eq(b:UI_HasKeyboardFocus(), true, "an error in the function leaves the focus where the host put it")
end)

H.case("the draw function draws through the proxy; answering true skips the node's own drawing", function()
  local w, host = make("NewCheckbox")
  w:UI_SetLocalRectF { left = 0, top = 0, width = 40, height = 20 }
  local policy, proxy
  w:BindOrvOperation("uiDraw", function(d)
    proxy = d
    local s = d:GetSurface()
    policy = s:GetAntiAliasPolicy()
    s:SetAntiAliasPolicy(2)
    return true
  end)
  local canvas = host:draw(40, 20)
  H.eq(policy, 1, "medium anti-aliasing while the function runs")
  H.eq(H.count(proxy:GetSurface()), 0, "the drawing object is dead after the call")
  local own = 0
  for _, line in ipairs(canvas:journal()) do
    if line:find("Checkbox", 1, true) or line:find("DrawString", 1, true) then own = own + 1 end
  end
  -- Answering false (or failing) lets the node draw itself.
  local drawnBy = {}
  w:BindOrvOperation("uiDraw", function() drawnBy[#drawnBy + 1] = "lua" end)
  local c2 = host:draw(40, 20)
  w:BindOrvOperation("uiDraw", function() error("draw failed") end)
  local c3 = host:draw(40, 20)
  H.eq(#drawnBy, 1, "called")
  H.truthy(#c2:journal() > #canvas:journal(), "the node drew itself after a false answer")
  H.eq(#c3:journal(), #c2:journal(), "and after an error, the same")
end)

H.case("bindings belong to the node: a new wrapper of it sees them, and they outlive the first", function()
  collect()
  local w, host = make()
  local id = w:UI_GetNodeID()
  local parent = make()
  parent:ChildPushBack(w)
  local calls = 0
  w:BindOrvOperation("uiMouseEvent", function() calls = calls + 1; return true end)
  w = nil
  collect()
  H.eq(host:mouse { action = 0 }, true, "still bound after the wrapper went")
  local again = parent:GetDescendentByID(id)
  again:BindOrvOperation("uiSizeChanged", function() calls = calls + 10 end)
  host:setRect { width = 5, height = 5 }
  H.eq(calls, 11, "both functions on the one node")
  H.eq(host:hooks("mouse"), 1, "one binder: no second mouse hook")
end)

H.case("unknown names are bound but install nothing; wrong arguments are refused", function()
  local w, host = make()
  H.eq(w:BindOrvOperation("uiSomethingElse", function() end), true, "accepted")
  for _, kind in ipairs { "size", "preMouse", "mouse", "keyboard", "cursor", "draw", "focus" } do
    H.eq(host:hooks(kind), 0, kind)
  end
  H.raises("bad argument #3", w.BindOrvOperation, w, "uiDraw")
  H.raises("bad argument #3", w.BindOrvOperation, w, "uiDraw", 5)
  H.raises("bad argument #2", w.BindOrvOperation, w, nil, function() end)
  H.raises("Bad user data", w.BindOrvOperation, {}, "uiDraw", function() end)
end)

H.case("every change function runs at each change, in order of binding; errors stop only themselves", function()
  local box, host = make("NewCheckbox")
  local log = {}
  local args = {}
  H.eq(box:NotifyWhenChanged(function(...) args[#args + 1] = select("#", ...); log[#log + 1] = "one" end), true, "1")
  H.eq(box:NotifyWhenChanged(function() log[#log + 1] = "two"; error("two fails") end), true, "2")
  H.eq(box:NotifyWhenChanged(function() log[#log + 1] = "three" end), true, "3")
  host:notifyChanged()
  H.eq(table.concat(log, ","), "one,two,three", "all, in order")
  host:notifyChanged()
  H.eq(table.concat(log, ","), "one,two,three,one,two,three", "again after an error")
  H.eq(args[1], 0, "no arguments")
  -- A user's click sends the changed message too.
  log = {}
  box:UI_SetLocalRectF { left = 0, top = 0, width = 50, height = 20 }
  host:click(5, 5)
  H.eq(table.concat(log, ","), "one,two,three", "a click")
  H.raises("bad argument #2", box.NotifyWhenChanged, box, 5)
  H.raises("bad argument #2", box.NotifyWhenChanged, box)
end)

H.case("interactive change functions get a message table with the control and the phase", function()
  local box, host = make("NewCheckbox")
  local messages = {}
  box:NotifyWhenChangedInteractively(function(m) messages[#messages + 1] = m end)
  box:NotifyWhenChangedInteractively(function(m) messages[#messages + 1] = "second" end)
  for phase = 0, 3 do host:interactiveChange(phase) end
  H.eq(#messages, 8, "both functions at each phase")
  local m = messages[1]
  H.eq(getmetatable(m), registry.interactiveChangeMessage, "its metatable")
  H.eq(m.changeMessage, m.beginChange, "begin")
  H.eq(messages[7].changeMessage, m.cancelChange, "cancel")
  H.eq(m.beginChange .. m.continueChange .. m.finishChange .. m.cancelChange, "0123", "the constants")
  H.eq(getmetatable(m.control), registry.orvCheckbox, "the control's wrapper")
  H.truthy(m.control ~= box, "a new one")
  H.eq(m.control:UI_GetNodeID(), box:UI_GetNodeID(), "of the same control")
end)

H.case("change functions outlive the wrapper that bound them", function()
  collect()
  local box, host = make("NewCheckbox")
  local keep = make()
  keep:ChildPushBack(box)
  local calls = 0
  box:NotifyWhenChanged(function() calls = calls + 1 end)
  box = nil
  collect()
  host:notifyChanged()
  H.eq(calls, 1, "called")
end)

H.case("a function bound in a coroutine is called once that coroutine is dead", function()
  local box, host = make("NewCheckbox")
  local calls = 0
  local co = coroutine.create(function()
    box:NotifyWhenChanged(function() calls = calls + 1 end)
    box:BindOrvOperation("uiMouseEvent", function() calls = calls + 10; return true end)
  end)
  assert(coroutine.resume(co))
  H.eq(coroutine.status(co), "dead", "finished")
  co = nil
  collect()
  host:notifyChanged()
  H.eq(host:mouse { action = 0 }, true, "handled")
  H.eq(calls, 11, "both ran")
end)

H.case("nodes with bindings are freed with their last wrapper, functions and all", function()
  collect()
  local before = probe.liveNodes()
  local marker = setmetatable({}, { __mode = "k" })
  for i = 1, 20 do
    local box = controls.NewCheckbox()
    local f = function() end
    marker[f] = true
    box:NotifyWhenChanged(f)
    box:NotifyWhenChangedInteractively(f)
    box:BindOrvOperation("uiDraw", f)
    box:BindOrvOperation("uiMouseEvent", f)
  end
  collect()
  collect()
  H.eq(probe.liveNodes(), before, "nodes freed")
  H.eq(next(marker), nil, "their functions released")
end)

H.finish()
