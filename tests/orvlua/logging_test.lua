-- orvlua.orvLogging and orvlua.debugSupport as scripts see them.
local H = require "harness"

local orvLogging = require "orvlua.orvLogging"
local debugSupport = require "orvlua.debugSupport"

H.case("doLogMessage takes a text or a number as its last argument and answers nothing", function()
  H.eq(orvLogging, package.loaded["orvlua.orvLogging"], "loaded")
  H.eq(orvLogging, _G.orvLogging, "global")
  local accepted = { { "hello" }, { 42 }, { "" }, { "caf\195\169" }, { {}, "last one counts" }, { "a\0b" } }
  for _, args in ipairs(accepted) do
    H.eq(H.count(orvLogging.doLogMessage(unpack(args))), 0, "results")
  end
  H.raises("bad argument", orvLogging.doLogMessage)
  H.raises("bad argument", orvLogging.doLogMessage, {})
  H.raises("bad argument", orvLogging.doLogMessage, "text", nil)
  H.raises("bad argument", orvLogging.doLogMessage, "text", true)
end)

H.case("debugSupport carries captureCode and the coverage table", function()
  H.eq(debugSupport, package.loaded["orvlua.debugSupport"], "loaded")
  H.eq(type(debugSupport.captureCode), "function", "captureCode")
  H.eq(type(debugSupport.coverageSupport), "table", "coverageSupport")
  -- the interpreter has no debugger: nothing is checked, nothing is answered
  H.eq(H.count(debugSupport.captureCode()), 0, "no debugger")
  H.eq(H.count(debugSupport.captureCode("name", "code")), 0, "no debugger, arguments")
  package.loaded["orvlua.debugSupport"] = nil
  local again = require "orvlua.debugSupport"
  H.eq(again, debugSupport, "reopened: the same table")
  H.eq(again.coverageSupport, debugSupport.coverageSupport, "the same coverage table")
end)

H.finish()
