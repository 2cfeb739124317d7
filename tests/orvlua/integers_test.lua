-- Hostile integers: every integer argument of orvlua given values no host
-- type holds (beyond 64 bits, beyond 32, the infinities, NaN). Each row
-- expects what its argument stands for (no value, no host call, clamped,
-- the low 32 bits, or an "out of range" argument error for a closed set),
-- checked on the answer and on what the stand-in host recorded. Every row
-- also shows that an in-range value still reaches the host, so a row that
-- observes nothing cannot pass.
local H = require "harness"
local probe = require "orvhostprobe"
local draw = require "orvdrawhost"
local shell = require "orvshellhost"
require "orvhost_prelude"

local controls = require "orvlua.orvcontrols"
local OSMenu = require "orvlua.OSMenu"
local res = require "orvlua.orvUIResources"
local Theme = require "orvlua.orvTheme"
local MonitorInfo = require "orvlua.orvMonitorInfo"
local OSSendData = require "orvlua.datatransfer.OSSendData"
probe.startApp()
require "orvlua.proplist"
local App = require "orvlua.ulm.app"
require "orvlua.drawbot.orvDrawbot"
local PenInterface = require "orvlua.drawbot.PenInterface"
local S = require "orvlua"

local hostile = {
  { "-2^63", -2 ^ 63 }, { "2^63-1", 2 ^ 63 - 1 }, { "2^31", 2 ^ 31 }, { "2^32+5", 2 ^ 32 + 5 },
  { "-1e300", -1e300 }, { "1e300", 1e300 }, { "math.huge", math.huge }, { "-math.huge", -math.huge },
  { "NaN", 0 / 0 },
}

local function count(...) return select("#", ...) end
local function pack(...) return { n = select("#", ...), ... } end

-- How many entries of the node's call log begin with name.
local function calls(node, name)
  local n = 0
  for _, e in ipairs(node:log()) do
    if e:sub(1, #name + 1) == name .. "(" then n = n + 1 end
  end
  return n
end

local serial = 0
local function newNode(constructor)
  serial = serial + 1
  local w = controls[constructor or "NewSubView"]()
  w:UI_SetNodeID("int" .. serial)
  local node = probe.node("int" .. serial)
  node:clearLog()
  return w, node
end

-- A parent with three children; answers the parent, its node and the middle child.
local function family()
  local parent, pnode = newNode()
  local kids = {}
  for i = 1, 3 do
    kids[i] = newNode()
    parent:ChildPushBack(kids[i])
  end
  pnode:clearLog()
  return parent, pnode, kids[2]
end

-- Rows: name, then run(v) -> the answers (packed) and how many host calls
-- were seen. A value outside the row's host type (inside(v) false; an int by
-- default) must give no value and no host call (expect, by default none);
-- one inside it must reach the host. inRange() shows more ordinary values.
local function none(what)
  return function(_, answers, seen)
    H.eq(answers.n, 0, what .. ": no value")
    H.eq(seen, 0, what .. ": no host call")
  end
end

-- A method of two positions: neither, outside int, reaches the host.
local function twoPositions(method)
  return {
    method .. ": a position no int holds makes no host call",
    run = function(v)
      local parent, pnode = family()
      local a = pack(parent[method](parent, v, 0))
      local b = pack(parent[method](parent, 0, v))
      return { n = a.n + b.n }, calls(pnode, method)
    end,
    expect = none(method),
    inRange = function()
      local parent, pnode = family()
      parent[method](parent, 0, 2)
      H.eq(calls(pnode, method), 1, method .. "(0, 2)")
    end,
  }
end

local function within(min, max)
  return function(v)
    local whole = v < 0 and math.ceil(v) or math.floor(v)
    return whole >= min and whole <= max
  end
end
local int, unsigned = within(-2 ^ 31, 2 ^ 31 - 1), within(0, 2 ^ 32 - 1)
local column = within(1, 2 ^ 32)

