-- orvlua.numeric: inversion and decomposition of 4 by 4 transforms, checked
-- against products and recompositions computed here in plain Lua.
local H = require "harness"

-- The factory the library calls for matrix results: rows of a plain table,
-- with the sixteen arguments kept for inspection.
function orvlua_CreateNewTransformMatrix(...)
  local v = { ... }
  H.eq(#v, 16, "factory argument count")
  return { kind = "transform", { v[1], v[2], v[3], v[4] }, { v[5], v[6], v[7], v[8] },
    { v[9], v[10], v[11], v[12] }, { v[13], v[14], v[15], v[16] } }
end

require "orvlua"
local numeric = orvlua.numeric

local function identity()
  return { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } }
end

local function mul(a, b)
  local c = {}
  for i = 1, 4 do
    c[i] = {}
    for j = 1, 4 do
      local s = 0
      for k = 1, 4 do s = s + a[i][k] * b[k][j] end
      c[i][j] = s
    end
  end
  return c
end

local function sameMatrix(a, b, tol, what)
  for i = 1, 4 do
    for j = 1, 4 do H.near(a[i][j], b[i][j], tol, string.format("%s[%d][%d]", what, i, j)) end
  end
end

local function sameVector(a, b, tol, what)
  H.eq(#a, #b, what .. " size")
  for i = 1, #b do H.near(a[i], b[i], tol, string.format("%s[%d]", what, i)) end
end

-- Row-vector transform from its parts: upper 3x3 = diag(scale) * shear * R,
-- R = rows of the x-y-z rotation, translation in the bottom row.
local function compose(t, r, s, sh)
  local cx, sx = math.cos(r[1]), math.sin(r[1])
  local cy, sy = math.cos(r[2]), math.sin(r[2])
  local cz, sz = math.cos(r[3]), math.sin(r[3])
  local R = {
    { cy * cz, cy * sz, -sy },
    { sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy },
    { cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy },
  }
  local Hs = { { 1, 0, 0 }, { sh[1], 1, 0 }, { sh[2], sh[3], 1 } }
  local m = {}
  for i = 1, 3 do
    m[i] = {}
    for j = 1, 3 do
      local v = 0
      for k = 1, 3 do v = v + Hs[i][k] * R[k][j] end
      m[i][j] = s[i] * v
    end
    m[i][4] = 0
  end
  m[4] = { t[1], t[2], t[3], 1 }
  return m
end

H.case("the root table holds the two functions", function()
  H.eq(type(numeric), "table", "orvlua.numeric")
  H.eq(type(numeric.invertMatrix), "function", "invertMatrix")
  H.eq(type(numeric.unmatrix), "function", "unmatrix")
end)

H.case("inverses multiply back to the identity", function()
  local cases = {
    identity(),
    { { 2, 0, 0, 0 }, { 0, 4, 0, 0 }, { 0, 0, 0.5, 0 }, { 3, -2, 7, 1 } },
    -- a zero first pivot: only partial pivoting gets past it
    { { 0, 1, 0, 0 }, { 1, 0, 0, 0 }, { 0, 0, 0, 1 }, { 0, 0, 1, 0 } },
    { { 4, -2, 1, 3 }, { 3, 6, -4, 2 }, { 2, 1, 8, -5 }, { 1, -3, 2, 7 } },
    compose({ 1, 2, 3 }, { 0.3, -0.7, 1.2 }, { 2, 0.5, 3 }, { 0.2, -0.1, 0.4 }),
  }
  for n, m in ipairs(cases) do
    local inv = numeric.invertMatrix(m)
    H.eq(inv.kind, "transform", "built by the factory")
    sameMatrix(mul(m, inv), identity(), 1e-12, "M*inv, case " .. n)
    sameMatrix(mul(inv, m), identity(), 1e-12, "inv*M, case " .. n)
  end
  sameMatrix(numeric.invertMatrix(identity()), identity(), 0, "identity is exact")
end)

H.case("singular matrices have no inverse", function()
  local cases = {
    { { 1, 2, 3, 4 }, { 0, 0, 0, 0 }, { 5, 6, 7, 8 }, { 1, 1, 1, 1 } },
    { { 1, 2, 3, 4 }, { 2, 4, 6, 8 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } },
    { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
  }
  for n, m in ipairs(cases) do H.eq(H.count(numeric.invertMatrix(m)), 0, "results, case " .. n) end
end)

H.case("unmatrix of the identity", function()
  local t, r, s, sh, p = numeric.unmatrix(identity())
  sameVector(t, { 0, 0, 0 }, 0, "translation")
  sameVector(r, { 0, 0, 0 }, 0, "rotation")
  sameVector(s, { 1, 1, 1 }, 0, "scale")
  sameVector(sh, { 0, 0, 0 }, 0, "shear")
  sameVector(p, { 0, 0, 0, 1 }, 0, "perspective")
end)

H.case("unmatrix recovers the parts a transform was composed of", function()
  local cases = {
    { name = "rotation about z", t = { 0, 0, 0 }, r = { 0, 0, math.pi / 2 }, s = { 1, 1, 1 }, sh = { 0, 0, 0 } },
    { name = "scale and translation", t = { 5, 6, 7 }, r = { 0, 0, 0 }, s = { 2, 2, 2 }, sh = { 0, 0, 0 } },
    { name = "everything", t = { -1, 2.5, 9 }, r = { 0.4, -0.3, 2.1 }, s = { 1.5, 0.25, 4 }, sh = { 0.3, -0.2, 0.7 } },
    { name = "tiny scale", t = { 0, 0, 0 }, r = { -1.1, 0.2, -0.5 }, s = { 1e-3, 2e-3, 3e-3 }, sh = { 0, 0, 0 } },
  }
  for _, c in ipairs(cases) do
    local m = compose(c.t, c.r, c.s, c.sh)
    local t, r, s, sh, p = numeric.unmatrix(m)
    sameVector(t, c.t, 1e-12, c.name .. " translation")
    sameVector(r, c.r, 1e-9, c.name .. " rotation")
    sameVector(s, c.s, 1e-12, c.name .. " scale")
    sameVector(sh, c.sh, 1e-9, c.name .. " shear")
    sameVector(p, { 0, 0, 0, 1 }, 0, c.name .. " perspective")
  end
end)

H.case("the 90 degree rotation about z, written out", function()
  local _, r = numeric.unmatrix({ { 0, 1, 0, 0 }, { -1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } })
  H.near(r[3], math.pi / 2, 1e-15, "rotation.z")
end)

H.case("a mirror moves the flip into all three scales, rotation.x of magnitude pi", function()
  local t, r, s = numeric.unmatrix({ { -1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } })
  sameVector(t, { 0, 0, 0 }, 0, "translation")
  sameVector(s, { -1, -1, -1 }, 0, "scale")
  H.near(math.abs(r[1]), math.pi, 1e-15, "|rotation.x|")
  H.near(r[2], 0, 0, "rotation.y")
  H.near(r[3], 0, 0, "rotation.z")
end)

H.case("elements are divided by element (3,3) first", function()
  local m = compose({ 1, 2, 3 }, { 0.1, 0.2, 0.3 }, { 2, 3, 4 }, { 0, 0, 0 })
  for i = 1, 4 do for j = 1, 4 do m[i][j] = m[i][j] * 2 end end
  local t, r, s = numeric.unmatrix(m)
  sameVector(t, { 1, 2, 3 }, 1e-12, "translation")
  sameVector(r, { 0.1, 0.2, 0.3 }, 1e-12, "rotation")
  sameVector(s, { 2, 3, 4 }, 1e-12, "scale")
end)

H.case("perspective times the transpose of the upper part gives the last column", function()
  local m = compose({ 1, -2, 0.5 }, { 0.2, 0.1, -0.4 }, { 1, 2, 1 }, { 0, 0, 0 })
  m[1][4], m[2][4], m[3][4], m[4][4] = 0.1, -0.05, 0.2, 2
  local t, _, s, _, p = numeric.unmatrix(m)
  -- r = p * transpose(P), P = m with the last column (0, 0, 0, 1)
  local P = { {}, {}, {}, {} }
  for i = 1, 4 do for j = 1, 4 do P[i][j] = m[i][j] end end
  P[1][4], P[2][4], P[3][4], P[4][4] = 0, 0, 0, 1
  local r = { m[1][4] / 2, m[2][4] / 2, m[3][4] / 2, 1 }
  for i = 1, 4 do
    local v = 0
    for j = 1, 4 do v = v + p[j] * P[i][j] end
    H.near(v, r[i], 1e-12, "column element " .. i)
  end
  sameVector(t, { 0.5, -1, 0.25 }, 1e-12, "translation of the normalized matrix")
  sameVector(s, { 0.5, 1, 0.5 }, 1e-12, "scale of the normalized matrix")
end)

H.case("undecomposable matrices give no result", function()
  local cases = {
    { name = "element (3,3) is 0", m = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 0 } } },
    { name = "singular upper part", m = { { 1, 0, 0, 0 }, { 2, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } } },
  }
  for _, c in ipairs(cases) do H.eq(H.count(numeric.unmatrix(c.m)), 0, c.name) end
end)

