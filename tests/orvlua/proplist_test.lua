-- orvlua.proplist and orvlua.orvcore.orvTypes: values, sub-lists found
-- through their parent at each use, and the objects' life cycle.
local H = require "harness"

local PropList = require "orvlua.proplist"
local orvTypes = require "orvlua.orvcore.orvTypes"

H.case("orvTypes constants", function()
  H.eq(orvTypes, package.loaded["orvlua.orvcore.orvTypes"], "loaded")
  H.eq(orvTypes.ORV_OS_Flag_WIN, 1, "WIN")
  H.eq(orvTypes.ORV_OS_Flag_MAC, 2, "MAC")
  H.eq(orvTypes.ORV_OS_Flag_THIS_ONE, 2, "THIS_ONE")
  H.eq(orvTypes.ORV_OS_Flag_ALL, -1, "ALL")
  local mt = debug.getregistry()["orvlua.core.orvTypes"]
  H.eq(mt.__index, mt, "metatable")
end)

H.case("strings and numbers round trip; missing keys give nothing", function()
  local p = PropList.NewPropList()
  local cases = {
    { "SetStringValue", "GetStringValue", "name", "Caf\195\169 \228\184\173" },
    { "SetStringValue", "GetStringValue", "empty", "" },
    { "SetStringValue", "GetStringValue", "", "empty key" },
    { "SetFloatValue", "GetFloatValue", "half", 0.5 },
    { "SetFloatValue", "GetFloatValue", "neg", -1234.5 },
  }
  for _, c in ipairs(cases) do
    p[c[1]](p, c[3], c[4])
    H.eq(p[c[2]](p, c[3]), c[4], c[2] .. " " .. c[3])
  end
  H.eq(H.count(p:GetStringValue("nope")), 0, "missing string")
  H.eq(H.count(p:GetFloatValue("nope")), 0, "missing number")
  H.eq(H.count(p:GetFloatValue("name")), 0, "a string is not a number")
  H.eq(H.count(p:GetStringValue("half")), 0, "a number is not a string")
  H.eq(H.count(p:GetSubList("name")), 0, "a string is not a list")
end)

H.case("numbers are kept as 32-bit floats", function()
  local p = PropList.NewPropList()
  p:SetFloatValue("x", 0.1)
  local v = p:GetFloatValue("x")
  H.truthy(v ~= 0.1, "not the double 0.1")
  H.near(v, 0.100000001490116119384765625, 0, "the float nearest to 0.1")
  p:SetFloatValue("big", 1e300)
  H.eq(p:GetFloatValue("big"), math.huge, "beyond the float range")
  p:SetFloatValue("small", -1e300)
  H.eq(p:GetFloatValue("small"), -math.huge, "below the float range")
  p:SetFloatValue("int", 16777217)
  H.eq(p:GetFloatValue("int"), 16777216, "rounded to float")
end)

H.case("RemoveValue and Clear", function()
  local p = PropList.NewPropList()
  p:SetStringValue("a", "1")
  p:SetFloatValue("b", 2)
  p:NewSubList("c")
  H.eq(p:RemoveValue("a"), true, "removed")
  H.eq(p:RemoveValue("a"), false, "already gone")
  H.eq(H.count(p:GetStringValue("a")), 0, "value gone")
  H.eq(p:GetFloatValue("b"), 2, "other value kept")
  p:Clear()
  H.eq(H.count(p:GetFloatValue("b")), 0, "cleared number")
  H.eq(H.count(p:GetSubList("c")), 0, "cleared sub-list")
end)

H.case("sub-lists are seen through a later GetSubList", function()
  local p = PropList.NewPropList()
  H.eq(H.count(p:GetSubList("prefs")), 0, "missing sub-list")
  local s = p:NewSubList("prefs")
  s:SetStringValue("colour", "blue")
  local deeper = s:NewSubList("window")
  deeper:SetFloatValue("width", 640)
  local again = p:GetSubList("prefs")
  H.eq(again:GetStringValue("colour"), "blue", "value through a second object")
  H.eq(again:GetSubList("window"):GetFloatValue("width"), 640, "two levels down")
  again:SetStringValue("colour", "red")
  H.eq(s:GetStringValue("colour"), "red", "both objects see one list")
end)

