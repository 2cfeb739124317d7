-- Every module name orvlua answers to, loaded by the interpreter's own
-- require: the library table each one gives, its global, and a second open.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"
probe.startApp() -- orvlua.orvWorkspace binds to the running application's workspace

local modules = {
  { name = "orvlua", global = "orvString", fields = { "Compare", "MatchB" } },
  { name = "orvlua.orvcore.orvTypes", global = "orvTypes", fields = { "ORV_OS_Flag_ALL" },
    metatable = "orvlua.core.orvTypes" },
  { name = "orvlua.proplist", global = "PropList", fields = { "NewPropList" }, metatable = "orvlua.core.PropList" },
  { name = "orvlua.filesupport.FileUtils", global = "FileUtils", fields = { "DirIsLocked", "FileModifiedTime" },
    metatable = "orvlua.filesupport.FileUtils" },
  { name = "orvlua.orvLogging", global = "orvLogging", fields = { "doLogMessage" } },
  { name = "orvlua.debugSupport", global = "debugSupport", fields = { "captureCode", "coverageSupport" } },
  { name = "orvlua.datatransfer.OSDataTransfer", global = "OSDataTransfer", fields = {} },
  { name = "orvlua.datatransfer.OSReceiveData", global = "OSReceiveData", fields = {} },
  { name = "orvlua.datatransfer.OSSendData", global = "OSSendData", fields = {} },
  { name = "orvlua.drawbot.PenInterface", global = "PenInterface", fields = {} },
  { name = "orvlua.drawbot.ShaderInterface", global = "Shader", fields = {} },
  { name = "orvlua.ulm.app", global = "App", fields = { "GetApp" } },
  { name = "orvlua.orvToolBar", global = "orvToolBar", fields = { "uiDraw" }, metatable = "orvlua.orvToolBar" },
  { name = "orvlua.uisupport.Alert", global = "Alert", fields = {} },
  { name = "orvlua.OSMenu", global = "OSMenu", fields = {} },
  { name = "orvluaTrackviewOverlay", global = "orvTrackviewOverlay", fields = {} },
  { name = "orvluaTrackView", global = "orvTrackView", fields = {} },
  { name = "orvlua.orvWorkspace", global = "orvWorkspace", fields = { "RegisterTabCreator", "GetMainTLW" } },
  { name = "orvlua.orvTabPanel", global = "orvTabPanel", fields = { "tabDestroyed" },
    metatable = "orvlua.orvTabPanel" },
  { name = "orvlua.orvCmdAttachment", global = "orvCmdAttachment", fields = {} },
  { name = "orvlua.orvOSFileDialogToolkit", global = "orvOSFileDialogToolkit", fields = {} },
  { name = "orvlua.drawbot.orvSurfaceInterface", global = "orvSurfaceInterface", fields = {} },
  { name = "orvlua.drawbot.orvDrawbot", global = "orvDrawbot", fields = {}, metatable = "orvlua.orvDrawbot" },
  { name = "orvlua.drawbot.orvSupplier", global = "orvSupplierInterface", fields = {} },
  { name = "orvlua.drawbot.orvPathInterface", global = "PathInterface", fields = {} },
  { name = "orvlua.drawbot.orvImageInterface", global = "ImageInterface", fields = {} },
  { name = "orvlua.orvcontrols", global = "orvcontrols", fields = {} },
  { name = "orvlua.orvUIResources", global = "orvUIResources", fields = {}, metatable = "orvlua.orvUIResources" },
  { name = "orvlua.InputCapture", global = "InputCapture", fields = {}, metatable = "orvlua.InputCapture" },
  { name = "orvlua.UINodeManager", global = "UINodeManager", fields = {} },
  { name = "orvlua.orvTheme", global = "Theme", fields = { "GetColor" } },
  { name = "orvlua.orvMonitorInfo", global = "orvMonitorInfo", fields = {} },
}

H.case("each module name loads its library", function()
  for _, m in ipairs(modules) do
    local lib = require(m.name)
    H.eq(type(lib), "table", m.name)
    H.eq(lib, _G[m.global], m.name .. " answers the global " .. m.global)
    H.eq(package.loaded[m.name], lib, m.name .. " in package.loaded")
    for _, f in ipairs(m.fields) do H.truthy(lib[f] ~= nil, m.name .. " has " .. f) end
    if m.metatable then H.eq(type(debug.getregistry()[m.metatable]), "table", m.metatable) end
  end
end)

H.case("the root table and its numeric table", function()
  H.eq(type(orvlua), "table", "global orvlua")
  H.eq(type(orvlua.numeric), "table", "orvlua.numeric")
  H.eq(type(orvlua.numeric.unmatrix), "function", "unmatrix")
end)

H.case("opening a module again fills the table it already has", function()
  for _, m in ipairs(modules) do
    local first = require(m.name)
    first.marker = m.name
    package.loaded[m.name] = nil
    local again = require(m.name)
    H.eq(again, first, m.name .. " reopened")
    H.eq(again.marker, m.name, m.name .. " keeps what it had")
  end
  -- the root keeps one numeric table per open
  H.eq(type(orvlua.numeric.invertMatrix), "function", "numeric after reopening")
end)

H.case("an unknown module name below orvlua is an error, not a crash", function()
  H.raises("orvlua.noSuchModule", require, "orvlua.noSuchModule")
end)

H.finish()
