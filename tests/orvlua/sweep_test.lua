-- Every kind of object orvlua hands to scripts, driven as a careless or
-- hostile script would: every method of its metatable called with a table of
-- argument lists, with callbacks that collect garbage and call the object's
-- own "__gc" while the library is inside a call; then "__gc" called by hand
-- (twice) and every method again; then the host's object destroyed and every
-- method again; garbage collected at pseudo-random points throughout.
--
-- Passes when nothing crashes (the sanitizer build reports any freed memory
-- read) and every method of an inert object answers nothing (or false) or
-- raises a Lua error.
local H = require "harness"
local probe = require "orvhostprobe"
local draw = require "orvdrawhost"
local shell = require "orvshellhost"
require "orvhost_prelude"

local controls = require "orvlua.orvcontrols"
local PropList = require "orvlua.proplist"
local PathInterface = require "orvlua.drawbot.orvPathInterface"
local PenInterface = require "orvlua.drawbot.PenInterface"
local Shader = require "orvlua.drawbot.ShaderInterface"
local MonitorInfo = require "orvlua.orvMonitorInfo"
local OSMenu = require "orvlua.OSMenu"
local OSSendData = require "orvlua.datatransfer.OSSendData"
local OSReceiveData = require "orvlua.datatransfer.OSReceiveData"
local InputCapture = require "orvlua.InputCapture"
local res = require "orvlua.orvUIResources"
require "orvluaTrackView"
require "orvluaTrackviewOverlay"
shell.initLua("Tracker")

