-- What the control-wrapper scripts share: the harness, the probe, the
-- controls library, and small helpers over the stand-in's call log.
local H = require "harness"
local probe = require "orvhostprobe"
require "orvhost_prelude"
local controls = require "orvlua.orvcontrols"

local C = { H = H, probe = probe, controls = controls, registry = debug.getregistry() }

-- A new control of the library and the probe's handle on its host node.
function C.new(constructor, class, ...)
  local w = controls[constructor](...)
  local n = probe.newest(class)
  H.truthy(n, constructor .. " made a " .. class)
  n:clearLog()
  return w, n
end

-- The last entry of the node's call log.
function C.last(n)
  local log = n:log()
  return log[#log]
end

-- Whether the node's call log holds the entry; clears the log.
function C.logged(n, entry)
  local found = false
  for _, e in ipairs(n:log()) do
    if e == entry then found = true end
  end
  n:clearLog()
  return found
end

-- The nearest single-precision value of x, as the host keeps it (x given
-- here as the decimal text of that float).
C.float = {
  [0.1] = 0.100000001490116119384765625,
  [2.1] = 2.099999904632568359375,
  [0.3] = 0.300000011920928955078125,
}

-- Calls a method of a metatable directly (so an argument error names its
-- position counted with the wrapper) and returns the message.
function C.argError(position, fn, ...)
  return H.raises("bad argument #" .. position, fn, ...)
end

return C
