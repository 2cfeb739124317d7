-- The controls library through the interpreter's own require: the wrapper
-- class each constructor's control arrives as, the wrapper marker and its
-- errors, collection of wrappers and their nodes, and node timers fired by
-- the stand-in host's clock.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"

local controls = require "orvlua.orvcontrols"
local registry = debug.getregistry()

local function className(w)
  for _, name in ipairs {
    "orvStaticText", "orvLuaPopupWindow", "orvOS_Window", "orvHotTextNumber", "orvKnob", "orvUI_ScrollBar",
    "orvUI_Slider", "orvUI_Popup", "Orv.MultiColumnTree", "orvCheckbox", "orvRadioButton", "orvRadioGroup",
    "orvSearchBox", "orvUI_StaticImage", "orvEditText", "orvUI_PictureButton", "orvUI_TextButton", "orvButton",
    "orvScrollView", "orvInteractiveControlView", "orvControlView", "orvSplitterView", "orvOverlaySubView",
    "orvDivider", "orvSubView", "orvUINode" } do
    if getmetatable(w) == registry[name] then return name end
  end
  return "none"
end

local function collect()
  collectgarbage("collect")
  collectgarbage("collect")
end

H.case("each constructor's control arrives as the wrapper of its most specific class", function()
  local cases = {
    { "NewCheckbox", "orvCheckbox" },
    { "NewRadioButton", "orvRadioButton" },
    { "NewPictureButton", "orvUI_PictureButton" },
    { "NewSearchBox", "orvSearchBox" },
    { "NewMultiColumnTree", "Orv.MultiColumnTree" },
    { "NewHotTextNumber", "orvHotTextNumber" },
    { "NewKnob", "orvKnob" },
    { "NewStaticText", "orvStaticText" },
    { "NewTextButton", "orvUI_TextButton" },
    { "NewSubView", "orvSubView" },
    { "NewOverlaySubView", "orvOverlaySubView" },
    { "NewPopupViewContainer", "orvSubView" },
    { "NewScrollView", "orvScrollView" },
    { "NewPopup", "orvUI_Popup" },
    { "NewSplitterView", "orvSplitterView" },
    { "NewTextEdit", "orvEditText" },
    { "NewDivider", "orvDivider" },
  }
  for _, c in ipairs(cases) do
    collect()
    local before = probe.liveNodes()
    local w = controls[c[1]]()
    H.eq(type(w), "userdata", c[1])
    H.eq(className(w), c[2], c[1])
    H.truthy(probe.liveNodes() > before, c[1] .. " made a host node")
    -- Every class carries the node methods through its chain.
    for _, m in ipairs { "Release", "ControlWrapperIdentifier", "UI_InstallTimer", "UI_RemoveTimer" } do
      H.eq(type(w[m]), "function", c[1] .. " has " .. m)
    end
    w = nil
    collect()
    H.eq(probe.liveNodes(), before, c[1] .. " owned by its wrapper alone")
  end
end)

H.case("a second open answers the library table and registers nothing again", function()
  local checkbox = registry.orvCheckbox
  local index = checkbox.__index
  package.loaded["orvlua.orvcontrols"] = nil
  local again = require "orvlua.orvcontrols"
  H.eq(again, controls, "the same table")
  H.eq(again, orvcontrols, "the global")
  H.eq(package.loaded.orvcontrols, controls, "loaded under the library name")
  H.eq(registry.orvCheckbox, checkbox, "the metatable kept")
  H.eq(registry.orvCheckbox.__index, index, "its index kept")
end)

