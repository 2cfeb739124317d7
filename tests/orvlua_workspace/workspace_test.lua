-- The module "orvWorkspace": registering kinds, creating, toggling and
-- finding tabs, the main top-level window, and a module bound to no
-- workspace.
local H = require "harness"
local probe = require "orvhostprobe"
local host = require "orvworkspacehost"
require "orvhost_prelude"

local function close(node)
  probe.closeTab(node)
  node:release()
  collectgarbage()
end

H.case("without a running application the module does not open", function()
  H.raises("no application", require, "orvlua.orvWorkspace")
  package.loaded["orvlua.orvWorkspace"] = nil -- the failed require's mark
end)

probe.startApp()
local W = require "orvlua.orvWorkspace"

H.case("the library", function()
  H.eq(W, _G.orvWorkspace, "global orvWorkspace")
  for _, f in ipairs { "RegisterTabCreator", "RegisterToolbarCreator", "CreateTab", "ToggleTabState",
    "ToggleToolbarTabState", "TabIsShown", "FindTabByID", "FindFirstTabByType", "GetSupplierFromMainTLW",
    "HasStaticElement", "GetMainTLWBounds", "GetMainTLW" } do
    H.eq(type(W[f]), "function", f)
  end
end)

H.case("registration needs exactly three arguments, then checks them", function()
  local called = false
  W.RegisterTabCreator(17, "key")
  W.RegisterTabCreator("two", function() called = true end)
  W.RegisterTabCreator("four", "key", function() called = true end, "extra")
  W.CreateTab("two")
  W.CreateTab("four")
  H.eq(called, false, "nothing registered")
  H.eq(W.FindFirstTabByType("four"), nil, "no tab")
  H.raises("string expected", W.RegisterTabCreator, {}, "key", function() end)
  H.raises("string expected", W.RegisterToolbarCreator, "t", nil, function() end)
  H.raises("function expected", W.RegisterTabCreator, "t", "key", "f")
end)

