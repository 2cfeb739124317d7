-- The layout dialog: a description file run modally with the stand-in's
-- queued actions, the script's handlers deciding what each action does.
local H = require "harness"
local probe = require "orvhostprobe"
local shell = require "orvshellhost"

local outDir = arg[1] or "."
local LyoDialog = shell.initLua("LyoDialog")

local function write(name, text)
  local path = outDir .. "/" .. name
  local f = assert(io.open(path, "w"))
  f:write(text)
  f:close()
  return path
end

local DIALOG = write("dialog.xml", [[
<dialog title="Settings">
  <node class="UI_SubView" id="body" rect="0 0 200 80">
    <node class="UI_Checkbox" id="ok" rect="10 10 80 20" label="Fine"/>
    <node class="UI_StaticText" id="label" rect="10 40 80 20"/>
  </node>
</dialog>]])
local NO_LAYOUT = write("nolayout.xml", [[<dialog title="Empty"/>]])
local BROKEN = write("broken.xml", [[<dialog><node class="UI_SubView"]])

local function lastCall()
  local calls = probe.calls("LyoDialog")
  return calls[#calls]
end

-- Runs the dialog with the actions queued; answers the window's call log
-- (ending with "EndOK()" or "EndCancel()") and what the handlers saw.
local function run(actions, handlers, path)
  probe.queueAnswer("LyoDialog", 0, actions)
  local seen = {}
  handlers = handlers or {}
  local init = handlers.initialize
  local window
  handlers.initialize = function(dlg)
    window = probe.node("body"):parent() -- keeps the window alive for the log
    seen.dialog = dlg
    if init then init(dlg, seen) end
  end
  LyoDialog.doLyoDialog(path or DIALOG, handlers)
  return window and window:log() or {}, seen
end

local function ended(log)
  for i = #log, 1, -1 do
    if log[i] == "EndOK()" or log[i] == "EndCancel()" then return log[i] end
  end
end

H.case("library, metatable and the control library", function()
  H.eq(LyoDialog, _G.LyoDialog, "global")
  H.eq(type(LyoDialog.doLyoDialog), "function", "doLyoDialog")
  local mt = debug.getregistry()["Lyo.LyoDialog"]
  H.eq(mt.__index, mt, "metatable")
  H.eq(type(mt.setTitle) .. type(mt.getControl), "functionfunction", "methods")
  H.eq(type(debug.getregistry()["orvOS_Window"]), "table", "controls opened")
  local top = select("#", shell.initLua("LyoDialog"))
  H.eq(top, 1, "a second opening leaves only the library")
end)

H.case("missing, broken and layout-less descriptions end quietly", function()
  probe.reset()
  H.eq(select("#", LyoDialog.doLyoDialog(outDir .. "/none.xml", {})), 0, "missing file")
  H.eq(select("#", LyoDialog.doLyoDialog(BROKEN)), 0, "broken file")
  local initialized = false
  LyoDialog.doLyoDialog(NO_LAYOUT, { initialize = function() initialized = true end })
  H.eq(#probe.calls("LyoDialog"), 0, "nothing run")
  H.raises("string expected", LyoDialog.doLyoDialog, nil)
end)

H.case("OK needs the handler's consent; the dialog closes with OK", function()
  probe.reset()
  local answers = { false, true }
  local seen = {}
  local log = run({ { "do_ok", "" }, { "do_apply", "v" }, { "do_ok", "" }, { "after", "" } }, {
    on_do_ok = function(dlg, action)
      seen[#seen + 1] = action
      return table.remove(answers, 1)
    end,
    on_do_apply = function(dlg, action) seen[#seen + 1] = action return true end,
    on_after = function() seen[#seen + 1] = "after" end,
  })
  H.eq(table.concat(seen, ","), "do_ok,do_apply,do_ok", "handlers in order; nothing after the close")
  H.eq(ended(log), "EndOK()", "closed with OK")
end)

H.case("without handlers the built-in actions act", function()
  probe.reset()
  H.eq(ended(run({ { "do_ok", "" } }, {})), "EndOK()", "OK")
  H.eq(ended(run({ { "do_cancel", "" } }, {})), "EndCancel()", "cancel")
  H.eq(ended(run({ { "do_help", "" } }, {})), "EndCancel()", "help does nothing; closing the window cancels")
  H.eq(ended(run({ { "do_ok", "" } }, { on_do_ok = "not a function" })), "EndOK()", "non-function ignored")
  local before = #probe.calls("LyoDialog")
  LyoDialog.doLyoDialog(DIALOG, "not a table")
  LyoDialog.doLyoDialog(DIALOG)
  H.eq(#probe.calls("LyoDialog"), before + 2, "runs without a handler table")
end)

H.case("a raising handler consents; answers other than true refuse", function()
  probe.reset()
  H.eq(ended(run({ { "do_cancel", "" } }, { on_do_cancel = function() error("boom") end })), "EndCancel()",
    "an error still closes with cancel")
  for _, answer in ipairs { false, 1, "yes", {} } do
    local log = run({ { "do_ok", "" } }, { on_do_ok = function() return answer end })
    H.eq(ended(log), "EndCancel()", "answer " .. tostring(answer) .. " keeps it open until the window closes")
  end
end)

H.case("initialize: controls, the title and the dialog object", function()
  probe.reset()
  local kinds = {}
  local log, seen = run({ { "do_custom", "7" }, { "do_ok", "" } }, {
    initialize = function(dlg, seen)
      local box = dlg:getControl("ok")
      kinds.box = getmetatable(box) == debug.getregistry()["orvCheckbox"]
      kinds.text = getmetatable(dlg:getControl("label")) == debug.getregistry()["orvStaticText"]
      kinds.none = select("#", dlg:getControl("nothing"))
      kinds.notDialog = select("#", getmetatable(dlg).getControl({}, "ok"))
      dlg:setTitle("Hello")
    end,
    on_do_custom = function(dlg, action)
      kinds.custom = action
      kinds.customDialog = getmetatable(dlg) == debug.getregistry()["Lyo.LyoDialog"]
      dlg:setTitle("")
    end,
  })
  H.eq(kinds.box, true, "check box wrapper")
  H.eq(kinds.text, true, "static text wrapper")
  H.eq(kinds.none, 0, "no such control")
  H.eq(kinds.notDialog, 0, "not a dialog object")
  H.eq(kinds.custom, "do_custom", "unknown action reaches its handler")
  H.eq(kinds.customDialog, true, "with a dialog object")
  H.eq(lastCall().args[1], "title Hello", "the title set in initialize is the window's")
  H.eq(ended(log), "EndOK()", "the unknown action was otherwise ignored")
  local titles = {}
  for _, l in ipairs(log) do if l:match("^SetTitle") then titles[#titles + 1] = l end end
  H.eq(table.concat(titles, ";"), 'SetTitle("Hello")', "the empty title never reached the window")

  -- kept past its dialog's end, the object does nothing
  local dlg = seen.dialog
  H.eq(select("#", dlg:getControl("ok")), 0, "getControl after the run")
  H.eq(select("#", dlg:setTitle("late")), 0, "setTitle after the run")
end)

H.case("a handler may run a second dialog; each answers to its own handlers", function()
  probe.reset()
  local order = {}
  probe.queueAnswer("LyoDialog", 0, { { "do_nest", "" }, { "do_ok", "" } })
  probe.queueAnswer("LyoDialog", 0, { { "do_cancel", "" } })
  LyoDialog.doLyoDialog(DIALOG, {
    on_do_nest = function(outer)
      order[#order + 1] = "nest"
      LyoDialog.doLyoDialog(DIALOG, { on_do_cancel = function() order[#order + 1] = "inner cancel" return true end })
      order[#order + 1] = select("#", outer:getControl("ok")) == 1 and "outer alive" or "outer dead"
    end,
    on_do_ok = function() order[#order + 1] = "outer ok" return true end,
  }, "extra", "arguments")
  H.eq(table.concat(order, ","), "nest,inner cancel,outer alive,outer ok", "nested runs")
end)

H.case("the host's own modal run takes the handler table from its stack", function()
  probe.reset()
  probe.queueAnswer("LyoDialog", 0, { { "do_ok", "" }, { "do_cancel", "" } })
  local seen = {}
  H.eq(shell.doModal(DIALOG, {
    initialize = function(dlg) seen[#seen + 1] = "init" end,
    on_do_ok = function(dlg, a) seen[#seen + 1] = a return false end,
    on_do_cancel = function(dlg, a) seen[#seen + 1] = a return true end,
  }), 1, "DoModal answers 1")
  H.eq(table.concat(seen, ","), "init,do_ok,do_cancel", "handlers ran")
end)

H.finish()