H.case("a sub-list keeps its parent object alive", function()
  local s
  do
    local p = PropList.NewPropList()
    s = p:NewSubList("keep")
    s:NewSubList("inner"):SetStringValue("k", "v")
  end
  collectgarbage("collect")
  collectgarbage("collect")
  s:SetFloatValue("n", 3)
  H.eq(s:GetFloatValue("n"), 3, "sub-list still works")
  H.eq(s:GetSubList("inner"):GetStringValue("k"), "v", "its own sub-list too")
end)

H.case("a sub-list whose list is gone gives no result", function()
  local cases = {
    { name = "removed", drop = function(p) p:RemoveValue("s") end },
    { name = "cleared", drop = function(p) p:Clear() end },
    { name = "overwritten by a string", drop = function(p) p:SetStringValue("s", "text") end },
    { name = "parent collected by hand", drop = function(p) getmetatable(p).__gc(p) end },
  }
  for _, c in ipairs(cases) do
    local p = PropList.NewPropList()
    local s = p:NewSubList("s")
    local inner = s:NewSubList("inner")
    s:SetStringValue("k", "v")
    c.drop(p)
    for _, obj in ipairs({ s, inner }) do
      H.eq(H.count(obj:GetStringValue("k")), 0, c.name .. ": GetStringValue")
      H.eq(H.count(obj:GetFloatValue("k")), 0, c.name .. ": GetFloatValue")
      H.eq(H.count(obj:GetSubList("inner")), 0, c.name .. ": GetSubList")
      H.eq(H.count(obj:NewSubList("new")), 0, c.name .. ": NewSubList")
      H.eq(H.count(obj:RemoveValue("k")), 0, c.name .. ": RemoveValue")
      H.eq(H.count(obj:SetStringValue("k", "v")), 0, c.name .. ": SetStringValue")
      H.eq(H.count(obj:SetFloatValue("k", 1)), 0, c.name .. ": SetFloatValue")
      H.eq(H.count(obj:Clear()), 0, c.name .. ": Clear")
    end
  end
end)

H.case("a sub-list replaced under its key is found again by the key", function()
  local p = PropList.NewPropList()
  local s = p:NewSubList("s")
  s:SetStringValue("old", "1")
  p:NewSubList("s"):SetStringValue("new", "2")
  H.eq(H.count(s:GetStringValue("old")), 0, "the old list is gone")
  H.eq(s:GetStringValue("new"), "2", "the object reaches the new one")
end)

H.case("the metatable indexes itself; __gc is idempotent; tostring", function()
  local p = PropList.NewPropList()
  local mt = getmetatable(p)
  H.eq(mt.__index, mt, "__index is the metatable")
  H.eq(mt.GetStringValue, p.GetStringValue, "methods found in the metatable")
  H.eq(mt, debug.getregistry()["orvlua.core.PropList"], "registry metatable")
  H.eq(type(mt.__gc), "function", "metatable __gc")
  H.truthy(string.match(tostring(p), "^PropList%(0?x?%x+%)$"), "tostring: " .. tostring(p))
  H.eq(p:__tostring(), tostring(p), "tostring method")
  p:__gc()
  mt.__gc(p)
  H.eq(H.count(p:GetStringValue("a")), 0, "released list gives nothing")
  H.eq(H.count(p:SetStringValue("a", "b")), 0, "and takes nothing")
end)

H.case("argument errors", function()
  local p = PropList.NewPropList()
  local cases = {
    { "GetStringValue", {}, "bad argument #1" },
    { "GetStringValue", { p }, "bad argument #2" },
    { "SetStringValue", { p, "k" }, "bad argument #3" },
    { "SetStringValue", { p, "k", {} }, "bad argument #3" },
    { "SetFloatValue", { p, "k", "x" }, "bad argument #3" },
    { "GetSubList", { p, nil }, "bad argument #2" },
    { "NewSubList", { {}, "k" }, "bad argument #1" },
    { "RemoveValue", { io.stdout, "k" }, "bad argument #1" },
  }
  for _, c in ipairs(cases) do H.raises(c[3], p[c[1]], unpack(c[2], 1, 3)) end
end)

H.finish()
