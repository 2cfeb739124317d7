-- The check box, knob and hot-text number methods, and the divider's
-- metatable, which has none of its own.
local C = require "common"
local H, probe, controls, registry = C.H, C.probe, C.controls, C.registry

H.case("check box: SetChecked takes the optional flag, IsChecked reads the host", function()
  local b, n = C.new("NewCheckbox", "UI_Checkbox")
  H.eq(b:IsChecked(), false, "starts clear")
  local calls = {
    { function() return b:SetChecked() end, true, "no argument" },
    { function() return b:SetChecked(nil) end, false, "nil" },
    { function() return b:SetChecked(1) end, true, "1" },
    { function() return b:SetChecked(false) end, false, "false" },
  }
  for _, c in ipairs(calls) do
    H.eq(H.count(c[1]()), 0, "SetChecked returns nothing")
    H.eq(n:control().checked, c[2], "host after " .. c[3])
    H.eq(C.last(n), "SetChecked(" .. tostring(c[2]) .. ")", "logged after " .. c[3])
    H.eq(b:IsChecked(), c[2], "IsChecked after " .. c[3])
  end
  -- A user's click changes the host; IsChecked follows it.
  n:setRect { left = 0, top = 0, width = 100, height = 20 }
  n:click(5, 5)
  H.eq(b:IsChecked(), true, "after a click")
  H.raises("Invalid type conversion", registry.orvCheckbox.IsChecked, controls.NewRadioButton())
end)

H.case("knob: doubles pass unchanged in both directions", function()
  local k, n = C.new("NewKnob", "UI_Knob")
  H.eq(H.count(k:SetMinValue(-0.1)), 0, "SetMinValue returns nothing")
  H.eq(H.count(k:SetMaxValue(1e10 + 0.5)), 0, "SetMaxValue returns nothing")
  H.eq(n:control().min, -0.1, "min, not narrowed")
  H.eq(n:control().max, 1e10 + 0.5, "max, not narrowed")
  H.eq(H.count(k:SetNumericValue(0.1)), 0, "SetNumericValue returns nothing")
  H.eq(n:control().value, 0.1, "host value is the double 0.1")
  H.eq(k:GetNumericValue(), 0.1, "read back unchanged")
  k:SetNumericValue("0.25")
  H.eq(k:GetNumericValue(), 0.25, "a numeric string")
  local m = registry.orvKnob
  for _, name in ipairs { "SetNumericValue", "SetMinValue", "SetMaxValue" } do
    C.argError(2, m[name], k)
    C.argError(2, m[name], k, "high")
  end
end)

H.case("hot-text number: value, limits and numeric input", function()
  local h, n = C.new("NewHotTextNumber", "UI_HotTextNumber")
  h:SetMinValue(-5.5)
  h:SetMaxValue(100.25)
  H.eq(n:control().min, -5.5, "min")
  H.eq(n:control().max, 100.25, "max")
  H.eq(H.count(h:SetNumericValue(0.1)), 0, "SetNumericValue returns nothing")
  H.eq(n:control().value, 0.1, "host value")
  H.eq(h:GetNumericValue(), 0.1, "read back")
  H.eq(h:GetNumericInput(), true, "numeric input by default")
  H.eq(H.count(h:SetNumericInput(false)), 0, "SetNumericInput returns nothing")
  H.eq(n:control().numericInput, false, "cleared")
  H.eq(h:GetNumericInput(), false, "read back")
  h:SetNumericInput()
  H.eq(n:control().numericInput, true, "no argument sets it")
end)

H.case("hot-text number: decimal places truncate toward zero; beyond an int they reach no host", function()
  local h, n = C.new("NewHotTextNumber", "UI_HotTextNumber")
  for _, c in ipairs { { 3.7, 3 }, { 2.9, 2 }, { 0, 0 }, { -0.5, 0 }, { -1.5, -1 }, { "4", 4 },
                       { 2147483647.9, 2147483647 }, { -2147483648.5, -2147483648 } } do
    H.eq(H.count(h:SetDecimalPlaces(c[1])), 0, "returns nothing")
    H.eq(n:control().places, c[2], "places from " .. tostring(c[1]))
    H.truthy(C.logged(n, "SetDecimalPlaces(" .. c[2] .. ")"), "logged")
  end
  h:SetDecimalPlaces(2)
  n:clearLog()
  local m = registry.orvHotTextNumber
  for _, beyond in ipairs { -2147483649, 2147483648, 1e300, -1 / 0, 0 / 0 } do
    H.eq(H.count(m.SetDecimalPlaces(h, beyond)), 0, "returns nothing for " .. tostring(beyond))
  end
  C.argError(2, m.SetDecimalPlaces, h, "two")
  C.argError(2, m.SetDecimalPlaces, h)
  H.eq(#n:log(), 0, "no refused count reached the host")
  H.eq(n:control().places, 2, "places unchanged")
end)

H.case("hot-text number: alignment by its exact name", function()
  local h, n = C.new("NewHotTextNumber", "UI_HotTextNumber")
  local cases = {
    { "right", 2 }, { "center", 1 }, { "left", 0 }, { "right", 2 }, { "", 0 }, { "Center", 0 },
    { "right", 2 }, { "RIGHT", 0 }, { "center ", 0 }, { "right\0x", 2 }, { 2, 0 },
  }
  for _, c in ipairs(cases) do
    H.eq(H.count(h:SetAlignment(c[1])), 0, "returns nothing")
    H.eq(n:control().alignment, c[2], string.format("alignment of %q", tostring(c[1])))
    H.eq(C.last(n), "SetAlignment(" .. c[2] .. ")", "logged")
  end
  local m = registry.orvHotTextNumber
  local knob = controls.NewKnob()
  C.argError(2, m.SetAlignment, knob) -- the name is read before the node
  H.raises("Invalid type conversion", m.SetAlignment, knob, "right")
end)

H.case("a method of one class on another class's wrapper is refused", function()
  local knob = controls.NewKnob()
  local hot = controls.NewHotTextNumber()
  H.raises("Invalid type conversion", registry.orvHotTextNumber.GetNumericValue, knob)
  H.raises("Invalid type conversion", registry.orvKnob.GetNumericValue, hot)
  H.raises("Invalid type conversion", registry.orvKnob.SetMinValue, hot, 1)
  H.raises("Bad user data", registry.orvKnob.GetNumericValue, 3)
end)

H.case("released wrappers answer nothing", function()
  local cases = {
    { "NewCheckbox", "UI_Checkbox", "IsChecked", "SetChecked" },
    { "NewKnob", "UI_Knob", "GetNumericValue", "SetNumericValue" },
    { "NewHotTextNumber", "UI_HotTextNumber", "GetNumericInput", "SetDecimalPlaces" },
  }
  for _, c in ipairs(cases) do
    local w, n = C.new(c[1], c[2])
    w:Release()
    H.eq(H.count(w[c[3]](w)), 0, c[3] .. " after Release")
    H.eq(H.count(w[c[4]](w, 1)), 0, c[4] .. " after Release")
    H.eq(#n:log(), 0, c[1] .. " host untouched")
  end
end)

H.case("the divider carries no control methods of its own", function()
  local d = controls.NewDivider()
  local mt = getmetatable(d)
  H.eq(mt, registry.orvDivider, "divider metatable")
  for _, name in ipairs { "SetChecked", "GetNumericValue", "SetLabelText", "SetValue" } do
    H.eq(d[name], nil, name)
  end
  H.eq(type(d.Release), "function", "the node methods are there")
end)

H.finish()
