-- The generic node methods from a script: a node tree walked and edited
-- through the wrappers, checked against what the stand-in host holds (its
-- probe sees the same nodes), and the control-view layer every control
-- carries.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"

local controls = require "orvlua.orvcontrols"
local registry = debug.getregistry()

local function collect()
  collectgarbage("collect")
  collectgarbage("collect")
end

-- A view "root" with children "a", "b", "c"; "b" holds "b1" which holds "x";
-- "c" is also named "x" (a later sibling with the same identifier).
local function tree()
  local root = controls.NewSubView()
  root:UI_SetNodeID("root")
  local nodes = { root = root }
  for _, id in ipairs { "a", "b", "c" } do
    local n = controls.NewSubView()
    n:UI_SetNodeID(id)
    root:ChildPushBack(n)
    nodes[id] = n
  end
  local b1 = controls.NewCheckbox()
  b1:UI_SetNodeID("b1")
  nodes.b:ChildPushBack(b1)
  local x = controls.NewSubView()
  x:UI_SetNodeID("x")
  b1:ChildPushBack(x)
  nodes.b1, nodes.x = b1, x
  nodes.c:UI_SetNodeID("x")
  return nodes
end

local function ids(parent)
  local out = {}
  for i = 1, parent:ChildSize() do out[i] = parent:ChildGet(i):UI_GetNodeID() end
  return table.concat(out, ",")
end

H.case("a tree is built, walked and edited from Lua, and the host holds the same tree", function()
  collect()
  local before = probe.liveNodes()
  local t = tree()
  local root = t.root
  H.eq(root:ChildSize(), 3, "children")
  H.eq(ids(root), "a,b,x", "in order")
  H.eq(probe.node("root"):children(), 3, "the host sees them")
  -- ChildGet counts from 1 and answers nothing outside 1..count.
  for _, i in ipairs { 0, -1, 4, 100 } do
    H.eq(H.count(root:ChildGet(i)), 0, "ChildGet(" .. i .. ")")
  end
  H.eq(getmetatable(t.b:ChildGet(1)), registry.orvCheckbox, "a child comes back as its own class")
  -- Positions of the container count from 0.
  H.eq(t.a:UI_GetIndex(), 0, "first")
  H.eq(t.c:UI_GetIndex(), 2, "last")
  root:ChildSwapOrder(0, 2)
  H.eq(ids(root), "x,b,a", "swapped")
  root:ChildMove(0, 2)
  H.eq(ids(root), "b,a,x", "moved")
  root:ChildRemove(t.a)
  H.eq(ids(root), "b,x", "removed")
  H.eq(t.a:UI_GetIndex(), -1, "a removed node has no position")
  root:DeleteChildren()
  H.eq(root:ChildSize(), 0, "deleted")
  t = nil
  root = nil
  collect()
  H.eq(probe.liveNodes(), before, "every node freed with its wrappers")
end)

H.case("GetDescendentByID searches depth first and never answers the node itself", function()
  local t = tree()
  local found = t.root:GetDescendentByID("x")
  H.eq(found:UI_GetIndex(), 0, "the grandchild of b, not the later sibling c")
  H.eq(found:UI_GetNodeID(), "x", "its identifier")
  H.eq(t.b1:GetDescendentByID("x"):UI_GetIndex(), 0, "from below")
  H.eq(H.count(t.root:GetDescendentByID("root")), 0, "not the node itself")
  H.eq(H.count(t.root:GetDescendentByID("nobody")), 0, "no match: no value")
  H.eq(t.root:GetDescendentByID("b1"):UI_GetNodeID(), "b1", "a checkbox is found too")
  H.raises("bad argument #2", t.root.GetDescendentByID, t.root, nil)
end)

