-- The multi-column tree from a script: nested rows opened and closed by the
-- script and by the host, selection, columns, cell text drawn through the
-- stand-in's canvas (journal, pixels, PNG), and rows dragged from one tree
-- and dropped on another with the stand-in's drag data.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"

local controls = require "orvlua.orvcontrols"
local registry = debug.getregistry()

local function collect()
  collectgarbage("collect")
  collectgarbage("collect")
end

local function ids(rows)
  local out = {}
  for i, r in ipairs(rows) do out[i] = r:GetID() end
  return table.concat(out, ",")
end

local serial = 0
-- A new tree the probe can find, and its probe handle.
local function newTree()
  serial = serial + 1
  local tree = controls.NewMultiColumnTree()
  local id = "tree" .. serial
  tree:UI_SetNodeID(id)
  return tree, probe.node(id)
end

local function logHas(node, entry)
  for _, line in ipairs(node:log()) do
    if line == entry then return true end
  end
  return false
end

local function journalHas(canvas, text)
  for _, line in ipairs(canvas:journal()) do
    if string.find(line, text, 1, true) then return true end
  end
  return false
end

H.case("rows nest, open and close from the script and the host, and report it", function()
  local tree, node = newTree()
  local a = tree:CreateAndAppendRow(nil, false, "a")
  a:SetCanHaveChildren(true)
  local a1 = tree:CreateAndAppendRow(a, false, "a1")
  local a3 = tree:CreateAndAppendRow(a, true, "a3")
  local a2 = tree:CreateAndInsertRow(a, a3, false, "a2")
  local c = tree:CreateAndAppendRow(false, false, "c")
  local b = tree:CreateAndInsertRow(nil, c, false, "b")
  H.eq(getmetatable(a), registry["Orv.UI_MultiColumnTreeRow"], "row metatable")
  H.eq(ids { a, a1, a2, a3, b, c }, "a,a1,a2,a3,b,c", "IDs")
  H.eq(H.count(tree:CreateAndAppendRow(c, false, "no")), 0, "a row that cannot have children takes none")
  H.eq(node:treeRows(), 3, "closed: top level only")
  H.eq(tree:IsRowVisible(a2), false, "child of a closed row")

  local events = {}
  tree:BindOrvOperation(tree.mctRowDisclosureChanged, function(row, open)
    events[#events + 1] = row:GetID() .. (open and "+" or "-")
  end)
  tree:BindOrvOperation("mctRowVisibilityChanged", function(row) events[#events + 1] = row:GetID() end)
  tree:OpenRow(a)
  H.eq(table.concat(events, " "), "a+ a1 a2 a3", "opened by the script")
  H.eq(node:treeRows(), 6, "children shown")
  H.eq(tree:IsRowVisible(a2), true, "child of an open row")
  H.eq(ids(tree:GetOpenedRows()), "a", "opened rows")
  H.eq(tree:GetOpenedRowsFirstColumnMinWidth(), 32, "two levels shown")

  events = {}
  node:closeRow(1) -- the host closes it
  H.eq(table.concat(events, " "), "a- a1 a2 a3", "closed by the host")
  node:openRow(1)
  events = {}
  tree:CloseAllTopLevelRows()
  H.eq(table.concat(events, " "), "a- a1 a2 a3", "all top-level rows closed")
  H.eq(ids(tree:GetOpenedRows()), "", "none opened")

  -- A failing callback changes nothing for the tree.
  tree:BindOrvOperation("mctRowDisclosureChanged", function() error("disclosure failed") end)
  tree:OpenRow(a)
  H.eq(node:treeRows(), 6, "opened despite the error")

  node:clearLog()
  tree:RemoveRow(a1)
  tree:RemoveRow(a2, false, true)
  local log = node:log()
  H.truthy(log[1]:match("^RemoveRow%(%d+, true, false%)$"), "defaults: " .. log[1])
  H.truthy(log[2]:match("^RemoveRow%(%d+, false, true%)$"), "given flags: " .. log[2])
  H.eq(a1:GetID(), "a1", "a removed row keeps its ID")
  H.eq(tree:IsRowVisible(a1), false, "a removed row is not shown")
  H.eq(node:treeRows(), 4, "rows left shown")

  node:clearLog()
  tree:LayoutAfterAppendRow()
  tree:LayoutAfterInsertRow()
  tree:LayoutAfterRemoveRow()
  tree:RemoveAllRows(true)
  H.eq(table.concat(node:log(), " "),
    'LayoutAfterAppendRow("null") LayoutAfterInsertRow("null", false) LayoutAfterRemoveRow() RemoveAllRows(true)',
    "host calls")
  H.eq(node:treeRows(), 0, "all rows removed")
  H.eq(b:GetID(), "b", "held rows outlive their tree's hold")
end)

H.case("row IDs, cell views and row arguments", function()
  local tree = newTree()
  tree:SetNumberOfColumns(2)
  local r = tree:CreateAndAppendRow(nil, false)
  H.eq(r:GetID(), "", "no ID")
  r:SetID("x\0y")
  H.eq(r:GetID(), "x", "cut at the zero byte")
  H.eq(tree:CreateAndAppendRow(nil, false, "ab\0cd"):GetID(), "ab", "created with a zero byte")
  H.eq(H.count(r:GetCellView(0)), 0, "no column 0")
  H.eq(H.count(r:GetCellView(3)), 0, "past the columns")
  local view = r:GetCellView(2)
  H.eq(getmetatable(view), registry.orvStaticText, "the host's cell view through the wrapper factory")
  H.eq(getmetatable(tree:GetScrollView()), registry.orvScrollView, "the tree's scroll view")

  local s1, s2 = tree:GetOpenedRows(), tree:GetOpenedRows()
  H.truthy(s1 ~= s2, "every call makes a new table")
  tree:SelectRows({ r }, false, false)
  local first, second = tree:GetSelectedRows()[1], tree:GetSelectedRows()[1]
  H.truthy(first ~= second, "two values for one row")
  H.eq(first:GetID(), second:GetID(), "same row")

  H.raises("bad argument #2", tree.CreateAndAppendRow, tree, controls.NewCheckbox(), false)
  H.raises("bad argument #2", tree.OpenRow, tree, {})
  H.raises("bad argument #1", r.GetID, tree)
  H.raises("bad argument #2", r.SetID, r)
  H.raises("Bad user data", tree.OpenRow, r, r)
end)

H.case("selection from the script and the host reaches the bound function", function()
  local tree, node = newTree()
  tree:SetSupportMultipleSelections(true)
  local a = tree:CreateAndAppendRow(nil, false, "a")
  local b = tree:CreateAndAppendRow(nil, false, "b")
  local c = tree:CreateAndAppendRow(nil, false, "c")
  local seen = {}
  tree:BindOrvOperation("mctSelectionChanged", function(rows) seen[#seen + 1] = ids(rows) end)

  node:clearLog()
  tree:SelectRows({ c, a }, false, true)
  H.eq(seen[1], "c,a", "the rows in the host's order")
  H.eq(ids(tree:GetSelectedRows()), "c,a", "selected")
  H.eq(node:log()[1], "SelectRows(2, false, true, true)", "host call")
  H.eq(node:log()[2], "NotifyOfSelectionChanged(2)", "the host's own handling follows")

  -- The flags may be left out: each argument is read where it is.
  tree:SelectRows({ b })
  H.eq(#seen, 1, "no notification asked for")
  H.eq(ids(tree:GetSelectedRows()), "b", "replaced")
  tree:SelectRows({ a }, true)
  H.eq(ids(tree:GetSelectedRows()), "b,a", "extended")

  tree:SelectRows({}, false, true)
  H.eq(seen[2], "", "deselecting all notifies with no rows")
  H.truthy(logHas(node, "DeselectAllRows(true)"), "empty table deselects")

  node:selectRow(2) -- a click by the host
  H.eq(seen[3], "b", "selected by the host")

  H.raises("row expected at index 2", tree.SelectRows, tree, { a, "b" }, false, true)
  H.raises("bad argument #2", tree.SelectRows, tree, "a")

  tree:BindOrvOperation("mctSelectionChanged", function() error("selection failed") end)
  node:clearLog()
  tree:SelectRows({ c }, false, true)
  H.eq(node:log()[2], "NotifyOfSelectionChanged(1)", "host notified after a failing function")
  H.eq(ids(tree:GetSelectedRows()), "c", "selection made")
end)

H.case("columns, heights and flags reach the host", function()
  local tree, node = newTree()
  node:clearLog()
  tree:SetNumberOfColumns(3)
  tree:SetColumnWidth(1, 120)
  tree:SetColumnWidth(0, 50)
  H.eq(tree:GetColumnWidth(1), 120, "first column")
  H.eq(tree:GetColumnWidth(3), 100, "default width")
  H.eq(H.count(tree:GetColumnWidth(0)), 0, "no column 0")
  tree:SetResizableColumns({ 1, 0, 3 })
  tree:SetResizableColumns({ 2 }, "extra")
  tree:SetResizableColumn(2)
  tree:SetResizableColumn(0)
  tree:SetDrawSpinnerBeforeColumn(2)
  tree:SetRowHeight(20)
  tree:SetShowBorder(true)
  tree:Init()
  tree:Init(-3)
  tree:Init(5.9)
  tree:Init(1e12)
  H.eq(tree:GetRowHeight(), 20, "row height")
  H.eq(table.concat(node:log(), " "),
    "SetNumberOfColumns(3) SetColumnWidth(0, 120) SetAutoResizableColumns(\"0 2\") SetAutoResizableColumns(\"1\") " ..
    "SetAutoResizableColumns(\"1\") SetDrawSpinnerBeforeColumn(1) SetRowHeight(20) SetShowBorder(true) " ..
    "Init(0) Init(0) Init(5) Init(4294967295)", "host calls")

  H.raises("column number expected at index 2", tree.SetResizableColumns, tree, { 1, "x" })
  node:clearLog()
  tree:SetNumberOfColumns(-1)
  H.eq(table.concat(node:log(), " "), "SetNumberOfColumns(4294967295)", "the count's low 32 bits")
  tree:SetNumberOfColumns(3)
  H.raises("bad argument #2", tree.SetRowHeight, tree, "tall")

  H.eq(tree.mctDrawCell, "mctDrawCell", "operation names are fields")
  H.eq(tree.mctDropSupport, "mctDropSupport", "operation names are fields")
  H.eq(tree.kDropAction_DragEnter, 0, "drop action")
  H.eq(tree.kDropAction_DragLeave, 2, "drop action")
  H.eq(tree.kDropAction_Drop, 3, "drop action")
end)

H.case("cells are drawn by the bound function with the tree's text drawing", function()
  local tree, node = newTree()
  tree:SetNumberOfColumns(2)
  tree:SetColumnWidth(1, 60)
  tree:SetColumnWidth(2, 80)
  tree:SetRowHeight(20)
  local a = tree:CreateAndAppendRow(nil, false, "a")
  a:SetCanHaveChildren(true)
  tree:CreateAndAppendRow(a, false, "child")
  tree:OpenRow(a)
  local cells, kept, widths = {}, nil, {}
  tree:BindOrvOperation("mctDrawCell", function() error("replaced before drawing") end)
  tree:BindOrvOperation("mctDrawCell", function(db, row, column, rect)
    cells[#cells + 1] = string.format("%s:%d@%g,%g,%g,%g", row:GetID(), column, rect.left, rect.top, rect.width,
      rect.height)
    kept = db
    widths[#widths + 1] = tree:MeasureStringWidth(db, "abcd")
    widths[#widths + 1] = tree:MeasureStringWidth(db, "abcd", 20)
    tree:DrawCellString(db, rect, row:GetID() .. column, { red = 1, green = 0, blue = 0, alpha = 1 }, 14)
    return true
  end)
  tree:SetCustomBackgroundColor { red = 0, green = 0, blue = 1, alpha = 1 }
  node:setRect { left = 0, top = 0, width = 140, height = 60 }
  local canvas = node:draw(140, 60)
  H.eq(table.concat(cells, " "), "a:1@0,0,60,20 a:2@60,0,80,20 child:1@0,20,60,20 child:2@60,20,80,20",
    "every visible cell, columns from 1")
  H.eq(widths[1], 24, "twelve-unit font: half its size per character")
  H.eq(widths[2], 40, "given size")
  H.truthy(journalHas(canvas, "SetAntiAliasPolicy(1)"), "medium anti-aliasing for cells")
  H.truthy(journalHas(canvas, 'DrawString("a1", rgba(1, 0, 0, 1), font("'), "text of the first cell")
  H.truthy(journalHas(canvas, 'DrawString("child2"'), "text of the last cell")
  H.truthy(journalHas(canvas, "FillPath("), "background painted")
  local r, g, b, alpha = canvas:pixel(135, 55)
  H.eq(string.format("%g %g %g %g", r, g, b, alpha), "0 0 1 1", "custom background colour")
  local red = false
  for x = 0, 59 do
    for y = 0, 19 do
      local pr, _, pb, pa = canvas:pixel(x, y)
      if pr > 0.5 and pb < 0.5 and pa > 0.5 then red = true end
    end
  end
  H.truthy(red, "red text in the first cell")
  local png = os.tmpname()
  H.truthy(canvas:save(png), "saved")
  local f = assert(io.open(png, "rb"))
  H.eq(f:read(4), "\137PNG", "a PNG file")
  f:close()
  os.remove(png)

  -- A drawing context kept after the callback draws nothing.
  H.eq(H.count(tree:DrawCellString(kept, { left = 0, top = 0, width = 9, height = 9 }, "late",
    { red = 1, green = 1, blue = 1, alpha = 1 })), 0, "dead context")
  H.eq(H.count(tree:MeasureStringWidth(kept, "late")), 0, "dead context measures nothing")

  tree:ClearCustomBackgroundColor()
  tree:BindOrvOperation("mctDrawCell", function() error("cell failed") end)
  canvas = node:draw(140, 60)
  H.eq(select(4, canvas:pixel(135, 55)), 0, "no background once cleared")
  H.truthy(not journalHas(canvas, "DrawString"), "a failing function draws nothing and the tree goes on")
end)

H.case("rows dragged from one tree are dropped on another with the host's drag data", function()
  local source, sourceNode = newTree()
  local target, targetNode = newTree()
  source:SetSupportMultipleSelections(true)
  source:SetRowsDraggedDataType("orv/rows")
  target:SetRowsDraggedDataType("orv/rows")
  target:SetAllowDropOverRows(true)
  local a = source:CreateAndAppendRow(nil, false, "a")
  local b = source:CreateAndAppendRow(nil, false, "b")
  target:CreateAndAppendRow(nil, false, "t1")
  source:SelectRows({ b, a }, false, false)

  -- Dragging asks the bound function; it is refused until rows may be dragged.
  local asked = {}
  source:BindOrvOperation("mctSelectedRowsBeingDragged", function(event)
    asked[#asked + 1] = event.action
    return true
  end)
  H.eq(sourceNode:dragRows(), -1, "row dragging not allowed yet")
  source:SetAllowRowDragging(true)
  probe.queueAnswer("DoDragAndDrop", 1)
  H.eq(sourceNode:dragRows(), 1, "dragged, dropped as a copy")
  H.eq(#asked, 1, "the function was asked once")

  local got, kept = {}, nil
  target:BindOrvOperation("mctDropSupport", function(action, point, data, row, position, ...)
    got = { action = action, n = select("#", ...) }
    if point then
      got.point = point.x .. "," .. point.y
      got.flavor = target:HasRowDragDataFlavor(data)
      got.rows = ids(target:GetRowsBeingDragged(data) or {})
      got.row = row and row:GetID() or "none"
      got.position = position
      kept = data
    end
    return true, { isDropValid = true, dropEffect = 4 }
  end)
  local answer, valid, effect = targetNode:dropQuery(target.kDropAction_Drop, { x = 5, y = 7, row = 1, position = 2 })
  H.eq(answer, true, "accepted")
  H.eq(valid, true, "valid flag written")
  H.eq(effect, 4, "drop effect written")
  H.eq(got.action, 3, "action")
  H.eq(got.point, "5,7", "drop point")
  H.eq(got.flavor, true, "rows of this type")
  H.eq(got.rows, "b,a", "the dragged rows, in their order")
  H.eq(got.row, "t1", "row under the drop")
  H.eq(got.position, 2, "position")
  H.eq(got.n, 0, "five arguments")
  H.eq(target:HasRowDragDataFlavor(kept), false, "the lent data is gone after the call")
  H.eq(H.count(target:GetRowsBeingDragged(kept)), 0, "nothing from emptied data")

  answer, valid, effect = targetNode:dropQuery(target.kDropAction_DragOver, { x = 1, y = 1, effect = false })
  H.eq(got.row, "none", "no row there")
  H.eq(valid, true, "valid flag written without an effect slot")
  H.eq(effect, nil, "no effect slot")

  answer = targetNode:dropQuery(target.kDropAction_DragEnter)
  H.eq(answer, true, "no drop data")
  H.eq(got.action, 0, "action alone")
  H.eq(got.point, nil, "no other arguments")

  local other = newTree()
  other:SetRowsDraggedDataType("orv/other")
  target:BindOrvOperation("mctDropSupport", function(action, point, data)
    got.foreign = other:HasRowDragDataFlavor(data)
    got.foreignRows = ids(other:GetRowsBeingDragged(data) or {})
    return true, "not a table"
  end)
  answer, valid, effect = targetNode:dropQuery(target.kDropAction_Drop, { x = 1, y = 1 })
  H.eq(got.foreign, false, "another type is not this tree's flavor")
  H.eq(got.foreignRows, "", "no rows of another type")
  H.eq(answer, true, "answer kept")
  H.eq(valid, false, "valid flag untouched without a table")
  H.eq(effect, 0, "effect untouched without a table")

  -- A function that fails, even after answering, accepts nothing.
  for _, fn in ipairs {
    function() error("drop failed") end,
    function() return true, setmetatable({}, { __index = function() error("bad table") end }) end,
  } do
    target:BindOrvOperation("mctDropSupport", fn)
    answer, valid, effect = targetNode:dropQuery(target.kDropAction_Drop, { x = 1, y = 1 })
    H.eq(answer, false, "a failed call answers false")
    H.eq(valid, false, "valid flag unwritten")
    H.eq(effect, 0, "effect unwritten")
  end

  -- A drag function that fails or refuses starts no drag.
  for _, fn in ipairs { function() error("drag failed") end, function() return false end } do
    source:BindOrvOperation("mctSelectedRowsBeingDragged", fn)
    H.eq(sourceNode:dragRows(), -1, "no drag")
  end
end)

H.case("binding routes mct names to the tree and the rest to the node", function()
  local tree, node = newTree()
  local called = 0
  H.eq(tree:BindOrvOperation("mctSomethingElse", function() called = called + 1 end), true, "unknown mct name")
  H.eq(tree:BindOrvOperation("uiMouseEvent", function() called = called + 1 return true end), true, "node operation")
  node:mouse { action = 0, x = 500, y = 500 }
  H.eq(called, 1, "the node binder's mouse hook ran")
  H.raises("bad argument #3", tree.BindOrvOperation, tree, "mctDrawCell", "not a function")
  H.raises("bad argument #2", tree.BindOrvOperation, tree, nil, function() end)

  local released = controls.NewMultiColumnTree()
  released:Release()
  H.eq(released:BindOrvOperation("mctDrawCell", function() end), false, "released: not bound")
  H.eq(H.count(released:GetRowHeight()), 0, "released: no value")
  H.eq(H.count(released:CreateAndAppendRow(nil, false, "x")), 0, "released: no row")
  H.eq(released:IsRowVisible(tree:CreateAndAppendRow(nil, false)), false, "released: not visible")
  local freed = controls.NewMultiColumnTree()
  getmetatable(freed).__gc(freed)
  H.eq(freed:HasRowDragDataFlavor(), false, "no wrapper: false")
  H.eq(freed:BindOrvOperation(), false, "no wrapper: false")
  H.eq(H.count(freed:GetSelectedRows()), 0, "no wrapper: nothing")
end)

H.case("rows and trees are freed with their last holder", function()
  collect()
  local nodes, objects = probe.liveNodes(), probe.liveObjects()
  do
    local tree = controls.NewMultiColumnTree()
    local keep
    for i = 1, 20 do
      local r = tree:CreateAndAppendRow(nil, false, "r" .. i)
      r:SetCanHaveChildren(true)
      keep = tree:CreateAndAppendRow(r, false, "c" .. i)
    end
    tree:BindOrvOperation("mctDrawCell", function() return true end)
    tree:OpenRow(keep)
    tree = nil
    collect()
    H.eq(keep:GetID(), "c20", "a held row outlives its tree")
  end
  collect()
  H.eq(probe.liveNodes(), nodes, "tree freed")
  H.eq(probe.liveObjects(), objects, "rows freed")
end)

H.case("a tree released or collected by its own callback stays whole until the host call returns", function()
  collect()
  local nodes = probe.liveNodes()
  for _, drop in ipairs { "Release", "__gc" } do
    local tree = controls.NewMultiColumnTree()
    local a = tree:CreateAndAppendRow(nil, false, "a")
    a:SetCanHaveChildren(true)
    for i = 1, 3 do tree:CreateAndAppendRow(a, false, "a" .. i) end
    local events, answered = {}, nil
    tree:BindOrvOperation("mctRowVisibilityChanged", function(row)
      events[#events + 1] = row:GetID()
      if #events == 1 then
        getmetatable(tree)[drop](tree)
        answered = H.count(tree:GetRowHeight())
        collect()
      end
    end)
    tree:OpenRow(a)
    H.eq(table.concat(events, " "), "a1 a2 a3", drop .. ": the host finished its call on the live tree")
    H.eq(answered, 0, drop .. ": the wrapper answers nothing from the moment it was dropped")
    H.eq(H.count(tree:OpenRow(a)), 0, drop .. ": and afterwards")
    tree, a = nil, nil
    collect()
    H.eq(probe.liveNodes(), nodes, drop .. ": the tree freed once")
  end
end)

H.finish()