local rows = {
  {
    "ChildGet: no value, computed without overflow",
    run = function(v)
      local parent, pnode = family()
      local a = pack(parent:ChildGet(v))
      return a, calls(pnode, "ChildGet")
    end,
    expect = none("ChildGet"),
    inRange = function()
      local parent = family()
      H.eq(type(parent:ChildGet(3)), "userdata", "ChildGet(3)")
    end,
  },
  twoPositions("ChildSwapOrder"),
  twoPositions("ChildMove"),
  {
    "SetViewIndex: a position no int holds makes no host call",
    run = function(v)
      local _, pnode, middle = family()
      local a = pack(middle:SetViewIndex(v))
      return a, calls(pnode, "ChildMove")
    end,
    expect = none("SetViewIndex"),
    inRange = function()
      local _, pnode, middle = family()
      middle:SetViewIndex(0)
      H.eq(calls(pnode, "ChildMove"), 1, "SetViewIndex(0)")
    end,
  },
  {
    "UI_SetToolTip: a width no int holds makes no host call",
    run = function(v)
      local w, n = newNode()
      return pack(w:UI_SetToolTip("tip", v)), calls(n, "UI_SetToolTip")
    end,
    expect = none("UI_SetToolTip"),
    inRange = function()
      local w, n = newNode()
      w:UI_SetToolTip("tip", -5)
      H.eq(n:log()[#n:log()], 'UI_SetToolTip("tip", -5)', "width -5")
    end,
  },
  {
    "UI_GainKeyboardFocus: a reason no int holds, no call and no value",
    run = function(v)
      local w, n = newNode()
      return pack(w:UI_GainKeyboardFocus(v)), calls(n, "UI_GainKeyboardFocus")
    end,
    expect = none("UI_GainKeyboardFocus"),
    inRange = function()
      local w, n = newNode()
      H.eq(count(w:UI_GainKeyboardFocus(3)), 1, "a boolean")
      H.eq(calls(n, "UI_GainKeyboardFocus"), 1, "reached the host")
    end,
  },
  {
    "UI_UpdateNow: flags beyond the unsigned 32-bit range make no host call",
    inside = unsigned,
    run = function(v)
      local w, n = newNode()
      return pack(w:UI_UpdateNow(v)), calls(n, "UI_UpdateNow")
    end,
    expect = none("UI_UpdateNow"),
    inRange = function()
      local w, n = newNode()
      w:UI_UpdateNow(-1)
      H.eq(#n:log(), 0, "-1 is no flag set")
      w:UI_UpdateNow(4294967295)
      w:UI_UpdateNow(2147483648)
      w:UI_UpdateNow()
      H.eq(table.concat(n:log(), " "), "UI_UpdateNow(4294967295) UI_UpdateNow(2147483648) UI_UpdateNow(4294967295)",
        "the whole unsigned range")
    end,
  },
  {
    "UI_RemoveTimer: an identifier no int holds removes no timer",
    run = function(v)
      local w, n = newNode()
      local id = w:UI_InstallTimer(1, function() end)
      local a = pack(w:UI_RemoveTimer(v))
      local b = pack(w:UI_RemoveTimer(id + 2 ^ 32)) -- never wrapped onto id
      H.eq(#n:timers(), 1, "the timer stays")
      return { n = a.n + b.n }, calls(n, "UI_RemoveTimer")
    end,
    expect = none("UI_RemoveTimer"),
    inRange = function()
      local w, n = newNode()
      local id = w:UI_InstallTimer(1, function() end)
      w:UI_RemoveTimer(id)
      H.eq(#n:timers(), 0, "removed")
    end,
  },
}

for _, c in ipairs {
  { "NewTextEdit flags", unsigned, function(v) return controls.NewTextEdit(v) end },
  { "NewTextEdit alignment", int, function(v) return controls.NewTextEdit(0, v) end },
  { "NewScrollView flags", unsigned, function(v) return controls.NewScrollView(v) end },
} do
  rows[#rows + 1] = {
    c[1] .. ": a value its host type cannot hold makes no control",
    inside = c[2],
    run = function(v)
      collectgarbage("collect")
      local before = probe.liveNodes()
      local a = pack(c[3](v))
      local made = probe.liveNodes() - before
      a = { n = a.n } -- let the control go
      return a, made
    end,
    expect = none(c[1]),
    inRange = function()
      H.eq(type(c[3](c[2] == int and -2147483648 or 4294967295)), "userdata", c[1] .. " at its type's end")
      if c[2] == unsigned then H.eq(select("#", c[3](-1)), 0, c[1] .. " -1") end
    end,
  }
end

-- The tree's columns: nothing below 1 nor beyond what an unsigned int names.
local function newTree()
  local tree, node = newNode("NewMultiColumnTree")
  tree:SetNumberOfColumns(3)
  node:clearLog()
  return tree, node
end

for _, m in ipairs {
  { "SetResizableColumn", "SetAutoResizableColumns", function(t, v) return t:SetResizableColumn(v) end },
  { "SetColumnWidth", "SetColumnWidth", function(t, v) return t:SetColumnWidth(v, 10) end },
  { "GetColumnWidth", "GetColumnWidth", function(t, v) return t:GetColumnWidth(v) end },
  { "SetDrawSpinnerBeforeColumn", "SetDrawSpinnerBeforeColumn",
    function(t, v) return t:SetDrawSpinnerBeforeColumn(v) end },
} do
  rows[#rows + 1] = {
    m[1] .. ": a column outside 1 to 2^32 does nothing",
    inside = column,
    run = function(v)
      local tree, node = newTree()
      local a = pack(m[3](tree, v))
      return a, m[1] == "GetColumnWidth" and a.n or calls(node, m[2])
    end,
    expect = none(m[1]),
    inRange = function()
      local tree, node = newTree()
      H.eq(select("#", m[3](tree, 2 ^ 32 + 1)), 0, "column 2^32 + 1 is not column 1")
      H.eq(calls(node, m[2]), 0, "column 2^32 + 1 reached no host")
      m[3](tree, 2 ^ 32)
      m[3](tree, 2.9)
      if m[1] ~= "GetColumnWidth" then
        H.eq(calls(node, m[2]), 2, m[1] .. " reached the host")
      end
      H.eq(tree:GetColumnWidth(2), m[1] == "SetColumnWidth" and 10 or 100, "column 2")
    end,
  }
end

rows[#rows + 1] = {
  "SetResizableColumns: columns no unsigned int names are left out",
  inside = column,
  run = function(v)
    local tree, node = newTree()
    local a = pack(tree:SetResizableColumns { v, 2, v })
    H.eq(a.n, 0, "no value")
    local log = node:log()
    return { n = 0 }, log[#log] == 'SetAutoResizableColumns("1")' and 0 or 1
  end,
  expect = function(v, _, seen)
    H.eq(seen, 0, "only column 2 reached the host for " .. tostring(v))
  end,
  inRange = function()
    local tree, node = newTree()
    tree:SetResizableColumns { 2 ^ 32, 1 }
    H.eq(node:log()[1], 'SetAutoResizableColumns("4294967295 0")', "the last column an unsigned int names")
  end,
}

rows[#rows + 1] = {
  "row GetCellView: a column outside 1 to 2^32 answers no value",
  inside = function() return false end, -- a column of no cell answers none either
  run = function(v)
    local tree, node = newTree()
    local row = tree:CreateAndAppendRow(nil, false, "r")
    return pack(row:GetCellView(v)), calls(node, "GetCellView")
  end,
  expect = none("GetCellView"),
  inRange = function()
    local tree = newTree()
    local row = tree:CreateAndAppendRow(nil, false, "r")
    H.eq(count(row:GetCellView(1)), 1, "the first cell's view")
  end,
}

-- SetNumberOfColumns keeps the low 32 bits; NaN and the infinities have none.
local low32 = {
  ["-2^63"] = 0, ["2^63-1"] = 0, ["2^31"] = 2147483648, ["2^32+5"] = 5, ["-1e300"] = 0, ["1e300"] = 0,
}
-- Init clamps to the unsigned 32-bit range (NaN gives 0).
local clamped = {
  ["-2^63"] = 0, ["2^63-1"] = 4294967295, ["2^31"] = 2147483648, ["2^32+5"] = 4294967295, ["-1e300"] = 0,
  ["1e300"] = 4294967295, ["math.huge"] = 4294967295, ["-math.huge"] = 0, ["NaN"] = 0,
}

H.case("SetNumberOfColumns keeps the count's low 32 bits; Init clamps", function()
  for _, h in ipairs(hostile) do
    local tree, node = newTree()
    H.eq(count(tree:SetNumberOfColumns(h[2])), 0, "no value")
    local want = low32[h[1]]
    H.eq(table.concat(node:log(), " "), want and ("SetNumberOfColumns(" .. want .. ")") or "",
      "SetNumberOfColumns " .. h[1])
    tree:SetNumberOfColumns(3)
    node:clearLog()
    H.eq(count(tree:Init(h[2])), 0, "no value")
    H.eq(table.concat(node:log(), " "), "Init(" .. clamped[h[1]] .. ")", "Init " .. h[1])
  end
  local tree, node = newTree()
  tree:SetNumberOfColumns(-1)
  tree:SetNumberOfColumns(2 ^ 32 + 7.5)
  H.eq(table.concat(node:log(), " "), "SetNumberOfColumns(4294967295) SetNumberOfColumns(7)", "in range")
end)

H.case("a drop effect no int holds is not written; the host keeps its own", function()
  for _, h in ipairs(hostile) do
    local tree, node = newTree()
    tree:BindOrvOperation("mctDropSupport", function() return true, { isDropValid = true, dropEffect = h[2] } end)
    local answer, valid, effect = node:dropQuery(tree.kDropAction_Drop, { x = 1, y = 1 })
    H.eq(answer, true, "answer " .. h[1]); H.eq(valid, true, "valid " .. h[1])
    H.eq(effect, 0, "effect untouched for " .. h[1])
  end
  local tree, node = newTree()
  tree:BindOrvOperation("mctDropSupport", function() return true, { isDropValid = true, dropEffect = -2.5 } end)
  H.eq(select(3, node:dropQuery(tree.kDropAction_Drop, { x = 1, y = 1 })), -2, "in range: truncated")
end)

-- Value controls: decimal places and search limits take any int, nothing else.
for _, m in ipairs {
  { "NewHotTextNumber", "UI_HotTextNumber", "SetDecimalPlaces", "places" },
  { "NewSearchBox", "UI_SearchBox", "SetSearchHistoryMaxSize", "historyMax" },
  { "NewSearchBox", "UI_SearchBox", "SetSavedSearchMaxSize", "savedMax" },
  { "NewSearchBox", "UI_SearchBox", "SetSearchHistoryDisplayMaxSize", "displayMax" },
} do
  rows[#rows + 1] = {
    m[3] .. ": a number no int holds makes no host call",
    run = function(v)
      local w, n = newNode(m[1])
      n:clearLog()
      local a = pack(w[m[3]](w, v))
      return a, calls(n, m[3])
    end,
    expect = none(m[3]),
    inRange = function()
      local w, n = newNode(m[1])
      w[m[3]](w, -2147483648.9)
      H.eq(n:control()[m[4]], -2147483648, m[3] .. " the int's end")
    end,
  }
end

-- OS menus: item numbers and identifiers no int holds change nothing.
local function menuItems(menu)
  probe.queueAnswer("UI_DoPopupMenu", 0)
  OSMenu.UI_DoPopupMenu(menu, controls.NewCheckbox(), { left = 1, top = 2, width = 30, height = 40 })
  local c = probe.calls("UI_DoPopupMenu")
  return table.concat(c[#c].args, "|")
end

local function newMenu()
  local m = OSMenu.CreateOSMenu()
  m:AppendItem("One", 1)
  m:AppendItem("Two", 2)
  return m
end

for _, m in ipairs {
  { "AppendItem", function(menu, v) return menu:AppendItem("Three", v) end, 7 },
  { "SetItemEnabled", function(menu, v) return menu:SetItemEnabled(v, false) end },
  { "SetItemChecked", function(menu, v) return menu:SetItemChecked(v, true) end },
  { "SetItemID item", function(menu, v) return menu:SetItemID(v, 9) end },
  { "SetItemID identifier", function(menu, v) return menu:SetItemID(1, v) end, 7 },
} do
  rows[#rows + 1] = {
    "OS menu " .. m[1] .. ": a number no int holds changes nothing",
    run = function(v)
      local menu = newMenu()
      local before = menuItems(menu)
      local a = pack(m[2](menu, v))
      local b = pack(m[2](menu, 2 ^ 32 + 1)) -- never item 1
      return { n = a.n + b.n }, menuItems(menu) == before and 0 or 1
    end,
    expect = none(m[1]),
    inRange = function()
      local menu = newMenu()
      local before = menuItems(menu)
      m[2](menu, m[3] or 1)
      H.truthy(menuItems(menu) ~= before, m[1] .. " in range changed the menu")
    end,
  }
end

rows[#rows + 1] = {
  "DisplayCursor: an identifier no int holds shows no cursor",
  run = function(v)
    local r = res.getResources(res.orvui_resources)
    r:DisplayCursor(5)
    local a = pack(r:DisplayCursor(v))
    local b = pack(r:DisplayCursor(2 ^ 32 + 7))
    return { n = a.n + b.n }, probe.cursor("orvui_resources") == 5 and 0 or 1
  end,
  expect = none("DisplayCursor"),
  inRange = function()
    res.getResources(res.orvui_resources):DisplayCursor(-2147483648)
    H.eq(probe.cursor("orvui_resources"), -2147483648, "the int's end")
  end,
}

rows[#rows + 1] = {
  "DoDragAndDrop: allowed effects no int holds start no drag",
  run = function(v)
    local before = #probe.calls("DoDragAndDrop")
    local send = OSSendData.NewSendData()
    return pack(send:DoDragAndDrop(v)), #probe.calls("DoDragAndDrop") - before
  end,
  expect = none("DoDragAndDrop"),
  inRange = function()
    local before = #probe.calls("DoDragAndDrop")
    probe.queueAnswer("DoDragAndDrop", 0)
    OSSendData.NewSendData():DoDragAndDrop(5)
    H.eq(#probe.calls("DoDragAndDrop"), before + 1, "a drag")
  end,
}

for _, f in ipairs { "GetColor", "GetFontName", "GetFontSize" } do
  rows[#rows + 1] = {
    "Theme " .. f .. ": an index no int holds answers no value",
    run = function(v) return pack(Theme[f](v)), 0 end,
    expect = none(f),
    inRange = function() H.eq(count(Theme[f](1)), 1, f .. "(1)") end,
  }
end

rows[#rows + 1] = {
  "GetMonitorRect: a display number no unsigned int holds answers no value",
  run = function(v)
    draw.setMonitors { { 0, 0, 100, 100 } }
    local info = MonitorInfo.NewMonitorInfo()
    local a = pack(info:GetMonitorRect(v))
    local b = pack(info:GetMonitorRect(2 ^ 32 + 1)) -- never display 1
    return { n = a.n + b.n }, 0
  end,
  expect = none("GetMonitorRect"),
  inRange = function()
    draw.setMonitors { { 0, 0, 100, 100 } }
    H.eq(MonitorInfo.NewMonitorInfo():GetMonitorRect(1).width, 100, "display 1")
  end,
}

rows[#rows + 1] = {
  "GetMonitorRectFromRect: a rectangle field no int holds answers no value",
  run = function(v)
    draw.setMonitors { { 0, 0, 100, 100 } }
    local info = MonitorInfo.NewMonitorInfo()
    local n = 0
    for _, field in ipairs { "left", "top", "width", "height" } do
      local r = { left = 1, top = 1, width = 5, height = 5 }
      r[field] = v
      n = n + count(info:GetMonitorRectFromRect(r))
    end
    return { n = n }, 0
  end,
  expect = none("GetMonitorRectFromRect"),
  inRange = function()
    draw.setMonitors { { 0, 0, 100, 100 } }
    local r = MonitorInfo.NewMonitorInfo():GetMonitorRectFromRect { left = -2147483648, top = 1, width = 5, height = 5 }
    H.eq(r.width, 100, "the display")
  end,
}

rows[#rows + 1] = {
  "App PostCommand: a command id no int holds reaches no chain",
  run = function(v)
    probe.startApp()
    local app = App.GetApp()
    local before = #probe.calledCommands()
    local a = pack(app:PostCommand(v))
    local b = pack(app:PostCommand(2 ^ 32 + 4711))
    return { n = a.n + b.n }, #probe.calledCommands() - before
  end,
  expect = none("PostCommand"),
  inRange = function()
    probe.startApp()
    App.GetApp():PostCommand(-7)
    local called = probe.calledCommands()
    H.eq(called[#called], -7, "command -7")
  end,
}

rows[#rows + 1] = {
  "App RemoveAppActivationCallback: an id no int holds removes nothing",
  run = function(v)
    probe.startApp()
    local seen = 0
    local id = App.AddAppActivationCallback("appActivated", function() seen = seen + 1 end)
    local a = pack(App.RemoveAppActivationCallback("appActivated", v))
    local b = pack(App.RemoveAppActivationCallback("appActivated", id + 2 ^ 32))
    probe.setAppActive(false)
    probe.setAppActive(true)
    App.RemoveAppActivationCallback("appActivated", id)
    return { n = a.n + b.n }, seen == 1 and 0 or 1
  end,
  expect = none("RemoveAppActivationCallback"),
  inRange = function()
    probe.startApp()
    local seen = 0
    local id = App.AddAppActivationCallback("appActivated", function() seen = seen + 1 end)
    App.RemoveAppActivationCallback("appActivated", id)
    probe.setAppActive(false)
    probe.setAppActive(true)
    H.eq(seen, 0, "removed")
  end,
}

rows[#rows + 1] = {
  "overlay SetState: a state no int holds makes no host call",
  run = function(v)
    local o = shell.newOverlay({}, 1, 2)
    local a = pack(o:SetState(v))
    return a, select(2, shell.overlayInfo(o)) == 2 and 0 or 1
  end,
  expect = none("SetState"),
  inRange = function()
    local o = shell.newOverlay({}, 1, 2)
    o:SetState(-3.5)
    H.eq(select(2, shell.overlayInfo(o)), -3, "state -3")
  end,
}

for _, row in ipairs(rows) do
  H.case(row[1], function()
    probe.reset()
    row.inRange()
    for _, h in ipairs(hostile) do
      local answers, seen = row.run(h[2])
      if h[2] == h[2] and (row.inside or int)(h[2]) then
        H.truthy(seen > 0, row[1] .. ": " .. h[1] .. " is in range and reached the host")
      else
        row.expect(h[2], answers, seen)
      end
    end
    collectgarbage("collect")
  end)
end

H.case("pen line join and cap: beyond an int, the enumeration's argument error", function()
  local c = draw.newCanvas(4, 4)
  local ok, err = c:draw(function(db)
    local pen = PenInterface.newPen(db, { red = 0, green = 0, blue = 0, alpha = 1 }, 1)
    for _, m in ipairs { { "SetLineJoin", "GetLineJoin", "line join" }, { "SetLineCap", "GetLineCap", "line cap" } } do
      pen[m[1]](pen, 2)
      for _, h in ipairs(hostile) do
        H.raises(m[3] .. " out of range", pen[m[1]], pen, h[2])
        H.eq(pen[m[2]](pen), 2, m[1] .. " " .. h[1] .. " kept the pen's value")
      end
      pen[m[1]](pen, 1.7)
      H.eq(pen[m[2]](pen), 1, m[1] .. " truncates in range")
    end
  end)
  H.truthy(ok, tostring(err))
end)

H.case("DrawString: a point no 64-bit integer holds draws nothing", function()
  local c = draw.newCanvas(20, 20)
  local RED = { red = 1, green = 0, blue = 0, alpha = 1 }
  local function strings()
    local n = 0
    for _, line in ipairs(c:journal()) do
      if line:find("DrawString", 1, true) then n = n + 1 end
    end
    return n
  end
  local ok, err = c:draw(function(db)
    local s = db:GetSurface()
    for _, h in ipairs { { "2^63", 2 ^ 63 }, { "1e300", 1e300 }, { "-math.huge", -math.huge }, { "NaN", 0 / 0 } } do
      H.eq(count(s:DrawString("abc", h[2], 2, RED)), 0, "x " .. h[1])
      H.eq(count(s:DrawString("abc", 1, h[2], RED)), 0, "y " .. h[1])
    end
    H.eq(strings(), 0, "nothing drawn")
    s:DrawString("abc", -2 ^ 63, 2 ^ 62, RED)
    H.eq(strings(), 1, "any 64-bit integer draws")
  end)
  H.truthy(ok, tostring(err))
end)

H.case("IsWithinClipBounds: corners beyond the int range are kept far beyond any clip", function()
  local c = draw.newCanvas(20, 20)
  local ok, err = c:draw(function(db)
    local s = db:GetSurface()
    local function within(l, t, w, h) return s:IsWithinClipBounds { left = l, top = t, width = w, height = h } end
    H.eq(within(1e30, 1e30, 1, 1), 0, "far beyond the clip")
    H.eq(within(-1e30, -1e30, 3e30, 3e30), 1, "covering the clip")
    H.eq(within(-math.huge, 0, math.huge, 5), 0, "an infinite width has no size between the kept corners")
    H.eq(within(0 / 0, 0 / 0, 5, 5), 0, "NaN corners count as 0: an empty rectangle")
    H.eq(within(2 ^ 31 - 10, 0, 2 ^ 31, 5), 0, "beyond, with a right edge past the int range")
    H.eq(within(2, 2, 3, 3), 1, "in range as before")
  end)
  H.truthy(ok, tostring(err))
end)

H.case("FillPath, ShadePath and Clip: an integer flag no host type holds is true (not 0)", function()
  local PathInterface = require "orvlua.drawbot.orvPathInterface"
  local c = draw.newCanvas(20, 20)
  local RED = { red = 1, green = 0, blue = 0, alpha = 1 }
  local ok, err = c:draw(function(db)
    local s = db:GetSurface()
    local p = PathInterface.newPath(db)
    p:AddRect { left = 0, top = 0, width = 4, height = 4 }
    for _, h in ipairs(hostile) do s:FillPath(p, RED, h[2]) end
    s:FillPath(p, RED, 0.5) -- its whole part is 0
  end)
  H.truthy(ok, tostring(err))
  local flags = {}
  for _, line in ipairs(c:journal()) do
    local flag = line:match("^FillPath%(.*, (%a+)%)$")
    if flag then flags[#flags + 1] = flag end
  end
  H.eq(table.concat(flags, " "), string.rep("true ", #hostile) .. "false", "hostile flags are true")
end)

H.case("byte strings: positions beyond any string act as the nearest end", function()
  local sub = {
    ["-2^63"] = "hello", ["2^63-1"] = "o", ["2^31"] = "o", ["2^32+5"] = "o", ["-1e300"] = "hello",
    ["1e300"] = "o", ["math.huge"] = "o", ["-math.huge"] = "hello",
  }
  for _, h in ipairs(hostile) do
    if sub[h[1]] then
      H.eq(S.SubstringB("hello", h[2]), sub[h[1]], "SubstringB from " .. h[1])
    else
      H.raises("SubstringB: Bad character count, must be >= 0", S.SubstringB, "hello", h[2])
    end
    if h[2] > 0 or h[2] ~= h[2] then
      H.eq(S.SubstringB("hello", 2, h[2]), "ello", "SubstringB count " .. h[1])
    else
      H.raises("SubstringB: Bad character count, must be >= 0", S.SubstringB, "hello", 2, h[2])
    end
    H.raises("GetCharB: Invalid stack position", S.GetCharB, "abc", h[2])
  end
end)

H.finish()
