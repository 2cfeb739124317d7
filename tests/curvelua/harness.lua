-- Tiny test runner for the curvelua scripts, plus an evaluation of cubic
-- bezier chains written straight from the Bernstein form, in double, so that
-- results of the module are checked against something it does not compute.
local H = {}

local failed, passed = 0, 0

function H.case(name, fn)
  local ok, err = xpcall(fn, debug.traceback)
  if ok then
    passed = passed + 1
    print("ok   " .. name)
  else
    failed = failed + 1
    io.stderr:write("FAIL " .. name .. ": " .. tostring(err) .. "\n")
  end
end

function H.finish()
  print(string.format("%d passed, %d failed", passed, failed))
  os.exit(failed == 0 and 0 or 1)
end

function H.eq(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: expected %s, got %s", what or "value", tostring(expected), tostring(actual)), 2)
  end
end

function H.near(actual, expected, tol, what)
  if type(actual) ~= "number" or math.abs(actual - expected) > tol then
    error(string.format("%s: expected %s within %g, got %s", what or "value", tostring(expected), tol,
      tostring(actual)), 2)
  end
end

function H.truthy(v, what)
  if not v then error((what or "condition") .. " does not hold", 2) end
end

-- Calls fn(...) expecting an error whose message contains each of the plain
-- texts in `texts` (a string or a list); returns the message.
function H.raises(texts, fn, ...)
  local ok, err = pcall(fn, ...)
  if ok then error("expected an error, the call succeeded", 2) end
  err = tostring(err)
  if type(texts) == "string" then texts = { texts } end
  for _, t in ipairs(texts) do
    if not string.find(err, t, 1, true) then
      error(string.format("error message %q lacks %q", err, t), 2)
    end
  end
  return err
end

function H.count(...) return select("#", ...) end

function H.pt(x, y) return { x = x, y = y } end

function H.samePoint(p, q, tol, what)
  H.near(p.x, q.x, tol, (what or "point") .. ".x")
  H.near(p.y, q.y, tol, (what or "point") .. ".y")
end

function H.dist(p, q) return math.sqrt((p.x - q.x) ^ 2 + (p.y - q.y) ^ 2) end

-- Cubic chain given by its control points (3S + 1 of them).
local function piece(ctrl, b)
  local s = (#ctrl - 1) / 3
  local k = math.floor(b)
  if k >= s then k = s - 1 end
  if k < 0 then k = 0 end
  local t = b - k
  local i = 3 * k + 1
  return ctrl[i], ctrl[i + 1], ctrl[i + 2], ctrl[i + 3], t
end

function H.bezierPoint(ctrl, b)
  if #ctrl == 1 then return { x = ctrl[1].x, y = ctrl[1].y } end
  local p0, p1, p2, p3, t = piece(ctrl, b)
  local u = 1 - t
  local w0, w1, w2, w3 = u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t
  return { x = w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
           y = w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y }
end

-- Derivative inside the piece that b selects (for a whole b below S the piece
-- starting there).
function H.bezierDerivative(ctrl, b)
  local p0, p1, p2, p3, t = piece(ctrl, b)
  local u = 1 - t
  local a, c, d = 3 * u * u, 6 * u * t, 3 * t * t
  return { x = a * (p1.x - p0.x) + c * (p2.x - p1.x) + d * (p3.x - p2.x),
           y = a * (p1.y - p0.y) + c * (p2.y - p1.y) + d * (p3.y - p2.y) }
end

-- Distance from p to the chain, over a dense polyline of it.
function H.distanceToChain(ctrl, p, steps)
  steps = steps or 400
  local s = (#ctrl - 1) / 3
  if s == 0 then return H.dist(ctrl[1], p) end
  local best = math.huge
  local prev = H.bezierPoint(ctrl, 0)
  for i = 1, s * steps do
    local q = H.bezierPoint(ctrl, i / steps)
    local ex, ey = q.x - prev.x, q.y - prev.y
    local len2 = ex * ex + ey * ey
    local t = 0
    if len2 > 0 then
      t = ((p.x - prev.x) * ex + (p.y - prev.y) * ey) / len2
      if t < 0 then t = 0 elseif t > 1 then t = 1 end
    end
    local d = H.dist({ x = prev.x + t * ex, y = prev.y + t * ey }, p)
    if d < best then best = d end
    prev = q
  end
  return best
end

function H.arc(radius, count)
  local pts = {}
  for i = 0, count - 1 do
    local a = i / radius
    pts[#pts + 1] = H.pt(radius * math.cos(a), radius * math.sin(a))
  end
  return pts
end

-- An L: along x from (0, 0) to (n, 0), then up to (n, n), one unit apart.
function H.ell(n)
  local pts = {}
  for i = 0, n do pts[#pts + 1] = H.pt(i, 0) end
  for i = 1, n do pts[#pts + 1] = H.pt(n, i) end
  return pts
end

return H
