-- Input captures through the interpreter's own require: a script makes a
-- capture for a control, binds its moments, hands it to the host's node
-- manager and sees the events the stand-in's event loop routes to it; the
-- manager's mouse filter nodes; what is released when.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"
local controls = require "orvlua.orvcontrols"
local InputCaptureLib = require "orvlua.InputCapture"
local NodeManager = require "orvlua.UINodeManager"

local registry = debug.getregistry()

local function collect()
  collectgarbage("collect")
  collectgarbage("collect")
end

local function startEvent(x, y)
  return orvlua_CreateNewORVUIMouseEvent(0, 0, 1, x or 0, y or 0, 0, 0, 0)
end

local function watch(fn) return setmetatable({ fn = fn }, { __mode = "v" }) end

probe.reset()

H.case("the libraries and the capture object", function()
  H.eq(InputCaptureLib, InputCapture, "the global InputCapture")
  H.eq(NodeManager, UINodeManager, "the global UINodeManager")
  for _, name in ipairs { "captureBegin", "captureEnd", "uiMouseEvent", "doCursor", "timerNotify" } do
    H.eq(InputCapture[name], name, name)
  end
  for _, f in ipairs { "BeginInputCapture", "EndInputCapture", "HasInputCapture", "AddMouseEventFilterNode",
    "RemoveMouseEventFilterNode" } do
    H.eq(type(UINodeManager[f]), "function", f)
  end
  local c = InputCapture.newInputCapture(controls.NewCheckbox(), startEvent())
  local meta = registry["orvlua.InputCapture"]
  H.eq(getmetatable(c), meta, "metatable")
  H.eq(meta.__index, meta, "index is itself")
  H.truthy(tostring(c):match("^InputCapture%(.+%)$"), "tostring: " .. tostring(c))
  H.eq(select("#", c:BindOrvOperation("anything", function() end)), 0, "binding answers nothing")
end)

H.case("newInputCapture reads the control and the event table at their own positions", function()
  local box = controls.NewCheckbox()
  H.eq(type(InputCapture.newInputCapture(box, startEvent(), nil)), "userdata", "an extra nil hides nothing")
  H.eq(type(InputCapture.newInputCapture(box, startEvent(), "x", 1)), "userdata", "extra values")
  H.raises("Bad user data", InputCapture.newInputCapture, {}, startEvent())
  H.raises("bad argument #2", InputCapture.newInputCapture, box, 5)
  H.raises("bad argument #2", InputCapture.newInputCapture, box)
  local noClicks = startEvent()
  noClicks.clickCount = nil
  H.raises("number expected", InputCapture.newInputCapture, box, noClicks)
  local released = controls.NewCheckbox()
  released:Release()
  H.eq(select("#", InputCapture.newInputCapture(released, startEvent())), 0, "no capture of a released control")
  H.raises("bad argument #1", UINodeManager.BeginInputCapture, box)
  H.raises("bad argument #1", InputCapture.newInputCapture(box, startEvent()).BindOrvOperation, {}, "x", print)
end)

