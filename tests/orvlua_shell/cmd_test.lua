-- orvlua.orvCmdAttachment: a Lua object in the application's command
-- handler answers enabling queries and executes commands. The host side
-- (orvshellhost) asks the application the way its menus do, and checks that
-- its own stack comes back unchanged from every call into Lua.
local H = require "harness"
local probe = require "orvhostprobe"
local shell = require "orvshellhost"

probe.startApp()
local Cmd = require "orvlua.orvCmdAttachment"

-- A fresh application per case: attachments cannot be removed.
local function fresh()
  probe.stopApp()
  probe.startApp()
end

H.case("library and host entry", function()
  H.eq(Cmd, _G.orvCmdAttachment, "global")
  H.eq(type(Cmd.registerCmdAttachment), "function", "function")
  H.eq(shell.initLua("orvCmdAttachment"), Cmd, "InitLua fills the same table")
end)

H.case("queries and executions reach the object's methods", function()
  fresh()
  local log = {}
  local obj = {}
  function obj:doCmdEnable(cmd)
    log[#log + 1] = "enable " .. cmd
    H.eq(self, obj, "called as a method")
    if cmd == 1 then return { isHandled = true, isEnabled = true, isChecked = true, newDisplayString = "Fresh" } end
    if cmd == 2 then return { isHandled = true } end
    if cmd == 3 then return { isHandled = false, isEnabled = true, newDisplayString = "ignored" } end
    if cmd == 4 then return { isHandled = true, isEnabled = 1, newDisplayString = 12 } end
    if cmd == 5 then error("broken") end
    if cmd == 6 then return "not a table" end
    return nil
  end
  function obj:doCmdHandle(cmd)
    log[#log + 1] = "handle " .. cmd
    return { isHandled = cmd < 10 }
  end
  H.eq(H.count(Cmd.registerCmdAttachment(obj)), 0, "no result")
  H.eq(shell.attachmentCount(), 1, "attached")

  local cases = {
    -- cmd, handled, enabled, checked, text (outputs start true, true, "Old")
    { 1, true, true, true, "Fresh" },
    { 2, true, false, false, "Old" },   -- handled without flags: disabled, unchecked, text kept
    { 3, false, true, true, "Old" },    -- not handled: nothing changes
    { 4, true, true, false, "12" },     -- truth of any value; a number as text
    { 5, false, true, true, "Old" },    -- an error is not handled
    { 6, false, true, true, "Old" },    -- a reply that is no table
    { 7, false, true, true, "Old" },
  }
  for _, c in ipairs(cases) do
    local handled, enabled, checked, text = shell.appCommandEnabled(c[1], "Old")
    H.eq(handled, c[2], "handled " .. c[1])
    H.eq(enabled, c[3], "enabled " .. c[1])
    H.eq(checked, c[4], "checked " .. c[1])
    H.eq(text, c[5], "text " .. c[1])
  end
  H.eq(shell.appCommand(3), true, "executed")
  H.eq(shell.appCommand(12), false, "declined")
  H.eq(log[#log - 1] .. ";" .. log[#log], "handle 3;handle 12", "doCmdHandle called")
end)

H.case("an object without doCmdEnable leaves enabling to the chain", function()
  fresh()
  local handled = 0
  Cmd.registerCmdAttachment { doCmdHandle = function() handled = handled + 1 return { isHandled = true } end }
  H.eq(shell.appCommandEnabled(9, "x"), false, "not handled")
  H.eq(shell.appCommand(9), true, "executing still works")
  H.eq(handled, 1, "once")
end)

H.case("the first attachment that handles wins; the same table twice is two attachments", function()
  fresh()
  local calls = 0
  local obj = { doCmdHandle = function() calls = calls + 1 return { isHandled = false } end }
  Cmd.registerCmdAttachment(obj)
  Cmd.registerCmdAttachment(obj)
  H.eq(shell.attachmentCount(), 2, "two attachments")
  H.eq(shell.appCommand(1), false, "nobody handles")
  H.eq(calls, 2, "both asked")
end)

H.case("argument rules", function()
  fresh()
  H.eq(H.count(Cmd.registerCmdAttachment()), 0, "no argument")
  H.eq(H.count(Cmd.registerCmdAttachment({}, {})), 0, "two arguments")
  H.eq(shell.attachmentCount(), 0, "nothing attached")
  H.raises("table expected", Cmd.registerCmdAttachment, "x")
  probe.stopApp()
  Cmd.registerCmdAttachment {} -- no application: nothing to attach to, no error
  probe.startApp()
end)

H.case("the object stays alive while attached and is released with the application", function()
  fresh()
  local weak = setmetatable({}, { __mode = "v" })
  do
    local obj = { doCmdHandle = function() return { isHandled = true } end }
    weak[1] = obj
    Cmd.registerCmdAttachment(obj)
  end
  collectgarbage() collectgarbage()
  H.truthy(weak[1] ~= nil, "kept by the attachment")
  H.eq(shell.appCommand(1), true, "still answers")
  probe.stopApp()
  collectgarbage() collectgarbage()
  H.eq(weak[1], nil, "released when the attachment went")
  probe.startApp()
end)

H.case("a closed state is never called", function()
  fresh()
  local before, after = shell.closedState(package.cpath, 77)
  H.eq(before, true, "handled while open")
  H.eq(after, false, "not handled once closed")
  probe.stopApp() -- destroys the attachment of the closed state
  probe.startApp()
end)

probe.stopApp()
H.finish()