H.case("view order: to back, to front and to an index, with no host call when already there", function()
  local t = tree()
  local host = probe.node("root")
  t.c:SetViewIndexToFront() -- already last
  t.a:SetViewIndexToBack()  -- already first
  for _, line in ipairs(host:log()) do
    H.truthy(not line:find("ChildMove", 1, true), "no move asked: " .. line)
  end
  t.a:SetViewIndexToFront()
  H.eq(ids(t.root), "b,x,a", "a to the front")
  t.a:SetViewIndexToBack()
  H.eq(ids(t.root), "a,b,x", "a to the back")
  t.a:SetViewIndex(1)
  H.eq(ids(t.root), "b,a,x", "a to position 1")
  t.a:SetViewIndex("2")
  H.eq(ids(t.root), "b,x,a", "a numeric string counts")
  -- A node without a parent: nothing happens.
  local lone = controls.NewSubView()
  lone:SetViewIndexToFront()
  lone:SetViewIndexToBack()
  lone:SetViewIndex(3)
  H.eq(lone:UI_GetIndex(), -1, "no parent")
end)

H.case("geometry: frames in and out, conversions to global and back", function()
  local t = tree()
  t.root:UI_SetLocalRectF { left = 10, top = 20, width = 300, height = 200 }
  t.b:UI_SetLocalRectF { left = 5, top = 7, width = 100, height = 50 }
  local r = t.b:UI_GetLocalRectF(true)
  H.eq(r._type, "RectF32", "made by the script library")
  H.eq(r.left .. "," .. r.top .. "," .. r.width .. "," .. r.height, "5,7,100,50", "in the parent")
  r = t.b:UI_GetLocalRectF()
  H.eq(r.left .. "," .. r.top .. "," .. r.width .. "," .. r.height, "0,0,100,50", "own coordinates")
  local p = t.b:UI_LocalToGlobalPointF { x = 1, y = 2 }
  local back = t.b:UI_GlobalToLocalPointF(p)
  H.eq(back.x .. "," .. back.y, "1,2", "a point there and back")
  local hostGlobal = t.b:UI_LocalToGlobalRectF { left = 1, top = 2, width = 3, height = 4 }
  H.eq(hostGlobal.width .. "," .. hostGlobal.height, "3,4", "sizes kept")
  local local_ = t.b:UI_GlobalToLocalRectF(hostGlobal)
  H.eq(local_.left .. "," .. local_.top, "1,2", "a rectangle there and back")
  H.eq(p.x - 1, hostGlobal.left - 1, "points and rectangles agree")
  H.raises("bad argument #2", t.b.UI_SetLocalRectF, t.b, 5)
  H.raises("number expected", t.b.UI_SetLocalRectF, t.b, { left = 1, top = 2, width = "w", height = 1 })
end)

H.case("flags: shown, enabled, clipping, tool tip, focus, invalidation and updates", function()
  local t = tree()
  local n, host = t.a, probe.node("a")
  n:UI_Show(nil)
  H.eq(host:state().shown, false, "explicit nil hides")
  H.eq(n:UI_IsShown(), false, "and the wrapper says so")
  n:UI_Show()
  H.eq(host:state().shown, true, "absent shows")
  n:UI_SetEnabled(false)
  H.eq(host:state().enabled, false, "disabled")
  H.eq(n:UI_IsEnabled(), false, "UI_IsEnabled is the inverse of disabled")
  n:UI_SetEnabled()
  H.eq(n:UI_IsEnabled(), true, "absent enables")
  n:UI_SetClipToSelfEnabled(true)
  H.eq(n:UI_GetClipToSelfEnabled(), true, "clip on")
  n:UI_SetClipToSelfEnabled()
  H.eq(n:UI_GetClipToSelfEnabled(), false, "absent turns it off")
  n:UI_SetToolTip("caf\195\169")
  H.eq(host:state().toolTip, "caf\195\169", "UTF-8 text through the host's UTF-16")
  H.eq(host:state().toolTipWidth, 400, "default width")
  n:UI_SetToolTip("tip", 120)
  H.eq(host:state().toolTipWidth, 120, "given width")
  H.eq(n:UI_GainKeyboardFocus(3), true, "focus taken")
  H.eq(n:UI_HasKeyboardFocus(), true, "has it")
  H.eq(t.root:UI_HasKeyboardFocus(), false, "not the parent itself")
  H.eq(t.root:UI_HasKeyboardFocus(true), true, "but among its descendants")
  host:clearLog()
  n:UI_Invalidate()
  n:UI_UpdateNow()
  n:UI_UpdateNow(0)
  local log = table.concat(host:log(), ";")
  H.truthy(log:find("UI_Invalidate(\"all\", 0)", 1, true), log)
  H.truthy(log:find("UI_UpdateNow(4294967295);UI_UpdateNow(0)", 1, true), log)
  H.raises("bad argument #2", n.UI_GainKeyboardFocus, n)
end)

