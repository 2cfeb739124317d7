-- orvlua.ulm.app: the running application, its settings and command chain,
-- and activation callbacks called by the application's notifier.
local H = require "harness"
local probe = require "orvhostprobe"
local shell = require "orvshellhost"

probe.startApp()
require "orvlua.proplist" -- the host opens it; settings objects carry its metatable
local App = require "orvlua.ulm.app"

H.case("library, event names and the application object", function()
  H.eq(App, _G.App, "global App")
  H.eq(App.appActivated, "appActivated", "appActivated")
  H.eq(App.appDeactivated, "appDeactivated", "appDeactivated")
  local app = App.GetApp()
  H.truthy(tostring(app):match("^uLmApp%(0x%x+%)$"), "tostring " .. tostring(app))
  local mt = debug.getregistry()["orvlua.ulm.App"]
  H.eq(getmetatable(app), mt, "metatable")
  H.eq(mt.__index, mt, "__index")
end)

H.case("callbacks run in registration order, per event, errors contained", function()
  local seen = {}
  local ids = {
    App.AddAppActivationCallback("appActivated", function() seen[#seen + 1] = "a1" end),
    App.AddAppActivationCallback("appActivated", function() error("boom") end),
    App.AddAppActivationCallback("appActivated", function() seen[#seen + 1] = "a2" end),
    App.AddAppActivationCallback("appDeactivated", function() seen[#seen + 1] = "d" end),
  }
  for i, id in ipairs(ids) do H.truthy(id > 0, "id " .. i) end
  probe.setAppActive(true)
  H.eq(table.concat(seen, ","), "a1,a2", "activated")
  probe.setAppActive(false)
  H.eq(table.concat(seen, ","), "a1,a2,d", "deactivated")
  for i = 1, 3 do App.RemoveAppActivationCallback("appActivated", ids[i]) end
  App.RemoveAppActivationCallback("appDeactivated", ids[4])
  probe.setAppActive(true)
  probe.setAppActive(false)
  H.eq(#seen, 3, "all removed")
end)

H.case("an unknown event gives 0 and keeps no reference", function()
  local called = false
  local free = shell.ref(true)
  shell.unref(free) -- the next reference made takes this slot
  H.eq(App.AddAppActivationCallback("appStarted", function() called = true end), 0, "unknown event")
  local next = shell.ref(true)
  H.eq(next, free, "no registry reference made")
  shell.unref(next)
  probe.setAppActive(true)
  H.eq(called, false, "never called")
  H.raises("string expected", App.AddAppActivationCallback, nil, function() end)
  H.raises("function expected", App.AddAppActivationCallback, "appActivated", 1)
end)

H.case("removing an id under the other event changes nothing", function()
  local count = 0
  local id = App.AddAppActivationCallback("appActivated", function() count = count + 1 end)
  local fn = debug.getregistry()[id]
  App.RemoveAppActivationCallback("appDeactivated", id)
  H.eq(debug.getregistry()[id], fn, "reference kept")
  probe.setAppActive(true)
  H.eq(count, 1, "still called")
  App.RemoveAppActivationCallback("appActivated", id)
  H.truthy(debug.getregistry()[id] ~= fn, "reference released")
  probe.setAppActive(true)
  H.eq(count, 1, "gone")
end)

H.case("a callback may remove a later one or reopen the module while delivering", function()
  local seen = {}
  local second
  local first = App.AddAppActivationCallback("appActivated", function()
    seen[#seen + 1] = "first"
    App.RemoveAppActivationCallback("appActivated", second)
  end)
  second = App.AddAppActivationCallback("appActivated", function() seen[#seen + 1] = "second" end)
  probe.setAppActive(true)
  H.eq(table.concat(seen, ","), "first", "removed one not called")
  App.RemoveAppActivationCallback("appActivated", first)

  seen = {}
  App.AddAppActivationCallback("appActivated", function()
    seen[#seen + 1] = "reopen"
    package.loaded["orvlua.ulm.app"] = nil
    require "orvlua.ulm.app"
  end)
  App.AddAppActivationCallback("appActivated", function() seen[#seen + 1] = "after" end)
  probe.setAppActive(true)
  H.eq(table.concat(seen, ","), "reopen", "reopening drops the rest")
  probe.setAppActive(true)
  H.eq(table.concat(seen, ","), "reopen", "and every callback")
end)

H.case("settings are lent, commands go through the chain, the loop ends", function()
  local app = App.GetApp()
  local settings = app:GetAppSettings()
  settings:SetStringValue("who", "me")
  H.eq(App.GetApp():GetAppSettings():GetStringValue("who"), "me", "the application's own list")
  settings = nil
  collectgarbage() collectgarbage()
  H.eq(App.GetApp():GetAppSettings():GetStringValue("who"), "me", "not deleted by the collector")

  local handled = {}
  require "orvlua.orvCmdAttachment".registerCmdAttachment {
    doCmdHandle = function(self, cmd) handled[#handled + 1] = cmd return { isHandled = true } end,
  }
  app:PostCommand(4711)
  H.eq(handled[#handled], 4711, "the chain reached the attachment")
  local called = probe.calledCommands()
  H.eq(called[#called], 4711, "recorded by the chain")
  H.raises("number expected", app.PostCommand, app, "x")

  H.eq(probe.eventLoopEnded(), false, "running")
  app:EndEventLoop()
  H.eq(probe.eventLoopEnded(), true, "ended")
end)

H.case("an object outlived by its application does nothing", function()
  local old = App.GetApp()
  probe.stopApp()
  H.eq(H.count(old:GetAppSettings()), 0, "no settings without the application")
  old:PostCommand(1)
  old:EndEventLoop()
  local none = App.GetApp()
  H.eq(H.count(none:GetAppSettings()), 0, "made with no application")
  probe.startApp()
  H.eq(H.count(old:GetAppSettings()), 0, "a new application is not the old one")
  H.eq(H.count(App.GetApp():GetAppSettings()), 1, "a new object reaches it")
  H.raises("orvlua.ulm.App expected", App.GetApp().GetAppSettings, {})
end)

H.case("a callback sees the stack of a host call untouched", function()
  -- the attachment's host call checks its own stack; here the notifier runs
  -- inside a Lua call with arguments of its own
  package.loaded["orvlua.ulm.app"] = nil
  App = require "orvlua.ulm.app" -- listens to the new application
  local got
  App.AddAppActivationCallback("appActivated", function(...) got = select("#", ...) end)
  local function outer(a, b, c)
    probe.setAppActive(true)
    return a, b, c
  end
  local a, b, c = outer("x", "y", "z")
  H.eq(a .. b .. c, "xyz", "arguments kept")
  H.eq(got, 0, "called with no arguments")
end)

probe.stopApp()
H.finish()
