-- orvlua.filesupport.FileUtils against a folder of real files made here.
local H = require "harness"

local FileUtils = require "orvlua.filesupport.FileUtils"

local function sh(cmd)
  local ok = os.execute(cmd)
  assert(ok == 0 or ok == true, "command failed: " .. cmd)
end

local base = os.tmpname()
os.remove(base)
sh("mkdir -p '" .. base .. "/sub dir' '" .. base .. "/caf\195\169'")
local function write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text or "x")
  f:close()
end
write(base .. "/plain.txt")
write(base .. "/caf\195\169/n\195\182te.txt")

local function entries(dir)
  local p = io.popen("ls -A '" .. dir .. "'")
  local names = {}
  for line in p:lines() do names[#names + 1] = line end
  p:close()
  table.sort(names)
  return table.concat(names, ",")
end

local isRoot = (function()
  local p = io.popen("id -u")
  local id = p:read("*l")
  p:close()
  return id == "0"
end)()

H.case("library table and metatable", function()
  H.eq(FileUtils, package.loaded["orvlua.filesupport.FileUtils"], "loaded")
  for _, name in ipairs({ "DirIsLocked", "FileIsReadOnly", "DirExists", "FileExists", "FileModifiedTime" }) do
    H.eq(type(FileUtils[name]), "function", name)
  end
  local mt = debug.getregistry()["orvlua.filesupport.FileUtils"]
  H.eq(type(mt), "table", "registry metatable")
  H.eq(mt.__index, mt, "__index")
end)

H.case("DirIsLocked creates a file and leaves nothing behind", function()
  local before = entries(base)
  local cases = {
    { base, false }, { base .. "/", false }, { base .. "/sub dir", false }, { base .. "/caf\195\169", false },
    { base .. "/missing", true }, { base .. "/plain.txt", true }, { "/proc", true }, { "", false },
    { base .. "\0/x", true },
  }
  for _, c in ipairs(cases) do H.eq(FileUtils.DirIsLocked(c[1]), c[2], string.format("DirIsLocked(%q)", c[1])) end
  H.eq(entries(base), before, "folder unchanged")
  H.eq(entries(base .. "/sub dir"), "", "sub-folder still empty")
  H.raises("bad argument #1", FileUtils.DirIsLocked)
  H.raises("bad argument #1", FileUtils.DirIsLocked, {})
end)

H.case("DirIsLocked on a folder nobody may write", function()
  local dir = base .. "/locked"
  sh("mkdir '" .. dir .. "' && chmod 555 '" .. dir .. "'")
  -- root writes anyway; everyone else cannot
  H.eq(FileUtils.DirIsLocked(dir), not isRoot, "mode 555")
  sh("chmod 755 '" .. dir .. "'")
end)

H.case("existence and read-only questions", function()
  sh("cp '" .. base .. "/plain.txt' '" .. base .. "/ro.txt' && chmod 444 '" .. base .. "/ro.txt'")
  local cases = {
    { "FileExists", base .. "/plain.txt", true },
    { "FileExists", base .. "/caf\195\169/n\195\182te.txt", true },
    { "FileExists", base .. "/nothing.txt", false },
    { "DirExists", base, true },
    { "DirExists", base .. "/sub dir", true },
    { "DirExists", base .. "/caf\195\169", true },
    { "DirExists", base .. "/plain.txt", false },
    { "DirExists", base .. "/missing", false },
    { "FileIsReadOnly", base .. "/plain.txt", false },
    { "FileIsReadOnly", base .. "/ro.txt", not isRoot },
    { "FileIsReadOnly", base .. "/nothing.txt", false },
    { "FileIsReadOnly", "/proc/sys/kernel/ostype", true },
  }
  for _, c in ipairs(cases) do
    H.eq(FileUtils[c[1]](c[2]), c[3], string.format("%s(%q)", c[1], c[2]))
  end
  H.raises("bad argument #1", FileUtils.FileExists)
  H.raises("bad argument #1", FileUtils.DirExists, nil)
end)

H.case("FileModifiedTime counts microseconds since 1970 as text", function()
  local cases = {
    { "@1", "1000000" },
    { "@0", "0" },
    { "@1.5", "1500000" },
    { "@-2", "-2000000" },
    { "@1700000000.123456", "1700000000123456" },
  }
  for _, c in ipairs(cases) do
    sh("touch -m -d '" .. c[1] .. "' '" .. base .. "/plain.txt'")
    H.eq(FileUtils.FileModifiedTime(base .. "/plain.txt"), c[2], "touch " .. c[1])
  end
end)

H.case("FileModifiedTime looks at its last argument", function()
  sh("touch -m -d @5 '" .. base .. "/plain.txt'")
  sh("touch -m -d @7 '" .. base .. "/ro.txt'")
  H.eq(FileUtils.FileModifiedTime(base .. "/plain.txt", base .. "/ro.txt"), "7000000", "second path")
  H.eq(FileUtils.FileModifiedTime(base .. "/ro.txt", base .. "/plain.txt"), "5000000", "swapped")
  H.eq(H.count(FileUtils.FileModifiedTime(base .. "/nothing.txt")), 0, "no file, no result")
  H.raises("bad argument", FileUtils.FileModifiedTime)
  H.raises("bad argument", FileUtils.FileModifiedTime, base .. "/plain.txt", {})
end)

sh("rm -rf '" .. base .. "'")
H.finish()
