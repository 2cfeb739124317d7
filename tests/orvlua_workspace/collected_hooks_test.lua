-- A Lua-backed panel closed and let go inside its own timer or tool-changed
-- call, with the host firing timers and tool changes again inside that call
-- (a nested event loop): nothing reaches a panel that is gone. Run in the
-- sanitizer build as well, where a call into a freed panel stops the
-- interpreter.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"

probe.startApp()
local W = require "orvlua.orvWorkspace"
require "orvlua.orvTabPanel"
require "orvlua.orvToolBar"
require "orvlua.orvcontrols"

local function collect()
  collectgarbage("collect")
  collectgarbage("collect")
end

-- A new panel of a new kind (a tool bar when register is
-- W.RegisterToolbarCreator); fill(handle) runs in the creation function.
-- Answers the panel's host node, its identifier and what its tabDestroyed saw.
local kinds = 0
local function open(register, fill)
  kinds = kinds + 1
  local kind = "hooked" .. kinds
  local destroyed = { count = 0 }
  register(kind, "key." .. kind, function(h)
    h:bindOrvOperation("tabDestroyed", function() destroyed.count = destroyed.count + 1 end)
    fill(h)
  end)
  W.CreateTab(kind)
  local id = W.FindFirstTabByType(kind):GetID()
  return probe.tab(id), id, destroyed
end

for _, row in ipairs {
  { "a plain panel", W.RegisterTabCreator },
  { "a tool bar", W.RegisterToolbarCreator },
} do
  H.case(row[1] .. " closed and let go inside its own timer call", function()
    local calls = 0
    local holder = {}
    local id, destroyed
    holder.node, id, destroyed = open(row[2], function(h)
      h:installTimer(0.01, function()
        calls = calls + 1
        if calls > 1 then return end
        probe.closeTab(holder.node)
        holder.node:release()
        holder.node = nil
        collect()
        probe.advanceTime(0.05)
      end)
    end)
    probe.advanceTime(0.05)
    -- Closed, the panel lives until the host lets go after the firing: its
    -- timers fired inside the call still reach it.
    H.truthy(calls > 1, "the timer ran, and again inside its call")
    H.eq(holder.node, nil, "dropped")
    H.eq(destroyed.count, 1, "the panel was destroyed once, after the firing")
    H.eq(W.FindTabByID(id), nil, "gone from the workspace")
    local seen = calls
    probe.advanceTime(0.05)
    H.eq(calls, seen, "no call once the panel is gone")
  end)
end

H.case("a wrapper of a panel's node collected inside its own timer call, the panel closed there too", function()
  local holder = {}
  local id, destroyed
  holder.node, id, destroyed = open(W.RegisterTabCreator, function(h) holder.handle = h end)
  holder.w = holder.handle:GetAsNode()
  H.truthy(holder.w ~= nil, "a wrapper of the panel")
  local calls = 0
  holder.w:UI_InstallTimer(0.01, function()
    calls = calls + 1
    if calls > 1 then return end
    probe.closeTab(holder.node)
    holder.node:release()
    holder.node, holder.w = nil, nil
    collect()
    probe.advanceTime(0.05)
  end)
  probe.advanceTime(0.05)
  H.eq(calls, 1, "no call once the wrapper is collected")
  H.eq(destroyed.count, 1, "the panel was destroyed once, after the firing")
  H.eq(W.FindTabByID(id), nil, "gone from the workspace")
  probe.advanceTime(0.05)
  H.eq(calls, 1, "none later either")
end)

H.case("a tool bar closed and let go inside its own tool-changed call", function()
  local holder, bar = {}, nil
  local changes = {}
  local id, destroyed
  holder.node, id, destroyed = open(W.RegisterToolbarCreator, function(h)
    bar = h:GetAsToolbar()
    bar:AddTool(1, "One", "one")
    bar:AddTool(2, "Two", "two")
    bar:RegisterToolChangedCallback(function(tool)
      changes[#changes + 1] = tool
      if #changes > 1 then return end
      probe.closeTab(holder.node)
      holder.node:release()
      holder.node = nil
      collect()
      bar:SetActiveToolID(1) -- a second change, inside the first
      probe.advanceTime(0.05)
    end)
  end)
  holder.node:click(40, 10) -- tool 2
  H.eq(holder.node, nil, "dropped")
  H.eq(destroyed.count, 1, "the panel was destroyed once, after the call")
  H.eq(W.FindTabByID(id), nil, "gone from the workspace")
  H.eq(table.concat(changes, ","), "2,1", "the click, then the change made inside its call")
  H.eq(bar:GetActiveToolID(), nil, "the tool-bar handle reaches nothing")
  bar:SetActiveToolID(2)
  H.eq(#changes, 2, "no change reported once the panel is gone")
end)

H.finish()