H.case("a begun capture gets the events the host routes to it", function()
  local target = probe.newNode("UI_SubView")
  local calls = {}
  local c = InputCapture.newInputCapture(controls.NewCheckbox(), startEvent(1, 2))
  c:BindOrvOperation(InputCapture.captureBegin, function(...) calls[#calls + 1] = { "begin", select("#", ...) } end)
  c:BindOrvOperation(InputCapture.captureEnd, function(...) calls[#calls + 1] = { "end", select("#", ...) } end)
  c:BindOrvOperation(InputCapture.uiMouseEvent, function(e, ...)
    calls[#calls + 1] = { "mouse", select("#", ...), e.action, e.button, e.clickCount, e.position.x, e.position.y,
      e.modKey, e.mouseWheelDelta, e.mouseWheelAxis }
    return true -- not what the capture answers
  end)
  c:BindOrvOperation(InputCapture.doCursor, function(p, flags, ...)
    calls[#calls + 1] = { "cursor", select("#", ...), p.x, p.y, flags }
  end)
  c:BindOrvOperation(InputCapture.timerNotify, function(id, ...) calls[#calls + 1] = { "timer", select("#", ...), id } end)

  H.eq(UINodeManager.HasInputCapture(), false, "none yet")
  H.eq(select("#", UINodeManager.BeginInputCapture(c)), 0, "begin answers nothing")
  H.eq(UINodeManager.HasInputCapture(), true, "active")
  H.eq(probe.hasCapture(), true, "the host has it")
  H.eq(target:mouse { action = 2, button = 1, clickCount = 2, x = 10.5, y = 20.25, modKey = 3, wheelDelta = 1.5,
    wheelAxis = 1 }, false, "mouse events answer false")
  H.eq(target:cursor(1.5, 2.5, 6), true, "a bound doCursor answers true")
  H.eq(probe.captureTimer(9), false, "timers answer false")
  H.eq(target:key { action = 0, text = "a", code = 65 }, false, "keyboard events are not forwarded")
  H.eq(select("#", UINodeManager.EndInputCapture()), 0, "end answers nothing")
  H.eq(UINodeManager.HasInputCapture(), false, "ended")
  local got = {}
  for _, call in ipairs(calls) do got[#got + 1] = table.concat(call, " ") end
  H.eq(table.concat(got, "|"),
    "begin 0|mouse 0 2 1 2 10.5 20.25 3 1.5 1|cursor 0 1.5 2.5 6|timer 0 9|end 0", "calls")
end)

H.case("doCursor answers true when bound, failing or not, and false when not", function()
  local target = probe.newNode("UI_SubView")
  local c = InputCapture.newInputCapture(controls.NewCheckbox(), startEvent())
  UINodeManager.BeginInputCapture(c)
  H.eq(target:cursor(0, 0), false, "nothing bound")
  c:BindOrvOperation("doCursor", function() error("cursor failed") end)
  H.eq(target:cursor(0, 0), true, "bound, failing")
  c:BindOrvOperation("uiMouseEvent", function() error("mouse failed") end)
  H.eq(target:mouse { action = 0 }, false, "a failing mouse function")
  UINodeManager.EndInputCapture(true)
end)

H.case("rebinding releases the replaced function; the capture's end releases the rest", function()
  local c = InputCapture.newInputCapture(controls.NewCheckbox(), startEvent())
  local first, second = watch(function() end), watch(function() end)
  c:BindOrvOperation("captureBegin", first.fn)
  c:BindOrvOperation("captureBegin", second.fn)
  collect()
  H.eq(first.fn, nil, "the first function was released")
  H.truthy(second.fn ~= nil, "the second is held")

  -- Held by the node manager, the capture outlives the script's object.
  local cursor = 0
  c:BindOrvOperation("doCursor", function() cursor = cursor + 1 end)
  UINodeManager.BeginInputCapture(c)
  c = nil
  collect()
  H.truthy(second.fn ~= nil, "still held while the manager has the capture")
  H.eq(probe.newNode("UI_SubView"):cursor(0, 0), true, "the capture still answers")
  H.eq(cursor, 1, "and calls Lua")
  UINodeManager.EndInputCapture()
  collect()
  H.eq(second.fn, nil, "released with the capture")
end)

H.case("mouse filter nodes see events for other nodes until removed", function()
  local box = controls.NewCheckbox()
  box:UI_SetNodeID("filterBox")
  local boxNode = probe.node("filterBox")
  local target = probe.newNode("UI_SubView")
  H.eq(select("#", UINodeManager.AddMouseEventFilterNode(box)), 0, "add answers nothing")
  H.eq(target:mouse { action = 0 }, true, "the filter handled the press")
  target:mouse { action = 1 }
  H.eq(boxNode:state().checked, true, "the click reached the box")
  UINodeManager.RemoveMouseEventFilterNode(box)
  H.eq(target:mouse { action = 0 }, false, "no filter any more")
  target:mouse { action = 1 }
  H.eq(boxNode:state().checked, true, "the box saw nothing")
  H.raises("Bad user data", UINodeManager.AddMouseEventFilterNode, {})
  box:Release()
  H.eq(select("#", UINodeManager.AddMouseEventFilterNode(box)), 0, "a released control adds nothing")
  H.eq(target:mouse { action = 0 }, false, "nothing was added")
end)

probe.reset()
H.finish()
