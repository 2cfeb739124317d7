-- Text between Lua and the host's text controls: the label methods of every
-- labelled control, the static text, the text edit and the search box.
local C = require "common"
local H, probe, controls, registry = C.H, C.probe, C.controls, C.registry

local labelled = {
  { "NewCheckbox", "UI_Checkbox" },
  { "NewHotTextNumber", "UI_HotTextNumber" },
  { "NewStaticText", "UI_StaticText" },
  { "NewTextButton", "UI_TextButton" },
  { "NewTextEdit", "UI_TextEdit" },
  { "NewSearchBox", "UI_SearchBox" },
  { "NewPopup", "UI_Popup" },
  { "NewRadioButton", "UI_RadioButton" },
}

H.case("label text goes to the host as UTF-16 and comes back as UTF-8", function()
  for _, c in ipairs(labelled) do
    local w, n = C.new(c[1], c[2])
    H.eq(H.count(w:SetLabelText("Größe")), 0, c[1] .. " SetLabelText returns nothing")
    H.eq(n:control().label, "Größe", c[1] .. " host label")
    H.eq(C.last(n), 'SetLabelText("Größe")', c[1] .. " logged")
    n:setControl { label = "Ok" }
    H.eq(w:GetLabelText(), "Ok", c[1] .. " label read from the host")
    local r = w:GetLabelTextRect()
    H.eq(r._type, "RectF32", c[1] .. " rectangle through the factory")
    -- The stand-in lays a label out at half the text size per character.
    H.eq(r.width, 13, c[1] .. " width of two characters")
    H.eq(r.height, 17, c[1] .. " height")
    H.eq(r.top, 0, c[1] .. " top")
  end
  local box = controls.NewCheckbox()
  H.eq(box:GetLabelTextRect().left, 18, "a check box's label is right of the box")
end)

H.case("the label methods need the label interface", function()
  local knob = controls.NewKnob()
  local m = registry.orvCheckbox
  H.raises("Invalid type conversion", m.GetLabelText, knob)
  H.raises("Invalid type conversion", m.SetLabelText, knob, "x")
  H.raises("Invalid type conversion", m.GetLabelTextRect, controls.NewSubView())
  C.argError(2, m.SetLabelText, knob) -- the text is read first
  C.argError(2, m.SetLabelText, controls.NewCheckbox(), {})
  H.eq(registry.orvKnob.SetLabelText, nil, "a knob has no label methods")
end)

-- Each control with a string value: the setter, the getter and the state field.
local valued = {
  { "NewStaticText", "UI_StaticText" },
  { "NewTextEdit", "UI_TextEdit" },
  { "NewSearchBox", "UI_SearchBox" },
}

H.case("string values: UTF-8 in, cut at the first zero byte, numbers in their text form", function()
  local cases = {
    -- given, host text, read back
    { "plain", "plain", "plain" },
    { "a\0b", "a", "a" },
    { 42, "42", "42" },
    { 2.5, "2.5", "2.5" },
    { "", "", "" },
    { "Ünïcødé €", "Ünïcødé €", "Ünïcødé €" },
  }
  for _, c in ipairs(valued) do
    local w, n = C.new(c[1], c[2])
    for _, case in ipairs(cases) do
      H.eq(H.count(w:SetStringValue(case[1], "extra")), 0, c[1] .. " SetStringValue returns nothing")
      H.eq(n:control().text, case[2], c[1] .. " host text of " .. tostring(case[1]))
      H.eq(w:GetStringValue(), case[3], c[1] .. " read back")
    end
    -- A host text holding U+0000 reaches Lua cut there.
    n:setControl { text = "x\0y" }
    H.eq(#n:control().text, 3, c[1] .. " the host keeps the zero")
    H.eq(w:GetStringValue(), "x", c[1] .. " Lua gets the text up to it")
    C.argError(2, getmetatable(w).SetStringValue, w)
    C.argError(2, getmetatable(w).SetStringValue, w, true)
  end
end)

H.case("static text colour: a table read in full, the host's redraw argument false", function()
  local t, n = C.new("NewStaticText", "UI_StaticText")
  H.eq(H.count(t:SetCustomTextColor { red = 1, green = 0, blue = 0, alpha = 1 }), 0, "returns nothing")
  H.eq(C.last(n), "SetCustomTextColor(1, 0, 0, 1, false)", "red, green, blue, alpha, then false")
  -- An extra argument after the colour, even nil, does not hide it.
  t:SetCustomTextColor({ red = 0.5, green = 0.25, blue = 1, alpha = 0.75 }, nil)
  local c = n:control().color
  H.eq(table.concat(c, " "), "0.5 0.25 1 0.75", "colour with an extra nil argument")
  local m = registry.orvStaticText
  C.argError(2, m.SetCustomTextColor, t, "red")
  C.argError(2, m.SetCustomTextColor, t)
  H.raises("number expected", m.SetCustomTextColor, t, { red = 1, green = 0, blue = 0 })
  H.eq(table.concat(n:control().color, " "), "0.5 0.25 1 0.75", "a refused colour changed nothing")
end)

H.case("text edit: select all", function()
  local e, n = C.new("NewTextEdit", "UI_TextEdit")
  e:SetStringValue("abc")
  H.eq(n:control().allSelected, false, "nothing selected")
  H.eq(H.count(e:SelectAll()), 0, "returns nothing")
  H.eq(n:control().allSelected, true, "all selected")
  H.eq(C.last(n), "SelectAll()", "logged")
  H.raises("Invalid type conversion", registry.orvEditText.SelectAll, controls.NewStaticText())
end)

H.case("search box: ghost text and three limits, truncated toward zero; beyond an int no host call", function()
  local s, n = C.new("NewSearchBox", "UI_SearchBox")
  H.eq(H.count(s:SetGhostText("Suche…")), 0, "SetGhostText returns nothing")
  H.eq(n:control().ghost, "Suche…", "ghost text")
  local limits = {
    { "SetSearchHistoryMaxSize", "GetSearchHistoryMaxSize", "historyMax" },
    { "SetSavedSearchMaxSize", "GetSavedSearchMaxSize", "savedMax" },
    { "SetSearchHistoryDisplayMaxSize", "GetSearchHistoryDisplayMaxSize", "displayMax" },
  }
  local accepted = { { 7.9, 7 }, { -2.5, -2 }, { "12", 12 }, { 2147483647, 2147483647 }, { -2147483648.5, -2147483648 } }
  local refused = { 2147483648, -2147483649, 1e300, 0 / 0 }
  local m = registry.orvSearchBox
  for _, l in ipairs(limits) do
    for _, a in ipairs(accepted) do
      H.eq(H.count(s[l[1]](s, a[1])), 0, l[1] .. " returns nothing")
      H.eq(n:control()[l[3]], a[2], l[1] .. " " .. tostring(a[1]))
      H.eq(s[l[2]](s), a[2], l[2] .. " " .. tostring(a[1]))
    end
    n:setControl { [l[3]] = 5 }
    H.eq(s[l[2]](s), 5, l[2] .. " reads the host")
    for _, r in ipairs(refused) do
      H.eq(H.count(m[l[1]](s, r)), 0, l[1] .. " " .. tostring(r) .. " returns nothing")
      H.eq(n:control()[l[3]], 5, l[1] .. " " .. tostring(r) .. " changed nothing")
    end
    C.argError(2, m[l[1]], s, "many")
  end
  H.raises("Invalid type conversion", m.SetGhostText, controls.NewTextEdit(), "x")
end)

H.finish()