H.case("what the matrix reader accepts", function()
  local flat = { { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1 } }
  local t = numeric.unmatrix(flat)
  sameVector(t, { 3, 4, 5 }, 0, "one row of sixteen")
  local strings = { { "2", 0, 0, 0 }, { 0, "2", 0, 0 }, { 0, 0, "2", 0 }, { 0, 0, 0, "1" } }
  local _, _, s = numeric.unmatrix(strings)
  sameVector(s, { 2, 2, 2 }, 0, "numeric strings count as numbers")
  local mixed = { { 1, 0, "x", 0, 0 }, { 0, 1, false, 0, 0 }, "skipped row", { 0, 0, 1, {}, 0, 0, 0, 0, 1 } }
  sameMatrix(numeric.invertMatrix(mixed), identity(), 0, "non-numbers are skipped")
end)

H.case("wrong input raises errors", function()
  local fifteen = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0 } }
  local seventeen = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1, 1 } }
  for _, f in ipairs({ numeric.invertMatrix, numeric.unmatrix }) do
    H.eq(H.raises("incorrect number of values for MatrixF32", f, fifteen),
      "incorrect number of values for MatrixF32", "fifteen")
    H.raises("incorrect number of values for MatrixF32", f, seventeen)
    H.raises("incorrect number of values for MatrixF32", f, {})
    H.raises({ "bad argument #1", "table expected" }, f, 5)
    H.raises({ "bad argument #1", "table expected" }, f)
  end
