-- A wrapper collected while the host is calling its hook: timers fired again
-- inside that call (a nested event loop, here the stand-in's clock) reach
-- nothing of the wrapper. Run in the sanitizer build as well, where a call
-- into a freed wrapper stops the interpreter.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"

local controls = require "orvlua.orvcontrols"

local function collect()
  collectgarbage("collect")
  collectgarbage("collect")
end

-- The wrapper's only holder is dropped inside its own timer call, by drop(),
-- which gets the holder table; time then goes on inside the call and after.
local function collectedInItsTimer(make, drop)
  collect()
  probe.reset()
  local before = probe.liveNodes()
  local holder = { w = make() }
  local calls = 0
  holder.w:UI_InstallTimer(0.01, function()
    calls = calls + 1
    if calls > 1 then return end
    drop(holder)
    collect()
    probe.advanceTime(0.05)
  end)
  probe.advanceTime(0.05)
  H.eq(calls, 1, "no call once the wrapper is collected, nested or later")
  H.eq(holder.w, nil, "dropped")
  probe.advanceTime(0.05)
  H.eq(calls, 1, "none later either")
  collect()
  H.eq(probe.liveNodes(), before, "the node went with the firing")
end

local rows = {
  { "a sub-view collected by the collector", controls.NewSubView, function(h) h.w = nil end },
  { "a sub-view freed by its own __gc", controls.NewSubView, function(h) h.w:__gc(); h.w = nil end },
  { "a checkbox collected by the collector", controls.NewCheckbox, function(h) h.w = nil end },
  { "an overlay sub-view freed by its own __gc", controls.NewOverlaySubView, function(h) h.w:__gc(); h.w = nil end },
}
for _, row in ipairs(rows) do
  H.case("timers fired inside a timer call that collects its wrapper: " .. row[1], function()
    collectedInItsTimer(row[2], row[3])
  end)
end

H.case("a wrapper freed by __gc during another host call on it calls no timer", function()
  collect()
  probe.reset()
  local w = controls.NewSubView()
  local ticks, sized = 0, 0
  w:UI_InstallTimer(0.01, function() ticks = ticks + 1 end)
  w:BindOrvOperation("uiSizeChanged", function()
    sized = sized + 1
    w:__gc() -- the method below is still running: the wrapper is only marked
    probe.advanceTime(0.05)
  end)
  w:UI_SetLocalRectF { left = 0, top = 0, width = 30, height = 20 }
  H.eq(sized, 1, "the size change reached Lua")
  H.eq(ticks, 0, "no timer call through a collected wrapper")
  probe.advanceTime(0.05)
  H.eq(ticks, 0, "nor later")
  H.eq(H.count(w:UI_IsShown()), 0, "the userdata holds no wrapper")
end)

H.case("a wrapper of the same node that lives on keeps its own timers", function()
  collect()
  probe.reset()
  local parent = controls.NewSubView()
  local holder = { w = controls.NewSubView() }
  parent:ChildPushBack(holder.w)
  local other = parent:ChildGet(1) -- a second wrapper of the same node
  local mine, theirs, inside = 0, 0, 0
  other:UI_InstallTimer(0.01, function() theirs = theirs + 1 end)
  holder.w:UI_InstallTimer(0.01, function()
    mine = mine + 1
    if mine > 1 then return end
    holder.w = nil
    collect()
    local seen = theirs
    probe.advanceTime(0.05)
    inside = theirs - seen
  end)
  probe.advanceTime(0.05)
  H.eq(mine, 1, "the collected wrapper's timer called once")
  H.truthy(inside > 0, "the live wrapper's timer fired inside that call")
  local seen = theirs
  probe.advanceTime(0.05)
  H.truthy(theirs > seen, "and goes on")
end)

H.finish()
