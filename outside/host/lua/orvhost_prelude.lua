-- The script-side factory functions that the host application's script
-- library defines and the bindings call by name. Each builds a plain table
-- tagged with its kind in the field "_type"; the fields are the ones the
-- bindings read back.
--   require "orvhost_prelude"   (with this folder on package.path)

function orvlua_CreateNewPointF32(x, y)
  return { _type = "PointF32", x = x, y = y }
end

function orvlua_CreateNewRectF32(left, top, width, height)
  return { _type = "RectF32", left = left, top = top, width = width, height = height }
end

function orvlua_CreateNewRGBA(red, green, blue, alpha)
  return { _type = "RGBA", red = red, green = green, blue = blue, alpha = alpha }
end

-- Rows of three, in storage order.
function orvlua_CreateNewMatrixF32(...)
  local v = { ... }
  return { _type = "MatrixF32", { v[1], v[2], v[3] }, { v[4], v[5], v[6] }, { v[7], v[8], v[9] } }
end

-- Rows of four, in storage order.
function orvlua_CreateNewTransformMatrix(...)
  local v = { ... }
  local m = { _type = "TransformMatrix" }
  for r = 0, 3 do
    m[r + 1] = { v[4 * r + 1], v[4 * r + 2], v[4 * r + 3], v[4 * r + 4] }
  end
  return m
end

function orvlua_CreateNewORVUIMouseEvent(action, button, clickCount, x, y, modKey, wheelDelta, wheelAxis)
  return {
    _type = "ORVUIMouseEvent",
    action = action, button = button, clickCount = clickCount,
    position = orvlua_CreateNewPointF32(x, y),
    modKey = modKey, mouseWheelDelta = wheelDelta, mouseWheelAxis = wheelAxis,
  }
end

function orvlua_CreateNewORVUIKeyboardEvent(action, character, keyCode, modKey, isRepeat)
  return {
    _type = "ORVUIKeyboardEvent",
    action = action, character = character, keyCode = keyCode, modKey = modKey, isRepeat = isRepeat,
  }
end

return true