H.case("registering a type again replaces its creator and releases the old function", function()
  local made = {}
  local first = function() made[#made + 1] = "first" end
  local weak = setmetatable({ first }, { __mode = "v" })
  W.RegisterTabCreator("twice", "key.twice", first)
  first = nil
  W.RegisterTabCreator("twice", "key.twice", function() made[#made + 1] = "second" end)
  collectgarbage()
  collectgarbage()
  H.eq(next(weak), nil, "the first creation function was released")
  W.CreateTab("twice")
  H.eq(table.concat(made, ","), "second", "the second creator made the tab")
  close(probe.tab(W.FindFirstTabByType("twice"):GetID()))
end)

H.case("create, toggle and ask about tabs by type", function()
  local made = 0
  W.RegisterTabCreator("toggled", "key.toggled", function() made = made + 1 end)
  local shown, exists = W.TabIsShown("toggled")
  H.eq(shown, false, "not shown before")
  H.eq(exists, false, "none before")
  W.CreateTab("toggled")
  shown, exists = W.TabIsShown("toggled")
  H.eq(shown and exists, true, "shown once created")
  W.ToggleTabState("toggled")
  shown, exists = W.TabIsShown("toggled")
  H.eq(shown, false, "hidden")
  H.eq(exists, true, "still there")
  W.CreateTab("toggled")
  H.eq((W.TabIsShown("toggled")), true, "reanimated")
  H.eq(made, 1, "made once")
  W.ToggleToolbarTabState("toggled")
  H.eq((W.TabIsShown("toggled")), false, "toggled as a tool bar")
  H.eq(H.count(W.TabIsShown("toggled", "extra")), 0, "wrong count: nothing")
  H.eq(H.count(W.CreateTab()), 0, "wrong count: nothing")
  close(probe.tab(W.FindFirstTabByType("toggled"):GetID()))
end)

H.case("finding tabs by identifier and by type", function()
  W.RegisterTabCreator("findme", "key.findme", function() end)
  W.CreateTab("findme")
  local byType = W.FindFirstTabByType("findme")
  local id = byType:GetID()
  H.eq(W.FindTabByID(id):GetID(), id, "found by identifier")
  H.eq(W.FindTabByID(id + 100000), nil, "unknown identifier")
  H.eq(W.FindFirstTabByType("nosuchtype"), nil, "unknown type")
  H.raises("number expected", W.FindTabByID, "first")
  close(probe.tab(id))
end)

H.case("the main top-level window", function()
  local b = W.GetMainTLWBounds()
  H.eq(b._type, "RectF32", "made by the script's factory")
  H.eq(b.left, 0, "left")
  H.eq(b.top, 22, "top")
  H.eq(b.width, 1024, "width")
  H.eq(b.height, 746, "height")
  for position = 1, 4 do H.eq(W.HasStaticElement(position), false, "no static element " .. position) end
  H.eq(H.count(W.HasStaticElement(0)), 0, "position 0")
  H.eq(H.count(W.HasStaticElement(5)), 0, "position 5")
  H.raises("number expected", W.HasStaticElement, "left")
  local supplier = W.GetSupplierFromMainTLW()
  H.eq(getmetatable(supplier), debug.getregistry()["orvlua.drawbot.orvSupplierInterface"], "a supplier object")
  local window = W.GetMainTLW()
  H.eq(type(window), "userdata", "a control object")
end)

H.case("the creation function gets a handle whose direct pointer goes afterwards", function()
  local kept
  W.RegisterTabCreator("creation", "key.creation", function(h)
    kept = h
    H.eq(h:canBindOrvOperations(), true, "a Lua-backed panel during the call")
  end)
  W.CreateTab("creation")
  H.eq(kept:canBindOrvOperations(), true, "found through the workspace afterwards")
  local node = probe.tab(kept:GetID())
  probe.closeTab(node) -- the node handle keeps the object alive, out of the workspace
  H.eq(kept:canBindOrvOperations(), false, "a closed panel is not found")
  node:release()
  collectgarbage()
end)

H.case("a failing creation function still yields a panel, unbound", function()
  W.RegisterTabCreator("failing", "key.failing", function(h)
    h:bindOrvOperation("uiMouseEvent", function() end)
    error("boom")
  end)
  W.CreateTab("failing")
  local h = W.FindFirstTabByType("failing")
  H.truthy(h ~= nil, "the panel is in the workspace")
  local node = probe.tab(h:GetID())
  H.eq(node:mouse { action = 0, x = 1, y = 1 }, true, "what was bound before the error stays")
  close(node)
  W.RegisterTabCreator("failing2", "key.failing2", function() error("at once") end)
  W.CreateTab("failing2")
  node = probe.tab(W.FindFirstTabByType("failing2"):GetID())
  H.eq(node:mouse { action = 0, x = 1, y = 1 }, false, "nothing bound")
  close(node)
end)

H.case("node objects made and collected during creation do not take the panel with them", function()
  local live = probe.liveNodes()
  local objects = 0
  W.RegisterTabCreator("nodes", "key.nodes", function(h)
    for _ = 1, 3 do
      if h:GetAsNode() then objects = objects + 1 end
      collectgarbage()
    end
  end)
  W.CreateTab("nodes")
  H.eq(objects, 3, "a node object each time")
  local h = W.FindFirstTabByType("nodes")
  H.eq(probe.liveNodes(), live + 1, "the panel lives")
  local node = probe.tab(h:GetID())
  H.eq(node:refCount(), 1, "held by the workspace only")
  close(node)
  H.eq(probe.liveNodes(), live, "and dies with its close")
end)

H.case("a module bound to no workspace answers nothing", function()
  local N = host.openWorkspace(false)
  H.eq(N, W, "the same library table, rebound")
  local called = false
  H.eq(H.count(N.RegisterTabCreator("none", "key", function() called = true end)), 0, "register")
  H.eq(H.count(N.CreateTab("none")), 0, "create")
  H.eq(H.count(N.TabIsShown("none")), 0, "shown")
  H.eq(H.count(N.FindTabByID(1)), 0, "find by identifier")
  H.eq(H.count(N.FindFirstTabByType("none")), 0, "find by type")
  H.eq(H.count(N.GetMainTLW()), 0, "window")
  H.eq(H.count(N.GetMainTLWBounds()), 0, "bounds")
  H.eq(H.count(N.GetSupplierFromMainTLW()), 0, "supplier")
  H.eq(H.count(N.HasStaticElement(1)), 0, "static element")
  H.eq(called, false, "nothing created")
  host.openWorkspace(true)
  H.eq(H.count(W.TabIsShown("none")), 2, "bound again")
end)

H.case("tab identifiers and static positions no host type holds find nothing", function()
  local hostile = { -2 ^ 63, 2 ^ 63 - 1, 2 ^ 31, 2 ^ 32 + 5, -1e300, 1e300, math.huge, -math.huge, 0 / 0 }
  for _, v in ipairs(hostile) do
    H.eq(H.count(W.FindTabByID(v)), 0, "FindTabByID " .. tostring(v))
    H.eq(H.count(W.HasStaticElement(v)), 0, "HasStaticElement " .. tostring(v))
  end
  H.eq(W.HasStaticElement(4.9), false, "position 4.9 is position 4")
end)

H.finish()
