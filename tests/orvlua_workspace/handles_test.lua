-- Tab-panel handles ("orvlua.orvTabPanel"): the module, argument checks,
-- panels that are not Lua-backed, and handles that a script keeps after
-- their panel is gone.
local H = require "harness"
local probe = require "orvhostprobe"
local host = require "orvworkspacehost"
require "orvhost_prelude"

probe.startApp()
local W = require "orvlua.orvWorkspace"
local TP = require "orvlua.orvTabPanel"

local names = { "uiDraw", "uiSizeChanged", "uiMouseEvent", "cmdEnablement", "cmdHandler", "tabDestroyed",
  "orientationChanged" }

local function close(node)
  probe.closeTab(node)
  node:release()
  collectgarbage()
end

-- Every method of a handle whose panel is gone: nothing, false or no effect.
local function expectGone(h, id, what)
  H.eq(h:GetID(), id, what .. ": identifier kept")
  H.eq(h:GetName(), nil, what .. ": no name")
  H.eq(h:canBindOrvOperations(), false, what .. ": cannot bind")
  H.eq(h:bindOrvOperation("uiDraw", function() end), false, what .. ": binding refused")
  H.eq(h:installTimer(1, function() end), nil, what .. ": no timer")
  H.eq(h:GetAsNode(), nil, what .. ": no node")
  H.eq(h:GetAsToolbar(), nil, what .. ": no tool bar")
  H.eq(tostring(h):match("0x%x+"), nil, what .. ": text form names no panel: " .. tostring(h))
  h:removeTimer(1)
  h:allowClose(false)
  h:allowTabless(true)
  h:addSnapSize { x = 1, y = 2 }
  h:clearSnapSizes()
  h:uiInvalidate()
end

H.case("the module publishes the metatable and the operation names", function()
  H.eq(TP, _G.orvTabPanel, "global orvTabPanel")
  for _, n in ipairs(names) do H.eq(TP[n], n, n) end
  local mt = debug.getregistry()["orvlua.orvTabPanel"]
  H.eq(type(mt), "table", "metatable registered")
  H.eq(mt.__index, mt, "__index is the metatable")
  H.eq(package.loaded["orvlua.orvTabPanel"], TP, "loaded")
end)

H.case("handle basics: identifier, name, text form, node, invalidation", function()
  probe.localize("key.basic", "Basic Panel")
  W.RegisterTabCreator("basic", "key.basic", function() end)
  W.CreateTab("basic")
  local h = W.FindFirstTabByType("basic")
  local node = probe.tab(h:GetID())
  local id, kind, name = node:tabInfo()
  H.eq(h:GetID(), id, "identifier")
  H.eq(kind, "basic", "type name")
  H.eq(h:GetName(), "Basic Panel", "display name from the localizer")
  H.eq(name, "Basic Panel", "the panel's name")
  H.truthy(tostring(h):match("^orvTabPanel%(0x%x+%)$"), "text form " .. tostring(h))
  local n = h:GetAsNode()
  H.eq(type(n), "userdata", "a control object of the panel")
  H.truthy(getmetatable(n) ~= getmetatable(h), "a control object, not a handle")
  n = nil
  collectgarbage()
  node:clearLog()
  h:uiInvalidate()
  H.truthy(table.concat(node:log(), ";"):find("UI_Invalidate", 1, true), "invalidated")
  close(node)
end)

H.case("argument checks", function()
  W.RegisterTabCreator("args", "key.args", function() end)
  W.CreateTab("args")
  local h = W.FindFirstTabByType("args")
  H.eq(h:bindOrvOperation("noSuchOp", 17), false, "unknown name: false, third argument unchecked")
  H.eq(h:bindOrvOperation("uidraw"), false, "names are case-sensitive")
  H.raises("function expected", h.bindOrvOperation, h, "uiDraw", 17)
  H.raises("string expected", h.bindOrvOperation, h, nil, function() end)
  H.raises("number expected", h.installTimer, h, "soon", function() end)
  H.raises("function expected", h.installTimer, h, 1, "f")
  H.raises("number expected", h.removeTimer, h, "one")
  H.raises("orvlua.orvTabPanel expected", h.GetID, {})
  H.raises("orvlua.orvTabPanel expected", h.GetName, nil)
  local node = probe.tab(h:GetID())
  close(node)
end)