H.case("the root of a node is the window it lies in; none outside a window", function()
  local t = tree()
  H.eq(H.count(t.x:UI_GetRootNode()), 0, "no window")
  H.eq(H.count(t.a:UI_GetDrawSupplier()), 0, "no supplier outside a window")
  -- A supplier object outlives its drawing scope dead: the window gets none.
  local supplier
  t.a:BindOrvOperation("uiDraw", function(d) supplier = d:GetSupplier(); return true end)
  probe.node("a"):draw(5, 5)
  local window = controls.NewPopupWindow(supplier)
  window:ChildPushBack(t.root)
  local root = t.x:UI_GetRootNode()
  H.eq(getmetatable(root), registry.orvLuaPopupWindow, "the window's own class")
  H.eq(root:ChildGet(1):UI_GetNodeID(), "root", "the window holding the tree")
  H.eq(getmetatable(window:UI_GetRootNode()), registry.orvLuaPopupWindow, "a window is its own root")
end)

H.case("a released wrapper answers nothing and makes no host call", function()
  local t = tree()
  local host = probe.node("a")
  local n = t.a
  n:Release()
  host:clearLog()
  for _, m in ipairs { "ChildSize", "UI_GetNodeID", "UI_IsShown", "UI_GetLocalRectF", "UI_GetIndex",
                       "UI_IsEnabled", "UI_GetRootNode", "UI_Invalidate", "UI_UpdateNow", "SetViewIndexToFront" } do
    H.eq(H.count(n[m](n)), 0, m)
  end
  H.eq(H.count(n:ChildGet(1)), 0, "ChildGet")
  H.eq(n:BindOrvOperation("uiDraw", function() end), false, "nothing bound")
  H.eq(#host:log(), 0, "the host saw nothing")
  -- A released child is not added.
  t.root:ChildPushBack(n)
  H.eq(t.root:ChildSize(), 3, "unchanged")
end)

H.case("control views: enabled state, unknown value, and the class check", function()
  local box = controls.NewCheckbox()
  box:UI_SetNodeID("box")
  local host = probe.node("box")
  box:SetEnabled(false)
  H.eq(host:state().enabled, false, "disabled")
  H.eq(box:GetEnabled(), false, "GetEnabled")
  box:SetEnabled(nil)
  H.eq(box:GetEnabled(), false, "an explicit nil disables")
  box:SetEnabled()
  H.eq(box:GetEnabled(), true, "absent enables")
  -- IsValueUnknown answers whether the value is unknown.
  H.eq(box:IsValueUnknown(), false, "a new box has a value")
  box:SetValueUnknown()
  H.eq(box:IsValueUnknown(), true, "unknown once marked")
  -- A plain sub-view has the node methods, but not a control's.
  local view = controls.NewSubView()
  H.eq(view.SetEnabled, nil, "no control methods in orvSubView")
  H.eq(type(view.ChildPushBack), "function", "node methods")
  H.raises("Invalid type conversion", registry.orvControlView.GetEnabled, view)
  H.raises("Invalid type conversion", registry.orvInteractiveControlView.NotifyWhenChangedInteractively, view,
    function() end)
  local divider = controls.NewDivider()
  H.eq(divider.NotifyWhenChangedInteractively, nil, "a divider is no interactive control")
  H.eq(type(divider.NotifyWhenChanged), "function", "but a control view")
end)

H.finish()
