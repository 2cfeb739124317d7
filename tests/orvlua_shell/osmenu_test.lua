-- orvlua.OSMenu: menus built by a script and shown as pop-ups anchored to a
-- control, the chosen item answered from the stand-in's queue.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"

local OSMenu = require "orvlua.OSMenu"
local controls = require "orvlua.orvcontrols"

local function show(menu, answer)
  probe.queueAnswer("UI_DoPopupMenu", answer or 0)
  local box = controls.NewCheckbox()
  local chosen = OSMenu.UI_DoPopupMenu(menu, box, { left = 1, top = 2, width = 30, height = 40 })
  local calls = probe.calls("UI_DoPopupMenu")
  return chosen, calls[#calls].args
end

H.case("library and menu objects", function()
  H.eq(OSMenu, _G.OSMenu, "global")
  local m = OSMenu.CreateOSMenu()
  H.truthy(tostring(m):match("^OSMenu%(0x%x+%)$"), "tostring " .. tostring(m))
  H.eq(getmetatable(m).__index, getmetatable(m), "the metatable indexes itself")
  H.eq(type(m.Release), "function", "Release is")
  local mt = debug.getregistry()["orvlua.OSMenu"]
  H.eq(getmetatable(m), mt, "metatable")
end)

H.case("items, sub-menus, flags and numbers reach the pop-up", function()
  probe.reset()
  local m, sub = OSMenu.CreateOSMenu(), OSMenu.CreateOSMenu()
  sub:AppendItem("Inner", 9)
  m:AppendItem("Plain")
  m:AppendItem("Seven", 7, sub)
  m:AppendItem("Sub", sub)
  m:AppendItem("Caf\195\169\0hidden", 3)
  m:SetItemEnabled(1, false)
  m:SetItemChecked(2)          -- two arguments: true
  m:SetItemEnabled(4, false, 1) -- four arguments ignore the flag
  m:SetItemID(4, 12)
  local chosen, items = show(m, 7)
  H.eq(chosen, 7, "the chosen item's identifier")
  H.eq(table.concat(items, "|"), "Plain#0 disabled|Seven#7 checked submenu|Sub#0 submenu|Caf\195\169#12", "items")
  m:SetItemEnabled(1, true)
  m:SetItemChecked(2, false)
  m:SetItemEnabled(99, false) -- unknown items: the framework ignores them
  local _, again = show(m)
  H.eq(again[1] .. "|" .. again[2], "Plain#0|Seven#7 submenu", "flags changed back")
end)

H.case("the pop-up is anchored to the control's node at the rectangle", function()
  probe.reset()
  local m = OSMenu.CreateOSMenu()
  m:AppendItem("One", 1)
  local box = controls.NewCheckbox()
  probe.queueAnswer("UI_DoPopupMenu", 1)
  H.eq(OSMenu.UI_DoPopupMenu(m, box, { left = 1, top = 2, width = 30, height = 40 }), 1, "chosen")
  probe.queueAnswer("UI_DoPopupMenu", 0)
  H.eq(OSMenu.UI_DoPopupMenu(m, box, { left = 0, top = 0, width = 1, height = 1 }), 0, "dismissed")
  H.raises("Bad user data", OSMenu.UI_DoPopupMenu, m, {}, { left = 0, top = 0, width = 1, height = 1 })
  H.raises("Bad user data", OSMenu.UI_DoPopupMenu, m, m, { left = 0, top = 0, width = 1, height = 1 })
  H.raises("table expected", OSMenu.UI_DoPopupMenu, m, box, 5)
  H.raises("orvlua.OSMenu expected", OSMenu.UI_DoPopupMenu, {}, box, {})
end)

H.case("a released sub-menu stays in its parent; released menus do nothing", function()
  probe.reset()
  collectgarbage() collectgarbage()
  local before = probe.liveObjects()
  local m, sub = OSMenu.CreateOSMenu(), OSMenu.CreateOSMenu()
  sub:AppendItem("Inner", 1)
  m:AppendItem("Sub", sub)
  sub:Release()
  sub:Release() -- twice is fine
  collectgarbage() collectgarbage()
  H.eq(probe.liveObjects(), before + 2, "the menu and its sub-menu live on")
  local _, items = show(m)
  H.eq(items[1], "Sub#0 submenu", "still in the parent")
  sub:AppendItem("x", 1)
  sub:SetItemEnabled(1, false)
  sub:SetItemID(1, 2)
  H.truthy(tostring(sub):match("^OSMenu%("), "tostring of a released menu")
  local calls = #probe.calls("UI_DoPopupMenu")
  H.eq(H.count(OSMenu.UI_DoPopupMenu(sub, controls.NewCheckbox(), { left = 0, top = 0, width = 1, height = 1 })), 0,
    "a released menu shows nothing")
  H.eq(#probe.calls("UI_DoPopupMenu"), calls, "no pop-up")
  m:AppendItem("released sub", sub) -- takes nothing
  H.eq(#select(2, show(m)), 1, "nothing appended")
  m:Release()
  m, sub = nil, nil
  collectgarbage() collectgarbage()
  H.eq(probe.liveObjects(), before, "all freed")
end)

H.case("a menu never goes inside itself, however deep", function()
  probe.reset()
  collectgarbage() collectgarbage()
  local before = probe.liveObjects()
  local top, middle, bottom = OSMenu.CreateOSMenu(), OSMenu.CreateOSMenu(), OSMenu.CreateOSMenu()
  middle:AppendItem("Bottom", bottom)
  top:AppendItem("Middle", 1, middle)
  top:AppendItem("Self", top)
  top:AppendItem("Self again", 2, top)
  bottom:AppendItem("Top", top)
  middle:AppendItem("Top", 3, top)
  local _, items = show(top)
  H.eq(table.concat(items, "|"), "Middle#1 submenu", "only the sub-menu that closes no cycle")
  H.eq(#select(2, show(bottom)), 0, "nothing appended to the bottom")
  H.eq(#select(2, show(middle)), 1, "the middle keeps its one item")
  top:AppendItem("Bottom again", bottom) -- a second path to a sub-menu is no cycle
  H.eq(#select(2, show(top)), 2, "appended")
  top, middle, bottom = nil, nil, nil
  collectgarbage() collectgarbage()
  H.eq(probe.liveObjects(), before, "all freed: no cycle keeps them")
end)

H.case("argument errors", function()
  local m = OSMenu.CreateOSMenu()
  H.raises("string expected", m.AppendItem, m)
  H.raises("orvlua.OSMenu expected", m.AppendItem, m, "x", {})
  H.raises("orvlua.OSMenu expected", m.AppendItem, m, "x", 1, "not a menu")
  H.raises("number expected", m.SetItemID, m, 1, "x")
  H.raises("number expected", m.SetItemEnabled, m, "x")
  H.raises("orvlua.OSMenu expected", m.Release, {})
end)

H.finish()
