-- Views loaded from XML resources of the running application: a panel with a
-- tree, buttons and an image built through the library's node factory, the
-- root placed at the origin and shown, and the names a script may ask for.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"

local controls = require "orvlua.orvcontrols"
local registry = debug.getregistry()

local panel = [[
<view class="UI_SubView" id="panel" rect="40 30 300 200" hidden="1">
  <view class="LuaMultiColumnTree" id="files" rect="0 0 300 150"/>
  <view class="UI_TextButton" id="ok" rect="200 160 90 30" label="OK"/>
  <view class="LuaPictureButton" id="refresh" rect="10 160 30 30"/>
  <view class="LuaStaticImage" id="logo" rect="50 160 30 30"/>
  <view class="LuaOverlaySubView" id="overlay" rect="0 0 300 200"/>
</view>]]

H.case("a panel from the application's resources", function()
  probe.reset()
  probe.startApp()
  probe.setResource("app_resources", "panel", "xml", panel)
  local root = controls.LoadControlsFromXml("panel")
  H.eq(getmetatable(root), registry.orvSubView, "root wrapper")
  local node = probe.node("panel")
  local left, top, width, height = node:rect()
  H.eq(string.format("%g %g %g %g", left, top, width, height), "0 0 300 200", "moved to the origin")
  H.eq(node:state().shown, true, "shown")

  H.eq(probe.node("files"):class(), "LuaMultiColumnTree", "the library's tree")
  H.eq(probe.node("refresh"):class(), "UI_PictureButton", "picture button")
  H.eq(probe.node("logo"):class(), "UI_StaticImage", "static image")
  H.eq(probe.node("overlay"):class(), "LuaOverlaySubView", "overlay")
  H.eq(probe.node("ok"):state().label, "OK", "button label")

  -- The image controls draw through the theme provider, once named.
  probe.addImage("app_resources", "logo_N", 8, 6, 1, 0, 0, 1)
  probe.addImage("app_resources", "refresh_P", 5, 4, 0, 1, 0, 1)
  H.eq(H.count(probe.node("logo"):requestImage(4)), 0, "no name, no image")
  local logo, refresh = root:GetDescendentByID("logo"), root:GetDescendentByID("refresh")
  H.eq(getmetatable(logo), registry.orvUI_StaticImage, "static image wrapper")
  H.eq(getmetatable(refresh), registry.orvUI_PictureButton, "picture button wrapper")
  logo:SetImageName("logo")
  refresh:SetImageBaseName("refresh")
  local w, h = probe.node("logo"):requestImage(4)
  H.eq(w .. "x" .. h, "8x6", "image supplied by the theme provider")
  w, h = probe.node("refresh"):requestImage(1)
  H.eq(w .. "x" .. h, "5x4", "pressed picture supplied by the theme provider")

  -- The tree of the view is scriptable.
  local tree = root:GetDescendentByID("files")
  H.eq(getmetatable(tree), registry["Orv.MultiColumnTree"], "tree wrapper")
  tree:CreateAndAppendRow(nil, false, "one")
  tree:CreateAndAppendRow(nil, false, "two")
  local drawn = {}
  tree:BindOrvOperation("mctDrawCell", function(db, row, column, rect)
    drawn[#drawn + 1] = row:GetID()
    tree:DrawCellString(db, rect, row:GetID(), { red = 0, green = 0, blue = 0, alpha = 1 })
  end)
  node:draw(300, 200)
  H.eq(table.concat(drawn, ","), "one,two", "rows drawn within the panel")

  root, tree, node, logo, refresh = nil, nil, nil, nil, nil
  collectgarbage("collect")
  collectgarbage("collect")
  H.eq(probe.node("panel"), nil, "the view goes with its last wrapper")
end)

H.case("a missing resource, a missing class and no application", function()
  probe.reset()
  probe.startApp()
  H.eq(H.count(controls.LoadControlsFromXml("nothing")), 0, "no resource: no view")
  probe.setResource("app_resources", "broken", "xml", '<view class="NoSuchClass"/>')
  H.raises("NoSuchClass", controls.LoadControlsFromXml, "broken")
  probe.setResource("app_resources", "lower", "xml", '<view class="luaMultiColumnTree"/>')
  H.raises("luaMultiColumnTree", controls.LoadControlsFromXml, "lower")
  probe.stopApp()
  probe.setResource("app_resources", "panel", "xml", panel)
  H.eq(H.count(controls.LoadControlsFromXml("panel")), 0, "no application: no view")
end)

H.case("a resource name is a single file name", function()
  for _, name in ipairs { "", ".", "..", "../panel", "xml/panel", "/etc/passwd", "a\\b", "pa\0nel" } do
    H.raises("not a path", controls.LoadControlsFromXml, name)
  end
  H.raises("bad argument #1", controls.LoadControlsFromXml)
end)

H.finish()
