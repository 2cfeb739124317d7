-- A tab panel written in Lua, run inside the stand-in host application.
-- The script registers a kind of tab whose panel holds a multi-column tree
-- and two buttons and draws a header; the host side (the probe) opens the
-- panel, clicks a button and the panel, lets a timer run, saves the panel's
-- picture and closes it.
--
--   lua5.1 -e "package.cpath='build/lua/?.so'; package.path='outside/host/lua/?.lua'" \
--     examples/tab-panel.lua /tmp/panel.png
--
-- Prints what happened and the PNG's path; exits 1 when the panel did not
-- behave.
local png = arg[1] or os.tmpname() .. ".png"

local probe = require "orvhostprobe" -- acts as the host: events, timers, drawing
require "orvhost_prelude"             -- the host script library's value factories
probe.startApp()
probe.localize("demo.panel.title", "Fruit Basket")

local W = require "orvlua.orvWorkspace"
local controls = require "orvlua.orvcontrols"

local seen = { clicks = 0, ticks = 0, added = 0, destroyed = false }
local black = { red = 0, green = 0, blue = 0, alpha = 1 }

-- The panel: a header bar the script paints (wider with each timer tick),
-- a tree of fruits in two columns, and "Add" and "Clear" buttons.
W.RegisterTabCreator("demo.fruit", "demo.panel.title", function(tab)
  local node = tab:GetAsNode()

  local tree = controls.NewMultiColumnTree()
  tree:SetNumberOfColumns(2)
  tree:SetColumnWidth(1, 140)
  tree:SetColumnWidth(2, 100)
  tree:SetRowHeight(20)
  tree:SetCustomBackgroundColor { red = 1, green = 1, blue = 0.94, alpha = 1 }
  tree:UI_SetLocalRectF { left = 10, top = 40, width = 240, height = 150 }
  local cells = {}
  local function addRow(parent, name, count)
    local row = tree:CreateAndAppendRow(parent, false, name)
    cells[name] = { name, count }
    return row
  end
  local fruit = addRow(nil, "Fruit", "")
  fruit:SetCanHaveChildren(true)
  addRow(fruit, "Apples", "3")
  addRow(fruit, "Pears", "5")
  tree:OpenRow(fruit)
  tree:BindOrvOperation("mctDrawCell", function(db, row, column, rect)
    local cell = cells[row:GetID()]
    tree:DrawCellString(db, rect, cell and cell[column] or "?", black, 12)
    return true
  end)
  node:ChildPushBack(tree)

  local add = controls.NewTextButton()
  add:SetLabelText("Add")
  add:SetSpringLoaded(true) -- a push button: it comes back up
  add:UI_SetLocalRectF { left = 260, top = 40, width = 60, height = 24 }
  add:NotifyWhenChanged(function()
    seen.added = seen.added + 1
    addRow(fruit, "Plums " .. seen.added, tostring(seen.added * 2))
    tree:LayoutAfterAppendRow()
    tab:uiInvalidate()
  end)
  node:ChildPushBack(add)

  local clear = controls.NewTextButton()
  clear:SetLabelText("Clear")
  clear:UI_SetLocalRectF { left = 260, top = 70, width = 60, height = 24 }
  clear:NotifyWhenChanged(function() tree:CloseRow(fruit) end)
  node:ChildPushBack(clear)

  tab:bindOrvOperation("uiDraw", function(d)
    local surface = d:GetSurface()
    surface:PaintRect({ left = 0, top = 0, width = 330, height = 30 }, { red = 0.2, green = 0.3, blue = 0.6, alpha = 1 })
    surface:PaintRect({ left = 10, top = 10, width = 20 * seen.ticks, height = 10 },
      { red = 1, green = 0.6, blue = 0.1, alpha = 1 })
  end)
  tab:bindOrvOperation("uiMouseEvent", function(event)
    if event.action == 0 then seen.clicks = seen.clicks + 1 end
  end)
  tab:installTimer(0.5, function()
    seen.ticks = seen.ticks + 1
    tab:uiInvalidate()
  end)
  tab:bindOrvOperation("tabDestroyed", function(gone)
    seen.destroyed = gone:GetName() == "Fruit Basket"
  end)
  tab:addSnapSize { x = 330, y = 200 }
end)

W.CreateTab("demo.fruit")
local handle = W.FindFirstTabByType("demo.fruit")
local panel = probe.tab(handle:GetID())
panel:setRect { left = 0, top = 0, width = 330, height = 200 }

panel:click(290, 52)         -- on "Add": a new row
panel:click(300, 180)        -- on the panel itself: its mouse function
probe.advanceTime(1.6)       -- three timer ticks
local canvas = panel:draw(330, 200)
local saved = canvas:save(png)

print(string.format("panel %q (%d): %d row(s) added, %d click(s) on the panel, %d tick(s)",
  handle:GetName(), handle:GetID(), seen.added, seen.clicks, seen.ticks))
print("tree rows shown: " .. panel:child(1):treeRows())

probe.closeTab(panel)
panel:release()
canvas = nil
collectgarbage()
local answers = select("#", handle:GetName()) == 0 and "nothing" or tostring(handle:GetName())
print("destroyed: " .. tostring(seen.destroyed) .. "; the kept handle's GetName now answers " .. answers)
print("picture: " .. png)

local ok = saved and seen.added == 1 and seen.clicks == 1 and seen.ticks == 3 and seen.destroyed
  and handle:GetName() == nil
os.exit(ok and 0 or 1)
