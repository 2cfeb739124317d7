-- Which method sets each wrapper class carries through its chain: the node
-- methods always, the control view and interactive control view methods and
-- the label methods where the class registers them, its own table last.
local C = require "common"
local H, probe, controls, registry = C.H, C.probe, C.controls, C.registry

local node = { "Release", "ChildGet", "UI_SetNodeID", "UI_InstallTimer" }
local controlView = { "SetEnabled", "GetEnabled", "SetValueUnknown", "IsValueUnknown", "NotifyWhenChanged" }
local interactive = { "NotifyWhenChangedInteractively" }
local label = { "SetLabelText", "GetLabelText", "GetLabelTextRect" }
local button = { "SetValue", "GetCornerRadius", "SetStrokeSizes" }

local function has(w, names, expected, what)
  for _, name in ipairs(names) do
    H.eq(type(w[name]) == "function", expected, what .. " " .. name)
  end
end

H.case("each class has the method sets of its chain and no others", function()
  local scroll = controls.NewScrollView(0)
  local cases = {
    -- wrapper, control view, interactive, label, own methods (present), methods it must lack
    { "text button", controls.NewTextButton(), true, true, true, button, {} },
    { "check box", controls.NewCheckbox(), true, true, true, { "IsChecked", "SetChecked" }, button },
    { "knob", controls.NewKnob(), true, true, false, { "SetMinValue", "GetNumericValue" }, { "SetAlignment" } },
    { "hot-text number", controls.NewHotTextNumber(), true, true, true, { "SetAlignment", "SetDecimalPlaces" }, {} },
    { "static text", controls.NewStaticText(), true, false, true, { "SetCustomTextColor", "GetStringValue" }, { "SelectAll" } },
    { "text edit", controls.NewTextEdit(), true, true, true, { "SelectAll", "GetStringValue" }, { "SetGhostText" } },
    { "search box", controls.NewSearchBox(), true, true, true, { "SetGhostText", "GetSavedSearchMaxSize" }, { "SelectAll" } },
    { "scroll view", scroll, true, true, false, { "GetContentView", "Update" }, { "GetExtent" } },
    { "scroll bar", scroll:GetScrollBarX(), true, true, false, { "GetValueRange", "SetExtent" }, { "GetNumericValue" } },
    { "divider", controls.NewDivider(), true, false, false, {}, { "SetChecked" } },
    { "splitter", controls.NewSplitterView(), false, false, false, { "SetSplitValidationFunction" }, {} },
  }
  for _, c in ipairs(cases) do
    local w = c[2]
    has(w, node, true, c[1])
    has(w, controlView, c[3], c[1])
    has(w, interactive, c[4], c[1])
    has(w, label, c[5], c[1])
    has(w, c[6], true, c[1])
    has(w, c[7], false, c[1])
  end
end)

H.case("a check box set by a script stays quiet; one the user clicks calls the bound function", function()
  local b, n = C.new("NewCheckbox", "UI_Checkbox")
  local seen = {}
  H.eq(b:NotifyWhenChanged(function() seen[#seen + 1] = b:IsChecked() end), true, "bound")
  b:SetChecked()
  H.eq(#seen, 0, "a programmatic change sends nothing")
  n:setRect { left = 0, top = 0, width = 100, height = 20 }
  n:click(5, 5)
  H.eq(#seen, 1, "the click notified")
  H.eq(seen[1], false, "and the box reads as the click left it")
end)

H.finish()