H.case("values that are not control wrappers are refused", function()
  local Release = registry.orvUINode.Release
  local fake = newproxy(true)
  getmetatable(fake).ControlWrapperIdentifier = true -- marker that is no function
  local lookalike = newproxy(true)
  getmetatable(lookalike).ControlWrapperIdentifier = function() end -- marker on a block of no pointer
  local ok, err
  for _, v in ipairs { {}, 42, "text", io.stdout, fake, lookalike, newproxy(false) } do
    H.raises("Bad user data", Release, v)
    H.raises("Bad user data", registry.orvUINode.ControlWrapperIdentifier, v)
  end
  H.raises("Bad user data", Release)
  H.raises("Bad user data", controls.NewScrollView, 0, {})
  H.raises("Bad user data", controls.NewScrollView, 0, nil)
  H.eq(H.count(controls.NewScrollView(0)), 1, "one argument: no content asked for")
end)

H.case("collection, called as a method, frees a wrapper once", function()
  collect()
  local before = probe.liveNodes()
  local w = controls.NewCheckbox()
  local gc = getmetatable(w).__gc
  H.eq(w.__gc, gc, "__gc is found through the index")
  w:__gc()
  H.eq(probe.liveNodes(), before, "the node went with its only wrapper")
  gc(w) -- again: nothing left to free
  H.eq(H.count(w:Release()), 0, "methods of a freed wrapper answer nothing")
  H.eq(H.count(w:UI_InstallTimer(1, function() end)), 0, "no timer on a freed wrapper")
  H.raises("Bad user data", gc, io.stdout)
  w = nil
  collect()
  H.eq(probe.liveNodes(), before, "nothing freed twice")
end)

H.case("collecting wrappers in a loop frees their nodes, and only theirs", function()
  collect()
  local before = probe.liveNodes()
  for round = 1, 3 do
    for i = 1, 300 do
      local w = controls.NewCheckbox()
      if i % 3 == 0 then w:Release() end
    end
    collect()
    H.eq(probe.liveNodes(), before, "round " .. round)
  end
  -- Content views live while their scroll view holds them, whatever became
  -- of their own wrappers.
  local bare = controls.NewScrollView(0)
  local perView = probe.liveNodes() - before -- the view and its scroll bars
  bare = nil
  collect()
  local views = {}
  for i = 1, 50 do
    views[i] = controls.NewScrollView(0, controls.NewSubView())
  end
  collect()
  H.eq(probe.liveNodes(), before + 50 * (perView + 1), "scroll views and their contents")
  for i = 1, 50, 2 do views[i]:Release() end
  collect()
  H.eq(probe.liveNodes(), before + 25 * (perView + 1), "released scroll views took their contents")
  views = nil
  collect()
  H.eq(probe.liveNodes(), before, "all gone")
end)

H.case("timers call their function at each firing until removed", function()
  collect()
  probe.reset()
  local w = controls.NewSubView()
  local calls = 0
  local id = w:UI_InstallTimer(0.5, function() calls = calls + 1 end)
  H.eq(type(id), "number", "identifier")
  H.eq(probe.advanceTime(1.0), 2, "fired twice")
  H.eq(calls, 2, "calls")
  H.eq(H.count(w:UI_RemoveTimer(id)), 0, "no results")
  probe.advanceTime(2.0)
  H.eq(calls, 2, "no call after removal")
  H.raises("bad argument #3", w.UI_InstallTimer, w, 1, nil)
  H.raises("bad argument #3", w.UI_InstallTimer, w, 1, "not a function")
  H.raises("bad argument #2", w.UI_InstallTimer, w, "soon", function() end)
end)

H.case("a timer takes its function from its own argument, whatever follows", function()
  collect()
  probe.reset()
  local w = controls.NewSubView()
  local calls = 0
  w:UI_InstallTimer(1, function() calls = calls + 1 end, nil)
  w:UI_InstallTimer(1, function() calls = calls + 10 end, "extra", 7)
  probe.advanceTime(1)
  H.eq(calls, 11, "both functions ran")
end)

H.case("a failing timer function is swallowed and keeps its timer", function()
  collect()
  probe.reset()
  local w = controls.NewSubView()
  local calls = 0
  w:UI_InstallTimer(1, function() calls = calls + 1; error("timer broke") end)
  local sentinel = "kept"
  H.eq(probe.advanceTime(3), 3, "fired each second")
  H.eq(calls, 3, "still installed after errors")
  H.eq(sentinel, "kept", "the caller's frame is intact")
end)