end)

H.case("a trailing nil reads nothing and gives no result", function()
  H.eq(H.count(numeric.invertMatrix(identity(), nil)), 0, "invertMatrix")
  H.eq(H.count(numeric.unmatrix(identity(), nil)), 0, "unmatrix")
  -- a table of the wrong size is not even looked at then
  H.eq(H.count(numeric.invertMatrix({}, nil)), 0, "not read")
end)

H.case("a failing factory leaves its error as the result", function()
  local saved = orvlua_CreateNewTransformMatrix
  orvlua_CreateNewTransformMatrix = function() error("factory broke", 0) end
  local a, b = numeric.invertMatrix(identity())
  orvlua_CreateNewTransformMatrix = nil
  local c = numeric.invertMatrix(identity())
  orvlua_CreateNewTransformMatrix = saved
  H.eq(a, "factory broke", "error value")
  H.eq(b, nil, "one result")
  H.eq(type(c), "string", "missing factory")
end)

H.case("with the host's factory, results go straight back in", function()
  require "orvhost_prelude"
  local m = compose({ 4, -3, 2 }, { 0.5, 0.25, -1 }, { 2, 3, 0.5 }, { 0.1, 0, 0.2 })
  local inv = numeric.invertMatrix(m)
  H.eq(inv._type, "TransformMatrix", "tagged by the prelude")
  sameMatrix(numeric.invertMatrix(inv), m, 1e-12, "inverse of the inverse")
  local t, r, s, sh = numeric.unmatrix(numeric.invertMatrix(inv))
  sameVector(t, { 4, -3, 2 }, 1e-12, "translation")
  sameVector(r, { 0.5, 0.25, -1 }, 1e-12, "rotation")
  sameVector(s, { 2, 3, 0.5 }, 1e-12, "scale")
  sameVector(sh, { 0.1, 0, 0.2 }, 1e-12, "shear")
end)

H.finish()
