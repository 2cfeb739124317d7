-- Scroll bars, scroll views and splitter views, and the split validation
-- function a script gives the host (sliders: wrappers_host_test).
local C = require "common"
local H, probe, controls, registry = C.H, C.probe, C.controls, C.registry

local function rectText(r)
  return string.format("%s %s %s %s", r.left, r.top, r.width, r.height)
end

-- A scroll view of 200 by 100 with 20-point bars over a content of 400 by 300.
local function scrollView()
  local content = controls.NewSubView()
  local v, n = C.new("NewScrollView", "UI_ScrollView", 0, content)
  n:setRect { left = 0, top = 0, width = 200, height = 100 }
  v:SetScrollBarSize(20)
  v:SetContentRectF { left = 0, top = 0, width = 400, height = 300 }
  n:clearLog()
  return v, n, content
end

H.case("scroll view rectangles and scale cross through the readers and the factories", function()
  local v, n = scrollView()
  local r = v:GetContentRectF()
  H.eq(r._type, "RectF32", "made by the rectangle factory")
  H.eq(rectText(r), "0 0 400 300", "content rectangle")
  H.eq(rectText(v:GetViewableRectF()), "0 0 180 80", "viewable: the view less the bars")
  H.eq(H.count(v:SetContentRectF { left = 10, top = 20, width = 500.5, height = 0.1 }), 0, "returns nothing")
  H.eq(C.last(n), "SetContentRectF(10 20 500.5 0.1)", "read top, left, height, width into the host's order")
  H.eq(table.concat(n:control().contentRect, " "), "10 20 500.5 " .. C.float[0.1], "stored as floats")
  v:SetContentRectF({ left = 0, top = 0, width = 400, height = 300 }, "extra")
  H.eq(table.concat(n:control().contentRect, " "), "0 0 400 300", "an extra argument does not hide the rectangle")

  H.eq(H.count(v:SetScale { x = 2, y = 0.5 }), 0, "SetScale returns nothing")
  H.eq(C.last(n), "SetScale(2 0.5)", "scale logged")
  local s = v:GetScale()
  H.eq(s._type, "PointF32", "made by the point factory")
  H.eq(s.x .. " " .. s.y, "2 0.5", "scale read back")
  v:SetScale({ x = 1, y = 1 }, nil)
  H.eq(table.concat(n:control().scale, " "), "1 1", "an extra nil does not hide the point")
  local m = registry.orvScrollView
  n:clearLog()
  C.argError(2, m.SetScale, v, 3)
  H.raises("number expected", m.SetScale, v, { x = 1 })
  C.argError(2, m.SetContentRectF, v)
  H.raises("number expected", m.SetContentRectF, v, { left = 0, top = 0, width = 1 })
  H.eq(#n:log(), 0, "refused arguments reach no host call")
end)

H.case("ScrollIntoView: the rectangle whatever the flag, the flag true only when absent", function()
  local target = { left = 300, top = 200, width = 50, height = 50 }
  local cases = {
    { function(v) return v:ScrollIntoView(target) end, "true" },
    { function(v) return v:ScrollIntoView(target, false) end, "false" },
    { function(v) return v:ScrollIntoView(target, nil) end, "false" },
    { function(v) return v:ScrollIntoView(target, 0) end, "true" },
  }
  for i, c in ipairs(cases) do
    local v, n = scrollView()
    H.eq(H.count(c[1](v)), 0, "returns nothing")
    H.eq(C.last(n), "ScrollIntoView(300 200 50 50, " .. c[2] .. ")", "case " .. i)
    H.eq(table.concat(n:control().scroll, " "), "170 170", "scrolled the least, case " .. i)
    H.eq(rectText(v:GetViewedContentRectF()), "170 170 180 80", "viewed part, case " .. i)
  end
  local v = scrollView()
  C.argError(2, registry.orvScrollView.ScrollIntoView, v, nil, true)
end)

H.case("content view and scroll bars come back as wrappers of their own classes", function()
  local v, n, content = scrollView()
  local got = v:GetContentView()
  H.eq(getmetatable(got), registry.orvSubView, "content view wrapper")
  H.truthy(got ~= content, "a new wrapper of the same node")
  got:Release()
  H.eq(H.count(v:GetContentView()), 1, "the scroll view still holds its content")
  local bare = controls.NewScrollView(0)
  H.eq(H.count(bare:GetContentView()), 0, "no content: no value, not nil")

  local x, y = v:GetScrollBarX(), v:GetScrollBarY()
  H.eq(getmetatable(x), registry.orvUI_ScrollBar, "horizontal bar")
  H.eq(getmetatable(y), registry.orvUI_ScrollBar, "vertical bar")
  -- The wrappers reach the scroll view's own bars.
  x:SetExtent(3, 4)
  v:Update()
  local bar = probe.newest("UI_ScrollBar")
  H.eq(table.concat(bar:control().extent, " "), "0 1", "the vertical bar untouched")
  H.eq(select(1, x:GetExtent()), 3, "the horizontal one changed")

  H.eq(H.count(v:SetScrollBarSize(12.3)), 0, "SetScrollBarSize returns nothing")
  H.eq(n:control().barSize, 12.30000019073486328125, "bar size in single precision")
  H.eq(H.count(v:Update()), 0, "Update returns nothing")
  H.truthy(C.logged(n, "Update()"), "Update reached the host")
  C.argError(2, registry.orvScrollView.SetScrollBarSize, v)
end)

H.case("scroll bar: value pair, range and extent as pairs of floats", function()
  local v = controls.NewScrollView(0)
  v:GetScrollBarX() -- the horizontal bar made first
  local bar = v:GetScrollBarY()
  local n = probe.newest("UI_ScrollBar")
  n:clearLog()
  H.eq(H.count(bar:SetNumericValuePair(0.25, 0.75)), 0, "SetNumericValuePair returns nothing")
  H.eq(C.last(n), "SetValue(0.25, 0.75)", "first, second")
  local a, b = bar:GetNumericValuePair()
  H.eq(a .. " " .. b, "0.25 0.75", "read back")
  bar:SetNumericValuePair(0.1, 0.3)
  a, b = bar:GetNumericValuePair()
  H.eq(a, C.float[0.1], "narrowed first")
  H.eq(b, C.float[0.3], "narrowed second")
  n:setControl { range = { -2, 8.5 } }
  a, b = bar:GetValueRange()
  H.eq(a .. " " .. b, "-2 8.5", "range from the host")
  H.eq(H.count(bar:SetExtent(1, 2.5)), 0, "SetExtent returns nothing")
  H.eq(table.concat(n:control().extent, " "), "1 2.5", "extent")
  a, b = bar:GetExtent()
  H.eq(a .. " " .. b, "1 2.5", "extent read back")
  local m = registry.orvUI_ScrollBar
  C.argError(3, m.SetExtent, bar, 1)
  C.argError(3, m.SetNumericValuePair, bar, 1)
  H.raises("Invalid type conversion", m.GetValueRange, v)
end)

H.case("splitter: direction 0 only for a value equal to 0, percentage in single precision", function()
  local s, n = C.new("NewSplitterView", "UI_SplitterView")
  for _, c in ipairs { { 1, 1 }, { 0, 0 }, { -1, 1 }, { -0.0, 0 }, { 2, 1 }, { 0.5, 1 }, { 0 / 0, 1 }, { "0", 0 } } do
    H.eq(H.count(s:SetSplitDirection(c[1])), 0, "returns nothing")
    H.eq(n:control().direction, c[2], "direction from " .. tostring(c[1]))
    local d = s:GetSplitDirection()
    H.eq(d, c[2], "read back")
  end
  H.eq(H.count(s:SetSplitPercentage(0.3)), 0, "returns nothing")
  H.eq(n:control().percentage, C.float[0.3], "host keeps a float")
  H.eq(s:GetSplitPercentage(), C.float[0.3], "read back")
  C.argError(2, registry.orvSplitterView.SetSplitDirection, s)
  C.argError(2, registry.orvSplitterView.SetSplitPercentage, s, "half")
end)

H.case("splitter panes: control wrappers only; a released pane clears the slot", function()
  local s, n = C.new("NewSplitterView", "UI_SplitterView")
  local left, right = controls.NewSubView(), controls.NewCheckbox()
  H.eq(H.count(s:SetTopLeftView(left)), 0, "returns nothing")
  H.eq(H.count(s:SetBottomRightView(right)), 0, "returns nothing")
  H.eq(n:control().first, "UI_SubView", "top left pane")
  H.eq(n:control().second, "UI_Checkbox", "bottom right pane")
  local m = registry.orvSplitterView
  for _, bad in ipairs { {}, 1, "pane", io.stdout } do
    H.raises("Bad user data", m.SetTopLeftView, s, bad)
  end
  H.raises("Bad user data", m.SetTopLeftView, s, nil)
  H.raises("Bad user data", m.SetBottomRightView, s)
  H.eq(n:control().first, "UI_SubView", "refused panes changed nothing")
  local gone = controls.NewSubView()
  gone:Release()
  s:SetTopLeftView(gone)
  H.truthy(C.logged(n, 'SetTopLeftView("null")'), "a pane without a node passes an empty node")
  H.eq(n:control().first, "none", "the slot is cleared")
  H.raises("Invalid type conversion", m.SetTopLeftView, controls.NewSubView(), left)
end)

H.case("split validation: the script's number wins, anything else leaves the proposal", function()
  local s, n = C.new("NewSplitterView", "UI_SplitterView")
  H.eq(n:proposeSplit(0.5), 0.5, "no function: the proposal")
  local seen
  local answers = {
    { function(p) seen = p; return p / 2 end, 0.375 },
    { function() return "0.5" end, 0.5 },
    { function() return nil end, 0.75 },
    { function() return {} end, 0.75 },
    { function() return "half" end, 0.75 },
    { function() error("no split here") end, 0.75 },
    { function() return 0.1, "more" end, C.float[0.1] },
  }
  for i, a in ipairs(answers) do
    H.eq(H.count(s:SetSplitValidationFunction(a[1])), 0, "returns nothing")
    H.eq(n:proposeSplit(0.75), a[2], "answer " .. i)
    H.eq(n:control().percentage, a[2], "the host took it, answer " .. i)
  end
  H.eq(seen, 0.75, "the function got the proposal")
  C.argError(2, registry.orvSplitterView.SetSplitValidationFunction, s, nil)
  C.argError(2, registry.orvSplitterView.SetSplitValidationFunction, s, "f")
end)

H.case("a validation function is held while in force and let go when replaced or not taken", function()
  local s, n = C.new("NewSplitterView", "UI_SplitterView")
  local held = setmetatable({}, { __mode = "k" })
  local first = function(p) return p end
  held[first] = "first"
  s:SetSplitValidationFunction(first)
  first = nil
  collectgarbage("collect")
  local names = {}
  for _, v in pairs(held) do names[#names + 1] = v end
  H.eq(table.concat(names), "first", "the function in force is held")
  s:SetSplitValidationFunction(function(p) return p end)
  collectgarbage("collect")
  H.eq(next(held), nil, "the replaced one is not")
  -- A released splitter or a node of another class takes no function.
  local gone = controls.NewSplitterView()
  gone:Release()
  local orphan = function() end
  held[orphan] = "orphan"
  gone:SetSplitValidationFunction(orphan)
  local notSplitter = function() end
  held[notSplitter] = "refused"
  H.raises("Invalid type conversion", registry.orvSplitterView.SetSplitValidationFunction, controls.NewSubView(),
    notSplitter)
  orphan, notSplitter = nil, nil
  collectgarbage("collect")
  H.eq(next(held), nil, "neither is kept")
  H.eq(n:proposeSplit(0.5), 0.5, "the function in force still answers")
end)

H.case("a validation function set from a coroutine still runs after it ended", function()
  local s, n = C.new("NewSplitterView", "UI_SplitterView")
  local co = coroutine.create(function()
    s:SetSplitValidationFunction(function(p) return p + 0.125 end)
    coroutine.yield()
  end)
  assert(coroutine.resume(co))
  co = nil
  collectgarbage("collect")
  H.eq(n:proposeSplit(0.25), 0.375, "called in a live state")
end)

H.finish()
