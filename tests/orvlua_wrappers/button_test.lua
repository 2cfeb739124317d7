-- The button methods, on the wrappers that carry them from Lua: text
-- buttons (the plain button's own metatable is driven by wrappers_host_test).
local C = require "common"
local H, probe, controls, registry = C.H, C.probe, C.controls, C.registry

local flags = {
  -- setter, getter (nil: none), host state field, host default
  { "SetDisplayContainerNever", "ShouldDisplayContainerNever", "containerNever", false },
  { "SetDisplayContainerAlways", "ShouldDisplayContainerAlways", "containerAlways", false },
  { "SetDisplayBorderNever", "ShouldDisplayBorderNever", "borderNever", false },
  { "SetDisplayBorderAlways", "ShouldDisplayBorderAlways", "borderAlways", false },
  { "SetDisplayChromelessNormalState", "ShouldDisplayChromelessNormalState", "chromeless", false },
  { "SetInsetUndrawnSpace", "ShouldInsetUndrawnSpace", "inset", false },
  { "SetDrawInnerBevelOutline", "ShouldDrawInnerBevelOutline", "bevel", false },
  { "SetChangeFocusOnClick", "GetChangeFocusOnClick", "focusOnClick", true },
  { "SetNotificationOnMouseDown", "GetNotificationOnMouseDown", "notifyOnDown", false },
  { "SetSpringLoaded", nil, "springLoaded", false },
}

-- The optional flag: what each way of calling passes to the host.
local flagCalls = {
  { "no argument", function(w, m) return w[m](w) end, true },
  { "false", function(w, m) return w[m](w, false) end, false },
  { "true", function(w, m) return w[m](w, true) end, true },
  { "nil", function(w, m) return w[m](w, nil) end, false },
  { "0", function(w, m) return w[m](w, 0) end, true },
  { "empty string", function(w, m) return w[m](w, "") end, true },
  { "false and an extra argument", function(w, m) return w[m](w, false, true) end, false },
}

H.case("each flag setter passes the optional flag to the host, and its getter reads the host", function()
  for _, f in ipairs(flags) do
    local set, get, field, default = f[1], f[2], f[3], f[4]
    local b, n = C.new("NewTextButton", "UI_TextButton")
    H.eq(n:control()[field], default, field .. " default")
    if get then H.eq(b[get](b), default, get .. " of the default") end
    for _, call in ipairs(flagCalls) do
      H.eq(H.count(call[2](b, set)), 0, set .. " returns nothing")
      H.eq(n:control()[field], call[3], set .. " with " .. call[1])
      H.eq(C.last(n), set .. "(" .. tostring(call[3]) .. ")", set .. " logged, " .. call[1])
      if get then
        local got = { b[get](b) }
        H.eq(#got, 1, get .. " gives one value")
        H.eq(got[1], call[3], get .. " after " .. call[1])
      end
    end
  end
  H.eq(registry.orvUI_TextButton.GetSpringLoaded, nil, "spring loading has no getter")
end)

H.case("SetValue writes 1 or 0; GetValue is true for 1 alone", function()
  local b, n = C.new("NewTextButton", "UI_TextButton")
  for _, call in ipairs(flagCalls) do
    H.eq(H.count(call[2](b, "SetValue")), 0, "SetValue returns nothing")
    local expected = call[3] and 1 or 0
    H.eq(n:control().value, expected, "SetValue with " .. call[1])
    H.eq(C.last(n), "SetValue(" .. expected .. ")", "logged")
  end
  for _, case in ipairs { { 0, false }, { 1, true }, { 2, false } } do
    n:setControl { buttonValue = case[1] }
    H.eq(b:GetValue(), case[2], "GetValue of host value " .. case[1])
  end
end)

H.case("corner radius and stroke sizes reach the host in single precision", function()
  local b, n = C.new("NewTextButton", "UI_TextButton")
  H.eq(H.count(b:SetCornerRadius(2.1)), 0, "SetCornerRadius returns nothing")
  H.eq(n:control().radius, C.float[2.1], "the nearest float of 2.1")
  H.truthy(b:GetCornerRadius() ~= 2.1, "not the double 2.1")
  H.eq(b:GetCornerRadius(), C.float[2.1], "read back as the host keeps it")
  b:SetCornerRadius("3.5")
  H.eq(n:control().radius, 3.5, "a numeric string")
  b:SetCornerRadius(1e300)
  H.eq(n:control().radius, math.huge, "beyond the float range: infinity, not undefined")

  H.eq(H.count(b:SetStrokeSizes(0.1, 2)), 0, "SetStrokeSizes returns nothing")
  H.eq(C.last(n), "SetStrokeSizes(0.1, 2)", "logged first, second")
  local first, second = b:GetStrokeSizes()
  H.eq(first, C.float[0.1], "first")
  H.eq(second, 2, "second")
  H.eq(H.count(b:GetStrokeSizes()), 2, "two results")
end)

H.case("a missing number is an argument error at its position, before the node is looked at", function()
  local b, n = C.new("NewTextButton", "UI_TextButton")
  local m = registry.orvUI_TextButton
  C.argError(3, m.SetStrokeSizes, b, 1)
  C.argError(2, m.SetStrokeSizes, b)
  C.argError(2, m.SetCornerRadius, b, "wide")
  H.eq(#n:log(), 0, "no host call")
  -- On a node that is not a button the argument error still comes first.
  local sub = controls.NewSubView()
  C.argError(2, m.SetCornerRadius, sub)
  H.raises("Invalid type conversion", m.SetCornerRadius, sub, 3)
  H.raises("Invalid type conversion", m.GetValue, sub)
  H.raises("Invalid type conversion", m.SetValue, controls.NewCheckbox())
end)

H.case("values that are not wrappers are refused; released wrappers answer nothing", function()
  local m = registry.orvUI_TextButton
  for _, v in ipairs { 1, {}, "b", io.stdout, newproxy(true) } do
    H.raises("Bad user data", m.GetValue, v)
    H.raises("Bad user data", m.SetCornerRadius, v, 2)
  end
  local b, n = C.new("NewTextButton", "UI_TextButton")
  b:Release()
  H.eq(H.count(b:GetValue()), 0, "a getter gives no value")
  H.eq(H.count(b:GetStrokeSizes()), 0, "nor a pair getter")
  H.eq(H.count(b:SetValue()), 0, "a setter nothing")
  H.eq(#n:log(), 0, "and the host was not called")
end)

H.case("picture buttons and popups carry the button methods too", function()
  for _, c in ipairs { { "NewPictureButton", "UI_PictureButton" }, { "NewPopup", "UI_Popup" } } do
    local w, n = C.new(c[1], c[2])
    w:SetDisplayBorderNever()
    H.eq(n:control().borderNever, true, c[1])
    w:SetValue()
    H.eq(w:GetValue(), true, c[1] .. " value")
  end
end)

H.finish()
