-- Every module name orvlua answers to, loaded by the interpreter's own
-- require: the library table each one gives, its global, and a second open.
local H = require "harness"

local modules = {
  { name = "orvlua", global = "orvString", fields = { "Compare", "MatchB" } },
  { name = "orvlua.orvcore.orvTypes", global = "orvTypes", fields = { "ORV_OS_Flag_ALL" },
    metatable = "orvlua.core.orvTypes" },
  { name = "orvlua.proplist", global = "PropList", fields = { "NewPropList" }, metatable = "orvlua.core.PropList" },
  { name = "orvlua.filesupport.FileUtils", global = "FileUtils", fields = { "DirIsLocked", "FileModifiedTime" },
    metatable = "orvlua.filesupport.FileUtils" },
  { name = "orvlua.orvLogging", global = "orvLogging", fields = { "doLogMessage" } },
  { name = "orvlua.debugSupport", global = "debugSupport", fields = { "captureCode", "coverageSupport" } },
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