-- A fixed sequence, so that a failure repeats.
local seed = 12345
local function random(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed % n
end
local function maybeCollect()
  local r = random(7)
  if r == 0 then collectgarbage("collect") elseif r == 1 then collectgarbage("step", 1) end
end

-- The object under test, for the hostile callbacks.
local current
local function hostile()
  collectgarbage("collect")
  local o = current
  if o then pcall(getmetatable(o).__gc, o) end
  return true
end
local function quiet() return true end

local point = { x = 3, y = 4 }
local rect = { left = 1, top = 2, width = 30, height = 20 }
local colour = { red = 1, green = 0, blue = 0, alpha = 1 }
local everything = { x = 1, y = 2, left = 0, top = 0, width = 5, height = 5, red = 1, green = 0, blue = 0, alpha = 1,
  action = 0, button = 0, clickCount = 1, modKey = 0, mouseWheelDelta = 0, mouseWheelAxis = 0 }

-- Argument lists after self; "other" stands for a second live object of the
-- same kind, "self" for the object itself.
local argumentLists = {
  {}, { 1 }, { 0, 0 }, { 1, 2, 3, 4 }, { -1 }, { 1e9 }, { "x" }, { "x", "y" }, { true }, { false }, { everything },
  { point, point, point }, { rect, colour }, { "text", 1, 2, colour, 1, 12 }, { hostile }, { "uiDraw", hostile },
  { "uiMouseEvent", hostile }, { 0.01, hostile }, { 1, hostile }, { "self" }, { "other" }, { "x", "self" },
  { 1, "x", "y" }, { { 1, 2, 3 } }, { 1, 2, 3, hostile },
}

local function expand(list, self, other)
  local out = {}
  for i = 1, #list do
    local v = list[i]
    if v == "self" then v = self elseif v == "other" then v = other end
    out[i] = v
  end
  return out, #list
end

-- Names of the functions in the object's metatable, sorted so that the run
-- is the same each time; "__gc" left out (called on purpose below).
local function methodNames(o)
  local names = {}
  for k, v in pairs(getmetatable(o)) do
    if type(k) == "string" and type(v) == "function" and k ~= "__gc" then names[#names + 1] = k end
  end
  table.sort(names)
  return names
end

-- Results of an inert object: nothing, or false.
local function inert(n, ...)
  for i = 1, n do
    if select(i, ...) ~= false then return false end
  end
  return true
end

-- Calls every method with every argument list. With `dead`, every call that
-- returns must answer nothing or false, except the names in `answers`.
local function sweepMethods(what, o, other, dead, answers, skip)
  current = o
  for _, name in ipairs(methodNames(o)) do
    if not (skip and skip[name]) then
      local m = getmetatable(o)[name]
      for _, list in ipairs(argumentLists) do
        local args, n = expand(list, o, other)
        local results = { pcall(m, o, unpack(args, 1, n)) }
        if dead and results[1] and name ~= "__tostring" and not (answers and answers[name]) then
          H.truthy(inert(#results - 1, unpack(results, 2, #results)),
            what .. ":" .. name .. " of an inert object answered " .. tostring(results[2]))
        end
        maybeCollect()
      end
    end
  end
  current = nil
end

-- One kind: make() gives a fresh object (and its other, a second one);
-- destroy(o), when given, has the host destroy what o stands for.
local function sweep(kind)
  H.case("sweep: " .. kind.name, function()
    local o, other = kind.make()
    H.eq(type(o), "userdata", kind.name .. " made")
    H.eq(getmetatable(o).__index, getmetatable(o), kind.name .. ": the metatable indexes itself")
    if kind.drive then kind.drive(o) end
    sweepMethods(kind.name .. " (live)", o, other, false, nil, kind.skip)
    if kind.drive then kind.drive(o) end
    o, other = nil, nil
    collectgarbage("collect")

    o, other = kind.make()
    local gc = getmetatable(o).__gc
    if gc then
      o:__gc()
      gc(o)
      sweepMethods(kind.name .. " (after __gc)", o, other, not kind.answersAfterGc, kind.answers, kind.skip)
      if kind.drive then kind.drive(o) end
      H.raises("", gc, io.stdout)
    end
    o, other = nil, nil
    collectgarbage("collect")

    if kind.destroy then
      o, other = kind.make()
      kind.destroy(o)
      collectgarbage("collect")
      sweepMethods(kind.name .. " (host object gone)", o, other, not kind.answersAfterDestroy, kind.answers, kind.skip)
      if gc then
        gc(o)
        sweepMethods(kind.name .. " (gone, then __gc)", o, other, true, kind.answers, kind.skip)
      end
      o, other = nil, nil
    end
    collectgarbage("collect")
    collectgarbage("collect")
  end)
end

-- ---- controls ----

local serial = 0
local function identified(w)
  serial = serial + 1
  local id = "sweep" .. serial
  w:UI_SetNodeID(id)
  return w, probe.node(id)
end

-- Fires what the host would: timers, a draw, clicks, a key; bound hostile
-- callbacks then collect the wrapper in the middle of the host's call.
local function driveNode(w)
  probe.advanceTime(0.5)
  local n = w.UI_GetNodeID and select("#", w:UI_GetNodeID()) > 0 and probe.node(w:UI_GetNodeID())
  if n then
    pcall(n.draw, n, 40, 30)
    pcall(n.mouse, n, { action = 0, x = 2, y = 2 })
    pcall(n.mouse, n, { action = 1, x = 2, y = 2 })
  end
  probe.advanceTime(0.5)
end

local constructors = { "NewCheckbox", "NewRadioButton", "NewPictureButton", "NewSearchBox", "NewMultiColumnTree",
  "NewHotTextNumber", "NewKnob", "NewStaticText", "NewTextButton", "NewSubView", "NewOverlaySubView",
  "NewPopupViewContainer", "NewScrollView", "NewPopup", "NewSplitterView", "NewTextEdit", "NewDivider" }
-- Methods that would open a modal loop or end the process are left to their
-- own tests.
local modal = { RunModal = true, UI_DoPopupMenu = true }

for _, ctor in ipairs(constructors) do
  sweep {
    name = ctor,
    make = function()
      local w = identified(controls[ctor]())
      local sibling = controls[ctor]()
      return w, sibling
    end,
    drive = driveNode,
    -- The host removes the node from every parent; the wrapper still holds
    -- it, so it still answers: nothing to check beyond safety.
    destroy = function(w)
      local parent = controls.NewSubView()
      parent:ChildPushBack(w)
      parent:DeleteChildren()
      parent:__gc()
    end,
    answersAfterDestroy = true,
    answers = { BindOrvOperation = true },
    skip = modal,
  }
end

-- Tree rows: the tree owns them; the host destroys them with the tree.
local rowsTree
sweep {
  name = "tree row",
  make = function()
    local tree = controls.NewMultiColumnTree()
    local row = tree:CreateAndInsertRow(nil, nil, false, "row")
    local other = tree:CreateAndInsertRow(row, nil, false, "child")
    rowsTree = tree
    return row, other
  end,
  destroy = function()
    rowsTree:RemoveAllRows(true)
    rowsTree:__gc()
    rowsTree = nil
  end,
  answersAfterDestroy = true,
}

-- ---- core objects ----

sweep {
  name = "PropList",
  make = function() return PropList.NewPropList(), PropList.NewPropList() end,
}

local parentList
sweep {
  name = "sub-list of a PropList",
  make = function()
    parentList = PropList.NewPropList()
    return parentList:NewSubList("a"), parentList:NewSubList("b")
  end,
  destroy = function()
    parentList:__gc()
    parentList = nil
  end,
  -- A lent list is the parent's to free: its __gc only lets go of it.
}

sweep {
  name = "monitor information",
  make = function() return MonitorInfo.NewMonitorInfo(), MonitorInfo.NewMonitorInfo() end,
}

sweep {
  name = "OS menu",
  make = function() return OSMenu.CreateOSMenu(), OSMenu.CreateOSMenu() end,
  skip = modal,
}

sweep {
  name = "send data",
  make = function() return OSSendData.NewSendData(), OSSendData.NewClipboardSendData() end,
  skip = { DoDragAndDrop = true },
}

sweep {
  name = "receive data",
  make = function() return OSReceiveData.NewClipboardReceiveData(), OSReceiveData.NewClipboardReceiveData() end,
}

sweep {
  name = "input capture",
  make = function()
    local event = orvlua_CreateNewORVUIMouseEvent(0, 0, 1, 0, 0, 0, 0, 0)
    return InputCapture.newInputCapture(controls.NewCheckbox(), event),
        InputCapture.newInputCapture(controls.NewKnob(), event)
  end,
}

sweep {
  name = "UI resources",
  make = function() return res.getResources(res.orvui_resources), res.getResources(res.ulm_resources) end,
  answersAfterGc = true, -- resources objects own nothing: their __gc does nothing
}

-- ---- drawing: objects made in a draw callback; the drawing object and its
-- surface die when the callback returns ----

local function inDraw(make)
  local made, other
  local c = draw.newCanvas(20, 20)
  local ok, err = c:draw(function(db) made, other = make(db) end)
  H.truthy(ok, tostring(err))
  return made, other
end

local drawingKinds = {
  { "drawing object", function(db) return db, db end, true },
  { "surface", function(db) return db:GetSurface(), db:GetSurface() end, true },
  { "supplier", function(db) return db:GetSupplier(), db:GetSupplier() end, true },
  { "path", function(db) return PathInterface.newPath(db), PathInterface.newPath(db) end },
  { "pen", function(db) return PenInterface.newPen(db, colour, 1), PenInterface.newPen(db, colour, 2) end },
  { "shader", function(db)
    return Shader.newLinearShader(db, point, point, colour, colour), Shader.newRadialShader(db, point, point, colour, colour)
  end },
  { "image", function() return draw.image(4, 4), draw.image(2, 2) end },
}
for _, k in ipairs(drawingKinds) do
  sweep {
    name = k[1],
    make = function() return inDraw(k[2]) end,
    -- Objects lent by the drawing scope are dead once it ends: the sweeps
    -- above already call them there. Counted ones live on their own.
    answersAfterGc = k[3],
  }
end

-- ---- track views, overlays, trackers ----

local function newOverlay()
  local obj = {}
  function obj:doImageRect(drawbot) hostile() end
  function obj:setTrackView(h) self.handle = h end
  return shell.newOverlay(obj, 0, 0)
end

sweep {
  name = "overlay",
  make = function() return newOverlay(), newOverlay() end,
  destroy = function(o) shell.destroyOverlay(o) end,
}

-- A handle lent while its view lives (the view outlives the test), and one
-- whose lending scope has ended.
sweep {
  name = "track view handle",
  make = function()
    local view = shell.newTrackView(10, 20, 200, 100, 0, 0, 50, 25)
    return shell.trackViewHandle(view), shell.trackViewHandle(view)
  end,
  answersAfterGc = true,
}

sweep {
  name = "track view handle after its scope",
  make = function()
    local view = shell.newTrackView(10, 20, 200, 100, 0, 0, 50, 25)
    local _, h = shell.withTrackView(view, function() hostile() end)
    shell.deleteTrackView(view)
    return h, h
  end,
}

sweep {
  name = "tracker",
  make = function()
    local view = shell.newTrackView(10, 20, 200, 100, 0, 0, 50, 25)
    local h = shell.trackViewHandle(view)
    local Tracker = _G.Tracker
    return Tracker.NewTracker(h), Tracker.NewTracker(h)
  end,
}

-- ---- the application and the workspace ----

probe.startApp()
local App = require "orvlua.ulm.app"
local W = require "orvlua.orvWorkspace"
require "orvlua.orvTabPanel"
require "orvlua.orvToolBar"

sweep {
  name = "application object",
  make = function() return App.GetApp(), App.GetApp() end,
  answersAfterGc = true,
}

local kinds = 0
local function closePanel(id)
  local node = probe.tab(id)
  if node then
    probe.closeTab(node)
    node:release()
  end
end

-- A new panel of a new kind made by register (a creator registration of
-- the workspace module); fill(h, made) runs in its creation function.
local function openTab(register, prefix, fill)
  kinds = kinds + 1
  local kind = prefix .. kinds
  local made = {}
  register(kind, "key." .. kind, function(h)
    made.handle = h
    fill(h, made)
  end)
  W.CreateTab(kind)
  made.id = made.handle:GetID()
  return made
end

-- A new tool bar: its creation handle (a tab-panel handle of a tools tab)
-- and its tool-bar handle; the tool-changed function's handle is kept too.
local function openBar()
  return openTab(W.RegisterToolbarCreator, "sweepbar", function(h, made)
    made.bar = h:GetAsToolbar()
    made.bar:AddTool(1, "One", "one")
    made.bar:AddTool(2, "Two", "two")
    made.bar:RegisterToolChangedCallback(function(id, handle)
      made.changed = handle
      hostile()
    end)
  end)
end

-- A new Lua-backed panel whose tabDestroyed function keeps its handle and
-- misuses it while the panel is being destroyed.
local function openPanel()
  return openTab(W.RegisterTabCreator, "sweeppanel", function(h, made)
    h:bindOrvOperation("tabDestroyed", function(dh)
      made.destroyed = dh
      getmetatable(dh).__gc(dh)
      for _, name in ipairs(methodNames(dh)) do pcall(dh[name], dh) end
      hostile()
    end)
    h:bindOrvOperation("uiDraw", hostile)
    h:installTimer(0.01, hostile)
  end)
end

local handleAnswers = { GetID = true }
-- Handles that answer by identifier while their panel lives, even after
-- their __gc; the host closes the panel to destroy what they stand for.
local livePanelHandles = {
  { "tool-bar handle", function() local made = openBar() return made, made.bar, openBar().bar end },
  { "creation handle of a tool bar", function() local made = openBar() return made, made.handle, openBar().handle end },
  { "tab-panel handle from a look-up", function()
    local made = openPanel()
    probe.advanceTime(0.1)
    return made, W.FindTabByID(made.id), openPanel().handle
  end },
}
for _, k in ipairs(livePanelHandles) do
  local lastId
  sweep {
    name = k[1],
    make = function()
      local made, h, other = k[2]()
      lastId = made.id
      return h, other
    end,
    destroy = function() closePanel(lastId) end,
    answersAfterGc = true,
    answers = handleAnswers,
  }
end

sweep {
  name = "handle lent to tabDestroyed",
  make = function()
    local made = openPanel()
    closePanel(made.id)
    H.eq(type(made.destroyed), "userdata", "the panel's tabDestroyed function ran")
    return made.destroyed, openPanel().handle
  end,
  answers = handleAnswers,
}

H.case("tool-changed handles outlive their tool bar safely", function()
  local made = openBar()
  local node = probe.tab(made.id)
  node:child(2):click(2, 2)
  node:release()
  collectgarbage("collect")
  local h = made.changed
  H.eq(type(h), "userdata", "the tool-changed function ran")
  getmetatable(h).__gc(h)
  local bar = h:GetAsToolbar()
  closePanel(made.id)
  collectgarbage("collect")
  sweepMethods("tool-changed handle", h, nil, true, handleAnswers)
  if bar then sweepMethods("its tool bar", bar, nil, true, handleAnswers) end
end)

H.finish()
