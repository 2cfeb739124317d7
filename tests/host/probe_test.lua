-- The probe module in the real lua5.1 interpreter: a Lua test acting as the
-- host (events, modal answers, drawing, counts) and the prelude's factories.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"
local outDir = arg[1] or "."

local function view()
  return probe.buildView([[
    <node class="UI_SubView" id="root" rect="0 0 120 60">
      <node class="UI_Checkbox" id="box" rect="10 10 80 20" label="Go"/>
      <node class="UI_Popup" id="popup" rect="10 35 80 20"/>
    </node>]])
end

H.case("require gives the same library twice", function()
  H.eq(require "orvhostprobe", probe, "second require")
  H.eq(type(probe.liveNodes), "function", "liveNodes")
end)

H.case("nodes are found by identifier and die with their last owner", function()
  probe.reset()
  local before = probe.liveNodes()
  local root = view()
  H.eq(probe.liveNodes(), before + 3, "live")
  H.eq(probe.node("box"):class(), "UI_Checkbox", "class")
  local older = root
  root = view()
  H.eq(probe.node("box"):parent(), root, "the newest of two")
  H.eq(#probe.nodes("box"), 2, "both")
  H.eq(probe.nodes("box")[2]:parent(), older, "the older second")
  older = nil
  H.eq(probe.node("nothing"), nil, "unknown id")
  H.eq(probe.node("box"):parent(), root, "parent handle compares equal")
  root = nil
  collectgarbage() collectgarbage()
  H.eq(probe.liveNodes(), before, "after the handles went")
end)

H.case("a click toggles the check box and is logged", function()
  local root = view()
  local box = root:child(1)
  H.eq(box:id(), "box", "first child")
  box:clearLog()
  H.eq(box:mouse{ action = 0, x = 3, y = 3 }, true, "down handled")
  H.eq(box:mouse{ action = 1, x = 3, y = 3 }, true, "up handled")
  H.eq(box:state().checked, true, "checked")
  H.eq(box:log()[1], "DispatchMouseEvent(0, 0, 3 3)", "log")
  H.eq(root:children(), 2, "children")
end)

H.case("a click at a point reaches the control under it", function()
  local root = view()
  local down, up = root:click(15, 15)
  H.eq(down and up, true, "handled")
  H.eq(root:child(1):state().checked, true, "the box under the point")
  H.eq(select(2, root:click(110, 5)), false, "nothing under the point")
end)

H.case("modal answers are queued and every call recorded", function()
  probe.reset()
  local root = view()
  local popup = root:child(2)
  probe.queueAnswer("UI_DoPopupMenu", 0)
  popup:mouse{ action = 0, x = 5, y = 5 }
  popup:mouse{ action = 1, x = 5, y = 5 }
  local calls = probe.calls("UI_DoPopupMenu")
  H.eq(#calls, 1, "one call")
  H.eq(calls[1].answered, true, "answered")
  H.eq(#probe.calls("Alert"), 0, "no alert")
end)

H.case("drawing goes to the journal, the pixels and a PNG file", function()
  local root = view()
  local box = root:child(1)
  box:mouse{ action = 0, x = 3, y = 3 }
  box:mouse{ action = 1, x = 3, y = 3 }
  local canvas = root:draw(120, 60)
  local journal = table.concat(canvas:journal(), "\n")
  H.truthy(journal:find("DrawString(\"Go\"", 1, true), "label drawn")
  local r, g, b, a = canvas:pixel(17, 17) -- inside the check mark
  H.near(b, 0.8, 0.02, "blue")
  H.near(a, 1, 0.01, "opaque")
  H.eq(canvas:save(outDir .. "/probe_view.png"), true, "saved")
  local f = assert(io.open(outDir .. "/probe_view.png", "rb"))
  H.eq(f:read(4), "\137PNG", "PNG signature")
  f:close()
  os.remove(outDir .. "/probe_view.png")
end)

H.case("the application starts and stops", function()
  probe.stopApp()
  H.eq(probe.hasApp(), false, "none")
  probe.startApp()
  probe.startApp()
  H.eq(probe.hasApp(), true, "running")
  probe.stopApp()
  H.eq(probe.hasApp(), false, "stopped")
end)

H.case("the clipboard holds text by type", function()
  probe.reset()
  probe.clipboard{ ["public.utf16-plain-text"] = "h\195\169" }
  H.eq(probe.clipboard()["public.utf16-plain-text"], "h\195\169", "round trip")
end)

H.case("host errors become Lua errors", function()
  H.raises("view description", probe.buildView, "<node class=")
  H.raises("node handle", probe.node("nothing") and error("x") or function() local n = probe.newNode("UI_SubView") n:release() n:class() end)
end)

H.case("the prelude's factories build tagged tables", function()
  local p = orvlua_CreateNewPointF32(1, 2)
  H.eq(p._type, "PointF32", "tag")
  H.eq(p.x + p.y, 3, "fields")
  local c = orvlua_CreateNewRGBA(0.1, 0.2, 0.3, 1)
  H.eq(c.blue, 0.3, "colour")
  local t = orvlua_CreateNewTransformMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1)
  H.eq(t[4][1] + t[4][2] + t[4][3], 18, "bottom row")
end)

H.case("a host tree's rows open, close and refuse drops without a callback", function()
  probe.reset()
  local tree = probe.newNode("UI_MultiColumnTree")
  H.eq(tree:addRow(0, true), 0, "first top row")
  H.eq(tree:addRow(1), 0, "child of the first row")
  H.eq(tree:addRow(0), 1, "second top row")
  H.eq(tree:treeRows(), 2, "children hidden")
  tree:openRow(1)
  H.eq(tree:treeRows(), 3, "child shown")
  H.raises("no such visible row", tree.openRow, tree, 9)
  H.eq(tree:dropQuery(3, { x = 1, y = 1, row = 2 }), false, "no drop callback")
  H.eq(tree:dragRows(), -1, "dragging not allowed")
  H.raises("not a multi-column tree", probe.newNode("UI_SubView").treeRows, probe.newNode("UI_SubView"))
end)

H.case("windows, splitters and pictures answer the host's requests", function()
  local popup = probe.newNode("UI_SplitterView")
  H.near(popup:proposeSplit(0.3), 0.3, 1e-6, "no validation function: taken as proposed")
  local button = probe.newNode("UI_PictureButton")
  H.eq(select("#", button:requestImage(4)), 0, "no supply function: no image")
  probe.startApp()
  local main = probe.mainWindow()
  H.eq(main:class(), "TopLevelWindow", "main window")
  main:activate()
  H.eq(main:closeIfPopup(), false, "a top-level window is no popup")
  H.eq(#probe.tabs(), 0, "no panels")
  H.eq(probe.createTab("unknown"), nil, "no creator")
  probe.stopApp()
  H.raises("no application", probe.tabs)
end)

H.finish()
