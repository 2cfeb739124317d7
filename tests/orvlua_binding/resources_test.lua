-- The library "orvUIResources": resources objects of the three sets, images
-- loaded through a drawing supplier, cursors, and the accessor errors.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"

local controls = require "orvlua.orvcontrols"
local res = require "orvlua.orvUIResources"

-- Runs fn(drawing object) inside a draw callback of a fresh view.
local function inDraw(fn)
  local view = controls.NewSubView()
  view:UI_SetNodeID("canvas")
  view:UI_SetLocalRectF { left = 0, top = 0, width = 10, height = 10 }
  local ok, err
  view:BindOrvOperation("uiDraw", function(d) ok, err = pcall(fn, d); return true end)
  probe.node("canvas"):draw(10, 10)
  H.truthy(ok, tostring(err))
end

H.case("the library table", function()
  H.eq(res, orvUIResources, "the global")
  H.eq(res.orvui_resources, "orvui_resources", "framework set")
  H.eq(res.ulm_resources, "ulm_resources", "shell set")
  H.eq(res.app_resources, "app_resources", "application set")
  H.eq(type(res.getResources), "function", "getResources")
end)

H.case("each set gives an object; the application's only while an application runs", function()
  probe.stopApp()
  local framework = res.getResources(res.orvui_resources)
  local shell = res.getResources(res.ulm_resources)
  H.eq(getmetatable(framework), debug.getregistry()["orvlua.orvUIResources"], "metatable")
  H.truthy(getmetatable(shell) == getmetatable(framework), "same kind")
  H.eq(H.count(res.getResources(res.app_resources)), 0, "no application: not found, no value")
  probe.startApp()
  local app = res.getResources(res.app_resources)
  H.eq(type(app), "userdata", "with an application")
  probe.stopApp()
  H.truthy(tostring(framework):match("^orvUIResources%(0?x?%x+%)$"), tostring(framework))
  H.truthy(tostring(framework) ~= tostring(shell), "the address of each object")
end)

H.case("unknown accessors and bad arguments are errors", function()
  for _, name in ipairs { "", "ORVUI_RESOURCES", "orvui_resources ", "app_resources\0x" } do
    H.raises("resource accessor '" .. name:gsub("%z.*", "") .. "' not found", res.getResources, name)
  end
  H.raises("bad argument #1", res.getResources)
  H.raises("bad argument #1", res.getResources, {})
end)

H.case("images come from the set's cache through a drawing supplier", function()
  probe.addImage("orvui_resources", "dot", 3, 2, 1, 0, 0, 1)
  local r = res.getResources(res.orvui_resources)
  inDraw(function(d)
    local image = r:getImage(d:GetSupplier(), "dot")
    H.eq(getmetatable(image), debug.getregistry()["orvlua.orvImageInterface"], "an image object")
    H.raises("image 'missing' not found", r.getImage, r, d:GetSupplier(), "missing")
    H.raises("bad argument #2", r.getImage, r, {}, "dot")
    H.raises("bad argument #3", r.getImage, r, d:GetSupplier())
  end)
  local lookups = probe.imageLookups("orvui_resources")
  H.eq(lookups[#lookups - 1], "dot", "looked up by name")
  H.raises("bad argument #1", r.getImage, {}, nil, "dot")
end)

H.case("DisplayCursor shows the cursor in the object's own set", function()
  res.getResources(res.ulm_resources):DisplayCursor(7)
  H.eq(probe.cursor("ulm_resources"), 7, "shown")
  res.getResources(res.orvui_resources):DisplayCursor(3)
  H.eq(probe.cursor("orvui_resources"), 3, "the framework's")
  H.eq(probe.cursor("ulm_resources"), 7, "the other set untouched")
  H.raises("bad argument #2", res.getResources(res.ulm_resources).DisplayCursor, res.getResources(res.ulm_resources))
end)

H.finish()