H.case("a panel that is not Lua-backed: found, named, but nothing binds", function()
  host.registerPlainKind("plain")
  W.CreateTab("plain")
  local h = W.FindFirstTabByType("plain")
  H.truthy(h ~= nil, "found")
  H.eq(h:GetName(), "Plain", "named")
  H.eq(h:canBindOrvOperations(), false, "cannot bind")
  H.eq(h:bindOrvOperation("uiDraw", function() end), false, "binding refused")
  H.eq(h:installTimer(1, function() end), nil, "installTimer returns nothing")
  H.eq(h:GetAsToolbar(), nil, "no tool bar")
  local node = probe.tab(h:GetID())
  h:addSnapSize { x = 5, y = 5 }
  H.eq(#node:snapSizes(), 0, "no snap size kept")
  close(node)
end)

H.case("a refused binding keeps no reference", function()
  host.registerPlainKind("plain2")
  W.CreateTab("plain2")
  local h = W.FindFirstTabByType("plain2")
  local f = function() end
  local weak = setmetatable({ f }, { __mode = "v" })
  h:bindOrvOperation("uiDraw", f)
  h:installTimer(1, f)
  f = nil
  collectgarbage()
  collectgarbage()
  H.eq(next(weak), nil, "refused functions released")
  close(probe.tab(h:GetID()))
end)

H.case("handles collected by hand go on by identifier and give no result once their panel is destroyed", function()
  local kept = {}
  probe.localize("key.bygc", "By GC")
  W.RegisterToolbarCreator("bygc", "key.bygc", function(h)
    kept.creation = h
    kept.bar = h:GetAsToolbar()
    kept.bar:AddTool(1, "One", "one")
    kept.bar:RegisterToolChangedCallback(function(id, handle) kept.changed = handle end)
    h:bindOrvOperation("tabDestroyed", function(handle)
      getmetatable(handle).__gc(handle) -- lent with its direct pointer
      kept.destroyed = handle
    end)
  end)
  W.CreateTab("bygc")
  local id = kept.creation:GetID()
  kept.bar:SetActiveToolID(1)
  kept.fromChanged = kept.changed:GetAsToolbar()
  for _, what in ipairs { "creation", "changed", "bar", "fromChanged" } do
    local h = kept[what]
    getmetatable(h).__gc(h)
    getmetatable(h).__gc(h) -- twice changes nothing
  end
  H.eq(kept.changed:GetName(), "By GC", "a collected handle answers by identifier while its panel lives")
  H.eq(kept.bar:GetActiveToolID(), 1, "so does a collected tool-bar handle")
  H.eq(kept.bar:AddSeparator(), true, "and acts on its tool bar")
  H.truthy(kept.changed:GetAsToolbar() ~= nil, "a tool bar is still reached through the tools tab")
  close(probe.tab(id))
  H.truthy(kept.destroyed ~= nil, "tabDestroyed got a handle")
  for _, what in ipairs { "creation", "changed", "destroyed" } do expectGone(kept[what], id, what) end
  for _, what in ipairs { "bar", "fromChanged" } do
    local bar = kept[what]
    H.eq(bar:GetActiveToolID(), nil, what .. ": no active tool")
    H.eq(bar:AddSeparator(), nil, what .. ": no separator")
    H.eq(H.count(bar:SetAllToolsEnabled(false)), 0, what .. ": nothing enabled")
  end
end)

H.case("handles a script kept give no result once their panel is destroyed", function()
  local kept = {}
  probe.localize("key.keep", "Kept")
  W.RegisterToolbarCreator("keep", "key.keep", function(h)
    kept.creation = h
    kept.bar = h:GetAsToolbar()
    kept.bar:AddTool(1, "One", "one")
    kept.bar:RegisterToolChangedCallback(function(id, handle) kept.changed = handle end)
    h:bindOrvOperation("tabDestroyed", function(handle) kept.destroyed = handle end)
  end)
  W.CreateTab("keep")
  kept.found = W.FindFirstTabByType("keep")
  local id = kept.found:GetID()
  kept.bar:SetActiveToolID(1) -- the tool-changed function gets its handle
  kept.fromChanged = kept.changed:GetAsToolbar()
  H.truthy(kept.changed ~= nil and kept.fromChanged ~= nil, "handles from the tool-changed call")
  H.eq(kept.creation:GetName(), "Kept", "alive: creation handle")
  H.eq(kept.changed:GetName(), "Kept", "alive: tool-changed handle")
  H.eq(kept.bar:GetActiveToolID(), 1, "alive: tool bar")
  close(probe.tab(id))
  H.truthy(kept.destroyed ~= nil, "tabDestroyed got a handle")
  for _, what in ipairs { "creation", "found", "changed", "destroyed" } do expectGone(kept[what], id, what) end
  for _, what in ipairs { "bar", "fromChanged" } do
    local bar = kept[what]
    H.eq(bar:GetActiveToolID(), nil, what .. ": no active tool")
    H.eq(bar:AddSeparator(), nil, what .. ": no separator")
    bar:AddTool(2, "Two", "two")
    bar:SetActiveToolID(1)
    bar:EnableTool(1)
    bar:SetAllToolsEnabled(false)
    bar:RegisterToolChangedCallback(function() end)
  end
  kept = nil
  collectgarbage()
end)

H.case("a handle from FindTabByID of a closed panel keeps its identifier only", function()
  W.RegisterTabCreator("closing", "key.closing", function() end)
  W.CreateTab("closing")
  local h = W.FindFirstTabByType("closing")
  local id = h:GetID()
  local again = W.FindTabByID(id)
  H.eq(again:GetID(), id, "same identifier")
  close(probe.tab(id))
  expectGone(again, id, "FindTabByID")
  expectGone(h, id, "FindFirstTabByType")
end)

H.finish()
