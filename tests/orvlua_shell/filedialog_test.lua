-- orvlua.orvOSFileDialogToolkit: open and save-as dialogs with queued
-- answers, the options they were shown with, and the folder remembered in
-- the application's settings.
local H = require "harness"
local probe = require "orvhostprobe"

local Dialogs = require "orvlua.orvOSFileDialogToolkit"
require "orvlua.proplist"
local App = require "orvlua.ulm.app"

local DOCS = "/tmp/orvlua-shell-docs"

local function lastCall(kind)
  local calls = probe.calls(kind)
  return calls[#calls]
end

-- The recorded argument that starts with prefix, without the prefix.
local function arg(call, prefix)
  for _, a in ipairs(call.args) do
    if a:sub(1, #prefix) == prefix then return a:sub(#prefix + 1) end
  end
end

local function fresh()
  probe.reset()
  probe.stopApp()
  probe.startApp()
  probe.setFolders(DOCS, "/tmp", "/tmp")
end

local function openOptions(extra)
  local o = { filters = { { description = "Text", extension = "txt" }, { description = "Caf\195\169", extension = "md" } },
              documentPath = "", windowTitle = "Pick one" }
  for k, v in pairs(extra or {}) do o[k] = v end
  return o
end

H.case("library", function()
  H.eq(Dialogs, _G.orvOSFileDialogToolkit, "global")
  for _, f in ipairs { "doOpenFileDialog", "doSaveAsFileDialog", "GetDefaultPath" } do
    H.eq(type(Dialogs[f]), "function", f)
  end
end)

H.case("open: chosen files, the options shown, the folder remembered", function()
  fresh()
  H.eq(Dialogs.GetDefaultPath(), DOCS, "nothing remembered: the documents folder")
  probe.queueAnswer("OS_FileOpenDialog", 1, { "/data/a/one.txt", "/data/b/two.txt", "/data/c/three.txt" })
  local r = { Dialogs.doOpenFileDialog(openOptions { allowMultipleFiles = 1 }) }
  H.eq(#r, 2, "two results")
  H.eq(r[1], true, "chosen")
  H.eq(table.concat(r[2], ","), "/data/a/one.txt,/data/b/two.txt,/data/c/three.txt", "files in order")
  local c = lastCall("OS_FileOpenDialog")
  H.eq(arg(c, "title "), "Pick one", "title")
  H.eq(arg(c, "folder "), DOCS, "empty path starts in the documents folder")
  H.eq(arg(c, "flags "), "5", "several files")
  H.eq(c.args[5], "parent", "parented to the main window")
  H.eq(c.args[6] .. ";" .. c.args[7], "filter Text|txt;filter Caf\195\169|md", "filters in order")
  H.eq(Dialogs.GetDefaultPath(), "/data/c", "folder of the last file remembered")
  local dirs = App.GetApp():GetAppSettings():GetSubList("RecentDirs")
  H.eq(dirs:GetStringValue("OpenDocPath"), "/data/c", "in the application's settings")

  probe.queueAnswer("OS_FileOpenDialog", 1, { "/data/d/x.txt" })
  Dialogs.doOpenFileDialog(openOptions())
  H.eq(arg(lastCall("OS_FileOpenDialog"), "folder "), "/data/c", "the next dialog starts there")
  H.eq(arg(lastCall("OS_FileOpenDialog"), "flags "), "4", "one file")
end)

H.case("a given folder wins; a single-file dialog gives one path", function()
  fresh()
  probe.queueAnswer("OS_FileOpenDialog", 1, { "/e/f/one.txt", "/e/g/two.txt" })
  local ok, files = Dialogs.doOpenFileDialog(openOptions { documentPath = "/start/here" })
  H.eq(ok, true, "chosen")
  H.eq(#files, 1, "one file")
  H.eq(arg(lastCall("OS_FileOpenDialog"), "folder "), "/start/here", "given folder")
  H.eq(Dialogs.GetDefaultPath(), "/e/f", "its folder remembered")
end)

H.case("cancel answers exactly false and remembers nothing", function()
  fresh()
  probe.queueAnswer("OS_FileOpenDialog", 0, { "/x/y.txt" })
  local r = { Dialogs.doOpenFileDialog(openOptions()) }
  H.eq(#r, 1, "one result")
  H.eq(r[1], false, "false")
  probe.queueAnswer("OS_FileOpenDialog", 1, {}) -- OK with no file
  H.eq(select("#", Dialogs.doOpenFileDialog(openOptions())), 1, "no file is no choice")
  H.eq(select("#", Dialogs.doSaveAsFileDialog(openOptions { documentName = "n" })), 1, "unanswered save-as")
  H.eq(Dialogs.GetDefaultPath(), DOCS, "nothing remembered")
end)

H.case("save-as: the proposed name, the chosen file, its folder remembered", function()
  fresh()
  probe.queueAnswer("OS_FileSaveAsDialog", 1, { "/out/dir/new.txt" })
  local r = { Dialogs.doSaveAsFileDialog(openOptions { documentName = "Untitled.txt", filters = {} }) }
  H.eq(#r, 2, "two results")
  H.eq(r[1], true, "chosen")
  H.eq(r[2], "/out/dir/new.txt", "path")
  local c = lastCall("OS_FileSaveAsDialog")
  H.eq(arg(c, "name "), "Untitled.txt", "proposed name")
  H.eq(arg(c, "flags "), "2", "flags")
  H.eq(arg(c, "filter "), nil, "no filters")
  H.eq(arg(c, "title "), "", "the title is not applied to save-as")
  H.eq(Dialogs.GetDefaultPath(), "/out/dir", "remembered")
end)

H.case("bad options raise before any dialog is shown", function()
  fresh()
  local bad = {
    { "no options", {}, "table expected" },
    { "options not last", { openOptions(), 1 }, "table expected" },
    { "filters missing", { { documentPath = "", windowTitle = "" } }, "table expected" },
    { "entry not a table", { openOptions { filters = { "txt" } } }, "table expected" },
    { "description missing", { openOptions { filters = { { extension = "txt" } } } }, "string expected" },
    { "extension a table", { openOptions { filters = { { description = "d", extension = {} } } } }, "string expected" },
    { "path missing", { { filters = {}, windowTitle = "" } }, "string expected" },
    { "title missing", { { filters = {}, documentPath = "" } }, "string expected" },
  }
  for _, b in ipairs(bad) do
    H.raises(b[3], Dialogs.doOpenFileDialog, unpack(b[2]))
  end
  H.raises("string expected", Dialogs.doSaveAsFileDialog, openOptions())
  H.eq(#probe.calls("OS_FileOpenDialog") + #probe.calls("OS_FileSaveAsDialog"), 0, "nothing shown")
end)

H.case("without an application nothing is remembered and there is no parent", function()
  probe.reset()
  probe.stopApp()
  probe.setFolders(DOCS, "/tmp", "/tmp")
  probe.queueAnswer("OS_FileOpenDialog", 1, { "/k/l.txt" })
  H.eq(Dialogs.doOpenFileDialog(openOptions()), true, "still works")
  H.eq(lastCall("OS_FileOpenDialog").args[5], "no parent", "no parent")
  H.eq(Dialogs.GetDefaultPath(), DOCS, "nothing to remember in")
end)

probe.stopApp()
H.finish()
