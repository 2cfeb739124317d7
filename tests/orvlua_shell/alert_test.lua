-- orvlua.uisupport.Alert: the shell's alerts with queued answers; what each
-- call showed is read back from the stand-in's call records.
local H = require "harness"
local probe = require "orvhostprobe"

local Alert = require "orvlua.uisupport.Alert"

local function lastCall()
  local calls = probe.calls("Alert")
  return calls[#calls]
end

H.case("constants", function()
  H.eq(Alert, _G.Alert, "global Alert")
  local expected = {
    IconNone = 0, IconStop = 1, IconQuestion = 2, IconCaution = 3, IconNote = 4,
    TypeOk = 0, TypeOkCancel = 1, TypeAbortRetryIgnore = 2, TypeYesNoCancel = 3, TypeYesNo = 4,
    TypeRetryCancel = 5,
    ResponseOk = 0, ResponseCancel = 1, ResponseAbort = 2, ResponseIgnore = 3, ResponseYes = 4,
    ResponseNo = 5, ResponseRetry = 6,
  }
  for k, v in pairs(expected) do H.eq(Alert[k], v, k) end
  local mt = debug.getregistry()["orvlua.uisupport.Alert"]
  H.eq(mt.__index, mt, "metatable")
end)

H.case("Show passes type, icon and texts and answers the pressed button", function()
  probe.reset()
  probe.queueAnswer("Alert", Alert.ResponseNo)
  H.eq(Alert.Show(Alert.TypeYesNo, Alert.IconQuestion, "Save?", "Caf\195\169"), Alert.ResponseNo, "response")
  local c = lastCall()
  H.eq(table.concat(c.args, "|"), "Show|4|2|Save?|Caf\195\169|no parent", "shown")

  probe.queueAnswer("Alert", 42)
  H.eq(Alert.Show(0, 4, "a", "b"), 42, "the shell's number, whatever it is")
  H.eq(lastCall().args[2] .. lastCall().args[3], "04", "TypeOk, IconNote")
end)

H.case("argument counts and odd values", function()
  probe.reset()
  H.eq(H.count(Alert.Show(1, 2, "a")), 0, "three arguments")
  H.eq(H.count(Alert.Show(1, 2, "a", "b", "c")), 0, "five arguments")
  H.eq(H.count(Alert.ShowStop("one")), 0, "one text")
  H.eq(H.count(Alert.ShowNote("a", "b", "c")), 0, "three texts")
  H.eq(#probe.calls("Alert"), 0, "nothing shown")

  Alert.Show("yes", {}, 12, 3.5)
  local c = lastCall()
  H.eq(c.args[2], "0", "non-number type is TypeOk")
  H.eq(c.args[3], "0", "non-number icon is IconNone")
  H.eq(c.args[4], "12", "number shown as its text")
  H.eq(c.args[5], "3.5", "fraction shown as its text")
  Alert.ShowCaution(nil, {})
  H.eq(lastCall().args[4] .. "|" .. lastCall().args[5], "|", "other values are empty texts")
end)

H.case("one-button alerts answer true once closed", function()
  probe.reset()
  for _, name in ipairs { "ShowNote", "ShowStop", "ShowCaution" } do
    local r = { Alert[name]("first", "second") }
    H.eq(#r, 1, name .. " result count")
    H.eq(r[1], true, name)
    H.eq(lastCall().args[1], name, name .. " reached the shell")
    H.eq(lastCall().args[4] .. "/" .. lastCall().args[5], "first/second", name .. " texts in order")
  end
end)

H.case("alerts are parented to the main window when an application runs", function()
  probe.reset()
  probe.startApp()
  Alert.ShowNote("a", "b")
  H.eq(lastCall().args[6], "parent", "parented")
  probe.stopApp()
  Alert.ShowNote("a", "b")
  H.eq(lastCall().args[6], "no parent", "no application, no parent")
end)

H.finish()
