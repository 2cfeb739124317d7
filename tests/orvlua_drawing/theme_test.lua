-- The theme's colours, font names and sizes by index, and the displays.
local H = require "harness"
local host = require "orvdrawhost"
local probe = require "orvhostprobe"
require "orvhost_prelude"
local Theme = require "orvlua.orvTheme"
local MonitorInfo = require "orvlua.orvMonitorInfo"

local function call(fn, ...)
  local r = { fn(...) }
  return unpack(r)
end

H.case("the published indices", function()
  local fields = {
    Color_TabBackground = 277, Color_StaticTextNormalText = 282, Color_StaticTextDisableText = 283,
    Color_TextOnDarkBackground = 303, Color_ToolBarWellStartGradient = 295, Color_ToolBarWellEndGradient = 296,
    Text_Main_Large = 0, Text_Main_Small = 1, Text_Title = 2,
  }
  for name, value in pairs(fields) do H.eq(Theme[name], value, name) end
  H.eq(Theme, _G.Theme, "global Theme")
end)

H.case("colours come through the colour factory as the host gives them", function()
  probe.reset()
  local c = Theme.GetColor(Theme.Color_TabBackground)
  H.eq(c._type, "RGBA", "built by the colour factory")
  H.eq(c.red, 0.25, "red of the tab background"); H.eq(c.alpha, 1, "alpha")
  host.setThemeColor(282, 0.5, 0.25, 0.125, 0.75)
  c = Theme.GetColor(282)
  H.eq(c.red, 0.5, "red"); H.eq(c.green, 0.25, "green"); H.eq(c.blue, 0.125, "blue"); H.eq(c.alpha, 0.75, "alpha")
  H.raises("number expected", call, Theme.GetColor, "tab")
  H.raises("number expected", call, Theme.GetColor)
  probe.reset()
end)

H.case("font names and sizes", function()
  H.eq(Theme.GetFontName(Theme.Text_Title), "Sans Bold", "title font")
  H.eq(Theme.GetFontName(Theme.Text_Main_Small), "Sans", "small font")
  H.eq(Theme.GetFontSize(Theme.Text_Main_Large), 13, "large size")
  H.eq(Theme.GetFontSize(Theme.Text_Main_Small), 11, "small size")
  H.eq(Theme.GetFontSize(99), 12, "any other index passes to the host")
  H.raises("number expected", call, Theme.GetFontSize, {})
end)

H.case("opening the theme again gives the same table", function()
  local first = Theme
  first.marker = true
  package.loaded["orvlua.orvTheme"] = nil
  local again = require "orvlua.orvTheme"
  H.eq(again, first, "same table")
  H.eq(again.marker, true, "keeps what it had")
  H.eq(again.Color_TabBackground, 277, "fields set again")
end)

H.case("monitors: count, rectangles by 1-based index, the monitor of a rectangle", function()
  host.setMonitors { { 0, 0, 1920, 1080 }, { 1920, -200, 1280, 1024 } }
  local info = MonitorInfo.NewMonitorInfo()
  H.eq(info:GetMonitorCount(), 2, "two displays")
  local r = info:GetMonitorRect(1)
  H.eq(r._type, "RectF32", "pushed through the rectangle factory")
  H.eq(r.left, 0, "first left"); H.eq(r.width, 1920, "first width")
  r = info:GetMonitorRect(2)
  H.eq(r.left, 1920, "second left"); H.eq(r.top, -200, "second top"); H.eq(r.height, 1024, "second height")
  H.eq(H.count(info:GetMonitorRect(3)), 0, "no third display")
  H.eq(H.count(info:GetMonitorRect(0)), 0, "index 0 asks for no display")
  H.eq(H.count(info:GetMonitorRect("first")), 0, "a non-number asks for no display")
  local m = info:GetMonitorRectFromRect { left = 2000, top = 0, width = 100, height = 100 }
  H.eq(m.left, 1920, "the rectangle lies on the second display")
  H.raises("table expected", call, info.GetMonitorRectFromRect, info, 5)
  H.eq(getmetatable(info).GetMonitorCount, info.GetMonitorCount, "the metatable indexes itself")
  H.eq(MonitorInfo, _G.orvMonitorInfo, "global orvMonitorInfo")
  host.setMonitors { { 0, 0, 1920, 1080 } }
end)

H.case("monitor methods on a collected or foreign object", function()
  local info = MonitorInfo.NewMonitorInfo(true)
  local gc = getmetatable(info).__gc
  gc(info)
  gc(info) -- twice is harmless
  H.eq(H.count(info:GetMonitorCount()), 0, "nothing after __gc")
  H.eq(H.count(info:GetMonitorRect(1)), 0, "nothing after __gc")
  H.eq(H.count(info.GetMonitorCount(5)), 0, "a non-userdata gives nothing")
  H.raises("orvlua.orvMonitorInfo expected", call, info.GetMonitorCount, io.stdout)
end)

H.finish()