H.case("a released wrapper installs no timer, and Release twice is harmless", function()
  local w = controls.NewSubView()
  w:Release()
  w:Release()
  H.eq(H.count(w:UI_InstallTimer(1, function() end)), 0, "no identifier")
  H.eq(H.count(w:UI_RemoveTimer(1)), 0, "removing does nothing")
end)

H.case("each wrapper calls only the timers it installed", function()
  collect()
  probe.reset()
  local a, b = controls.NewSubView(), controls.NewSubView()
  local hits = {}
  local idA = a:UI_InstallTimer(1, function() hits[#hits + 1] = "a" end)
  b:UI_InstallTimer(1.5, function() hits[#hits + 1] = "b" end)
  probe.advanceTime(1.5)
  H.eq(table.concat(hits, ","), "a,b", "each wrapper calls its own")
  a:UI_RemoveTimer(idA)
  b:UI_RemoveTimer(idA) -- not b's: changes nothing for b
  probe.advanceTime(1.5)
  H.eq(table.concat(hits, ","), "a,b,b", "b goes on")
end)

H.case("a timer may collect its own wrapper", function()
  collect()
  probe.reset()
  local before = probe.liveNodes()
  local holder = controls.NewSubView()
  local calls = 0
  holder:UI_InstallTimer(1, function()
    calls = calls + 1
    holder = nil
    collect()
  end)
  probe.advanceTime(1)
  H.eq(calls, 1, "ran once")
  H.eq(holder, nil, "dropped")
  collect()
  probe.advanceTime(3)
  H.eq(calls, 1, "the hook went with its wrapper")
  H.eq(probe.liveNodes(), before, "and the node with it")
end)

H.case("timers bound inside coroutines run on the main thread, collected or not", function()
  collect()
  probe.reset()
  local keep = {}
  local calls, threads = 0, {}
  local function bind()
    local w = controls.NewSubView()
    keep[#keep + 1] = w
    w:UI_InstallTimer(1, function()
      calls = calls + 1
      threads[#threads + 1] = tostring(coroutine.running())
    end)
    coroutine.yield()
  end
  local suspended = coroutine.create(bind)
  assert(coroutine.resume(suspended))
  local collected = coroutine.create(bind)
  assert(coroutine.resume(collected))
  collected = nil
  collect()
  probe.advanceTime(1)
  H.eq(calls, 2, "both fired")
  H.eq(table.concat(threads, ","), "nil,nil", "called on the main thread, not in their coroutines")
  H.eq(coroutine.status(suspended), "suspended", "the live coroutine left as it was")
  probe.advanceTime(1)
  H.eq(calls, 4, "fired again")
  -- Fired while a coroutine runs.
  local inside = coroutine.wrap(function() return probe.advanceTime(1) end)
  H.eq(inside(), 2, "fired from within a coroutine")
  H.eq(calls, 6, "six calls")
  H.eq(threads[6], "nil", "still on the main thread")
end)

H.case("constructors that take arguments check them", function()
  H.raises("bad argument #1", controls.NewTextEdit, "wide")
  H.raises("bad argument #2", controls.NewTextEdit, 0, {})
  H.raises("bad argument #1", controls.NewScrollView, {})
  H.raises("bad argument #1", controls.NewPictureButton, {})
  H.raises("bad argument #1", controls.NewPopupWindow)
  H.raises("bad argument #1", controls.NewPopupWindow, newproxy(true))
  H.eq(className(controls.NewPictureButton("tool")), "orvUI_PictureButton", "named picture button")
  H.eq(className(controls.NewSearchBox(false, true)), "orvSearchBox", "search box with history")
  H.eq(className(controls.NewTextEdit(3, 2)), "orvEditText", "text edit with flags")
end)

H.finish()
