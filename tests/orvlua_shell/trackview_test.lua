-- Track views, overlays and trackers: handles lent by scopes, an overlay
-- written in Lua drawing and answering clicks, and drags tracked by Lua
-- trackers. orvshellhost plays the host (it makes views and overlays and
-- fires the framework's calls, checking its own stack after each).
local H = require "harness"
local probe = require "orvhostprobe"
local shell = require "orvshellhost"
require "orvhost_prelude"

local TV = require "orvluaTrackView"
local OV = require "orvluaTrackviewOverlay"
local Tracker = shell.initLua("Tracker")
require "orvlua.orvcontrols"

local function rect(r) return string.format("%g %g %g %g", r.left, r.top, r.width, r.height) end
local function pt(p) return string.format("%g %g", p.x, p.y) end
local function gc() collectgarbage() collectgarbage() end

-- area (10, 20, 200, 100) shows the data range (0, 0, 50, 25): 4 local units per data unit
local function newView() return shell.newTrackView(10, 20, 200, 100, 0, 0, 50, 25) end

H.case("modules, constants and metatables", function()
  H.eq(TV, _G.orvTrackView, "orvTrackView")
  H.eq(shell.initLua("orvTrackView"), TV, "host entry, same table")
  local mt = debug.getregistry()["orvlua.orvTrackView"]
  package.loaded.orvluaTrackView = nil
  require "orvluaTrackView"
  H.eq(debug.getregistry()["orvlua.orvTrackView"], mt, "second require keeps the metatable")

  H.eq(OV, _G.orvTrackviewOverlay, "orvTrackviewOverlay")
  H.eq(shell.initLua("orvTrackviewOverlay"), OV, "host entry")
  local states = OV.GetStateTypes()
  H.eq(states.Overlay_Enabled .. states.Overlay_NotDrawing .. states.Overlay_JustDrawing .. states.Overlay_Disabled,
    "0123", "state types")
  H.truthy(OV.GetStateTypes() ~= states, "a new table each call")
  H.eq(OV.GetLayerTypes().Overlay_Floating .. OV.GetLayerTypes().Overlay_Editing, "01", "layer types")
  H.eq(OV.eEnabled .. OV.eNotDrawing .. OV.eJustDrawing .. OV.eDisabled, "0123", "state fields")
  for _, n in ipairs { "DoAcquireTracker", "DoContextMenu", "DoDoubleClick" } do H.eq(OV[n], n, n) end
  H.eq(Tracker, _G.Tracker, "Tracker")
  for _, n in ipairs { "DoCursor", "BeginTracking", "ContinueTracking", "EndTracking" } do H.eq(Tracker[n], n, n) end
end)

H.case("handle methods convert, redraw and check their arguments", function()
  local tv = newView()
  local h = shell.trackViewHandle(tv)
  H.eq(rect(h:DataArea()), "10 20 200 100", "DataArea")
  H.eq(pt(h:DataPointToLocal { x = 5, y = 5 }), "30 40", "point")
  H.eq(pt(h:DataPointToLocal { x = -10, y = 100 }), "-30 420", "outside the data area, not clamped")
  H.eq(rect(h:DataRectToLocal { left = 1, top = 2, width = 3, height = 4 }), "14 28 12 16", "rectangle")
  h:UpdateNow()
  h:InvalidateNow()
  local updates, invalidated = shell.platformView(tv)
  H.eq(updates, 1, "updated")
  H.eq(#invalidated, 1, "invalidated once")
  H.eq(table.concat(invalidated[1], " "), "10 20 200 100", "the data area")
  H.raises("orvlua.orvTrackView expected", h.DataArea, {})
  H.raises("table expected", h.DataPointToLocal, h, "x")
  H.raises("number expected", h.DataRectToLocal, h, { left = 1 })
  shell.foreignPlatformView(tv)
  h:UpdateNow() -- not the host's own kind: nothing to ask, no error
  h:InvalidateNow()
end)

H.case("a scope's handle dies with the scope", function()
  local tv = newView()
  local inside
  local ok, h = shell.withTrackView(tv, function(handle) inside = rect(handle:DataArea()) end)
  H.eq(ok, true, "ran")
  H.eq(inside, "10 20 200 100", "valid inside")
  for _, m in ipairs { "DataArea", "UpdateNow", "InvalidateNow" } do
    H.eq(H.count(h[m](h)), 0, m .. " after the scope")
  end
  H.eq(H.count(h:DataPointToLocal { x = 1, y = 1 }), 0, "conversion after the scope")
  H.eq(shell.platformView(tv), 0, "nothing reached the view")
end)

-- An overlay whose Lua object records what the framework asked of it.
local function newOverlay(layer, state)
  local obj = { log = {} }
  function obj:doImageRect(drawbot, r)
    self.log[#self.log + 1] = "draw " .. rect(r)
    self.drawbot = drawbot
    drawbot:GetSurface():PaintRect({ left = 0, top = 0, width = 4, height = 4 },
      { red = 1, green = 0, blue = 0, alpha = 1 })
  end
  function obj:setTrackView(...)
    self.log[#self.log + 1] = "view " .. select("#", ...)
    self.handle = ...
  end
  return shell.newOverlay(obj, layer, state), obj
end

H.case("overlay object: state, naming, track views and drawing", function()
  local tv, tv2 = newView(), shell.newTrackView(0, 0, 10, 10, 0, 0, 10, 10)
  local o, obj = newOverlay(1, 2)
  H.truthy(tostring(o):match("^Overlay%(0x%x+%)$"), "tostring")
  H.eq(getmetatable(o).__index, getmetatable(o), "the metatable indexes itself")
  H.eq(table.concat({ shell.overlayInfo(o) }, ","), "1,2", "layer and state")
  o:SetState(3)
  H.eq(select(2, shell.overlayInfo(o)), 3, "SetState")
  o:SetState("x")
  H.eq(select(2, shell.overlayInfo(o)), 0, "a non-number is 0")
  o.SetState(7, 1)
  o.SetState(shell.trackViewHandle(tv), 1) -- another kind of userdata
  H.eq(select(2, shell.overlayInfo(o)), 0, "non-overlay first argument: nothing")

  shell.addOverlay(tv, o)
  shell.setTrackView(o, tv)
  local first = obj.handle
  H.eq(rect(first:DataArea()), "10 20 200 100", "handle for the view")
  shell.setTrackView(o, tv)
  H.eq(obj.handle, first, "the same view keeps its handle")
  shell.setTrackView(o, tv2)
  H.eq(H.count(first:DataArea()), 0, "the old handle is cleared")
  H.eq(rect(obj.handle:DataArea()), "0 0 10 10", "the new one works")
  local second = obj.handle
  shell.setTrackView(o, nil)
  H.eq(obj.log[#obj.log], "view 0", "told with no handle")
  H.eq(rect(second:DataArea()), "0 0 10 10", "the kept handle stays valid")

  local journal = shell.drawOverlays(tv, 50, 50)
  H.eq(obj.log[#obj.log], "draw 10 20 200 100", "drawn over the data area")
  H.truthy(table.concat(journal, "\n"):find("PaintRect", 1, true), "the Lua drawing reached the canvas")
  H.eq(H.count(obj.drawbot:GetSurface()), 0, "the drawing object dies after the call")
  obj.doImageRect = function() error("broken") end
  shell.drawOverlays(tv) -- an error is contained; the host checks its stack
end)

H.case("bound operations: double clicks and context menus", function()
  local tv = newView()
  local o = newOverlay()
  shell.addOverlay(tv, o)
  H.eq(shell.doubleClick(tv, 0, 1, 1), false, "nothing bound")
  local got
  o:BindOrvOperation(OV.DoDoubleClick, function(mods, p) got = mods .. " " .. pt(p) return 1 end)
  H.eq(shell.doubleClick(tv, 5, 2.5, 3), true, "handled")
  H.eq(got, "5 2.5 3", "modifiers and point")
  o:BindOrvOperation("DoDoubleClick", function() error("x") end)
  H.eq(shell.doubleClick(tv, 0, 1, 1), false, "an error is not handled")

  local wrapper
  o:BindOrvOperation(OV.DoContextMenu, function(p, w) wrapper = w got = pt(p) return true end)
  H.eq(shell.contextMenu(tv, 4, 5, '<node class="UI_Checkbox" id="ctx"/>'), true, "handled")
  H.eq(got, "4 5", "point")
  H.eq(type(wrapper), "userdata", "the node's control wrapper")
  o:BindOrvOperation(OV.DoContextMenu, function() error("x") end)
  H.eq(shell.contextMenu(tv, 4, 5, '<node class="UI_Checkbox"/>'), false, "raising: not handled")

  H.raises("function expected", o.BindOrvOperation, o, "DoDoubleClick", 5)
  H.raises("string expected", o.BindOrvOperation, o, nil, function() end)
end)

H.case("binding again releases the first function", function()
  local tv = newView()
  local o = newOverlay()
  shell.addOverlay(tv, o)
  local weak = setmetatable({}, { __mode = "k" })
  local f1 = function() return true end
  weak[f1] = true
  o:BindOrvOperation("DoDoubleClick", f1)
  f1 = nil
  gc()
  H.eq(next(weak) ~= nil, true, "kept while bound")
  o:BindOrvOperation("DoDoubleClick", function() return false end)
  gc()
  H.eq(next(weak), nil, "released on rebinding")
  H.eq(shell.doubleClick(tv, 0, 0, 0), false, "the second function answers")
end)

-- Records a whole drag.
local function recordingTracker(handle, log)
  local t = Tracker.NewTracker(handle)
  t:BindOrvOperation("BeginTracking", function(m, p, ...) log[#log + 1] = "begin " .. m .. " " .. pt(p) .. " " .. select("#", ...) end)
  t:BindOrvOperation("ContinueTracking", function(m, p) log[#log + 1] = "continue " .. pt(p) end)
  t:BindOrvOperation("DoCursor", function(m, p) log[#log + 1] = "cursor" return true end)
  t:BindOrvOperation("EndTracking", function(m, p, flag) log[#log + 1] = "end " .. pt(p) .. " " .. tostring(flag) end)
  return t
end

H.case("a drag is tracked by the tracker the overlay hands out", function()
  local tv = newView()
  local o, obj = newOverlay()
  shell.addOverlay(tv, o)
  shell.setTrackView(o, tv)
  local log, asked = {}, nil
  local t = recordingTracker(obj.handle, log)
  H.truthy(tostring(t):match("^Tracker%(0x%x+%)$"), "tostring")
  H.eq(getmetatable(t).__index, getmetatable(t), "the metatable indexes itself")
  o:BindOrvOperation("DoAcquireTracker", function(p, flag) asked = pt(p) .. " " .. tostring(flag) return t end)
  H.eq(shell.drag(tv, 3, 0, 0, 10, 20, 2), true, "tracked")
  H.eq(asked, "0 0 false", "asked with the point and the flag")
  H.eq(table.concat(log, ";"), "begin 3 0 0 0;cursor;continue 5 10;end 10 20 true", "the whole drag")
  H.eq(shell.trackerHeld(t), false, "handed over: the script object lets go")
  t:BindOrvOperation("EndTracking", function() end) -- does nothing now
  -- handing the same object out again gives the framework nothing (no second owner)
  H.eq(shell.drag(tv, 0, 0, 0, 1, 1, 2), false, "no tracker twice")
  H.eq(#log, 4, "the deleted tracker is never called")
end)

H.case("what DoAcquireTracker may return", function()
  local tv = newView()
  local o, obj = newOverlay()
  shell.addOverlay(tv, o)
  shell.setTrackView(o, tv)
  H.eq(shell.drag(tv, 0, 0, 0, 1, 1, 2), false, "not bound")
  local answers = {
    function() return nil end,
    function() error("no") end,
    function() return o end,      -- a userdata of another kind
    function() return {} end,
  }
  for i, f in ipairs(answers) do
    o:BindOrvOperation("DoAcquireTracker", f)
    H.eq(shell.drag(tv, 0, 0, 0, 1, 1, 2), false, "answer " .. i)
  end
  -- a tracker with nothing bound still tracks
  o:BindOrvOperation("DoAcquireTracker", function() return Tracker.NewTracker(obj.handle) end)
  H.eq(shell.drag(tv, 0, 0, 0, 1, 1, 3), true, "an empty tracker")
end)

H.case("trackers: made only for a live view; one never handed over is freed", function()
  local tv = newView()
  local _, dead = shell.withTrackView(tv, function() end)
  H.eq(H.count(Tracker.NewTracker(dead)), 0, "no tracker for a cleared handle")
  H.raises("orvlua.orvTrackView expected", Tracker.NewTracker, {})
  local weak = setmetatable({}, { __mode = "k" })
  do
    local t = Tracker.NewTracker(shell.trackViewHandle(tv))
    local f = function() end
    weak[f] = true
    t:BindOrvOperation("DoCursor", f)
    H.eq(shell.trackerHeld(t), true, "held")
    getmetatable(t).__gc(t) -- by hand, then again by the collector
    H.eq(shell.trackerHeld(t), false, "freed")
    t:BindOrvOperation("DoCursor", f) -- does nothing
  end
  gc()
  H.eq(next(weak), nil, "its bound function was released")
end)

H.case("destroying an overlay clears what scripts kept", function()
  local tv = newView()
  local o, obj = newOverlay()
  shell.addOverlay(tv, o)
  shell.setTrackView(o, tv)
  local handle = obj.handle
  local weakObj = setmetatable({ obj }, { __mode = "v" })
  obj = nil
  shell.destroyOverlay(o)
  H.eq(weakObj[1].log[#weakObj[1].log], "view 0", "told it has no view")
  H.eq(H.count(handle:DataArea()), 0, "its handle is cleared")
  o:SetState(1)
  o:BindOrvOperation("DoDoubleClick", 5) -- nothing, not even an argument error
  H.raises("overlay object expected", shell.overlayInfo, o)
  H.eq(shell.doubleClick(tv, 0, 0, 0), false, "gone from the view")
  gc()
  H.eq(weakObj[1], nil, "its Lua object was released")
end)

H.finish()
