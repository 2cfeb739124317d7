-- Undo support: Lua actions and state restorers made by the host
-- (orvshellhost) on the host's undo stack.
local H = require "harness"
local shell = require "orvshellhost"

local function registryHolds(ref, value) return debug.getregistry()[ref] == value end

H.case("host entries register empty libraries", function()
  for _, name in ipairs { "orvUndoAction", "orvLuaStateRestorer" } do
    local lib = shell.initLua(name)
    H.eq(type(lib), "table", name)
    H.eq(next(lib), nil, name .. " is empty")
    H.eq(_G[name], lib, name .. " global")
  end
end)

H.case("undo and redo call the object's methods in turn", function()
  shell.clearUndo()
  local doc = { text = "ab" }
  local action = {}
  function action:handleActionUndo(...)
    H.eq(self, action, "self")
    H.eq(select("#", ...), 0, "no other argument")
    doc.text = "a"
  end
  function action:handleActionRedo() doc.text = "ab" end
  shell.pushAction("Type", action)
  H.eq(shell.undo("keep", "me"), true, "undone")
  H.eq(doc.text, "a", "after undo")
  H.eq(shell.undo(), false, "nothing more to undo")
  H.eq(shell.redo(), true, "redone")
  H.eq(doc.text, "ab", "after redo")
  H.eq(shell.undo(), true, "undone again")
  H.eq(doc.text, "a", "after the second undo")
end)

H.case("missing methods, errors, other values and empty references do nothing", function()
  shell.clearUndo()
  local ran = {}
  shell.pushAction("none", nil) -- empty reference text
  shell.pushAction("no methods", {})
  shell.pushAction("raises", { handleActionUndo = function() ran[#ran + 1] = "raises" error("x") end })
  shell.pushAction("not a table", shell.ref("text"))
  shell.pushAction("garbage text", "12abc")
  shell.pushAction("fine", { handleActionUndo = function() ran[#ran + 1] = "fine" end })
  for _ = 1, 6 do H.eq(shell.undo(), true, "undo") end
  H.eq(table.concat(ran, ","), "fine,raises", "only the real methods ran")
  local undos, redos = shell.undoCounts()
  H.eq(undos .. "/" .. redos, "0/6", "all moved to redo")
end)

H.case("destroying an action releases its object's reference", function()
  shell.clearUndo()
  local obj = {}
  local ref = shell.ref(obj)
  shell.pushAction("held", tostring(ref))
  H.truthy(registryHolds(ref, obj), "held")
  shell.clearUndo()
  H.truthy(not registryHolds(ref, obj), "released")
  -- an action with no reference releases nothing: the slot stays free for the next
  shell.pushAction("none", "")
  shell.clearUndo()
  local again = shell.ref(obj)
  H.eq(again, ref, "the freed slot is reused, nothing else was freed")
  shell.unref(again)
end)

H.case("restorers run newest first, can be disabled, and release their object", function()
  shell.clearUndo()
  local order = {}
  local a = { restoreState = function(self) order[#order + 1] = "a" end }
  local b = { restoreState = function(self) order[#order + 1] = "b" end }
  local refA, refB = shell.ref(a), shell.ref(b)
  local ia = shell.addRestorer(refA)
  shell.addRestorer(refB)
  shell.addRestorer(0)            -- none
  shell.addRestorer(shell.ref(5)) -- not a table
  shell.restoreStates()
  H.eq(table.concat(order, ""), "ba", "newest first")
  shell.disableRestorer(ia, true)
  shell.restoreStates()
  H.eq(table.concat(order, ""), "bab", "disabled one skipped")
  shell.disableRestorer(ia, false)
  shell.restoreStates()
  H.eq(table.concat(order, ""), "babba", "enabled again")
  shell.clearUndo()
  H.truthy(not registryHolds(refA, a) and not registryHolds(refB, b), "released")
end)

H.case("an undo inside a Lua call keeps that call's values", function()
  shell.clearUndo()
  shell.pushAction("x", { handleActionUndo = function() local t = {} for i = 1, 50 do t[i] = i end end })
  local function f(...)
    local ok = shell.undo(...)
    return ok, ...
  end
  local r = { f("p", "q", "r") }
  H.eq(table.concat({ tostring(r[1]), r[2], r[3], r[4] }, ","), "true,p,q,r", "values kept")
end)

shell.clearUndo()
H.finish()
