-- Integers a script passes where the host takes one of its enumerations: a
-- value outside the enumeration is an argument error and never reaches the
-- host; the first and last values still do.
local H = require "harness"
local probe = require "orvhostprobe"
local draw = require "orvdrawhost"
require "orvhost_prelude"
local Alert = require "orvlua.uisupport.Alert"
require "orvlua.drawbot.orvDrawbot"
local surfaceLib = require "orvlua.drawbot.orvSurfaceInterface"

local RED = { red = 1, green = 0, blue = 0, alpha = 1 }

-- Out of range for every enumeration below (each starts at 0).
local outside = { -1, -5, 67, 2 ^ 31, -2 ^ 31 - 1, 2 ^ 53, 1e300, -1e300, math.huge, -math.huge, 0 / 0 }

-- One row per enumeration argument: how to call with a value (under pcall),
-- the last valid value, the error text, and how many host calls were made.
local enumerations = {
  {
    what = "alert type",
    last = Alert.TypeRetryCancel,
    call = function(v) return Alert.Show(v, Alert.IconNone, "a", "b") end,
    hostCalls = function() return #probe.calls("Alert") end,
  },
  {
    what = "alert icon",
    last = Alert.IconNote,
    call = function(v) return Alert.Show(Alert.TypeOk, v, "a", "b") end,
    hostCalls = function() return #probe.calls("Alert") end,
  },
  {
    what = "alignment",
    last = surfaceLib.kTextAlignment_Right,
    canvas = true,
    call = function(v, s) return s:DrawString("abc", 1, 2, RED, v) end,
  },
}

local function drawStrings(c)
  local n = 0
  for _, line in ipairs(c:journal()) do
    if line:find("DrawString", 1, true) then n = n + 1 end
  end
  return n
end

for _, e in ipairs(enumerations) do
  H.case(e.what .. ": values outside the enumeration are argument errors", function()
    probe.reset()
    local c = draw.newCanvas(20, 20)
    local function run(v)
      local ok, err
      local drew, drawErr = c:draw(function(db)
        if e.canvas then ok, err = pcall(e.call, v, db:GetSurface()) else ok, err = pcall(e.call, v) end
      end)
      H.truthy(drew, tostring(drawErr))
      return ok, err
    end
    local count = e.canvas and function() return drawStrings(c) end or e.hostCalls
    for _, v in ipairs(outside) do
      local before = count()
      local ok, err = run(v)
      H.eq(ok, false, e.what .. " " .. tostring(v) .. " refused")
      H.truthy(tostring(err):find(e.what .. " out of range", 1, true), tostring(err))
      H.truthy(tostring(err):find("bad argument", 1, true), "a standard argument error: " .. tostring(err))
      H.eq(count(), before, e.what .. " " .. tostring(v) .. " never reached the host")
    end
    for _, v in ipairs { 0, e.last, e.last + 0.5, -0.5 } do
      local before = count()
      local ok, err = run(v)
      H.truthy(ok, e.what .. " " .. v .. ": " .. tostring(err))
      H.eq(count(), before + 1, e.what .. " " .. v .. " reached the host")
    end
  end)
end

H.case("a non-number alert type or icon still counts as 0", function()
  probe.reset()
  Alert.Show("yes", {}, "a", "b")
  local c = probe.calls("Alert")
  H.eq(c[#c].args[2] .. c[#c].args[3], "00", "TypeOk, IconNone")
end)

H.finish()
