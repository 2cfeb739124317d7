-- The Lua module rules: dotted names through the all-in-one loader, dot-less
-- names through links, nothing exported but the marked openers.
local H = require "harness"

H.case("a dotted module name opens from the root module", function()
  local leaf = require "hostrules.sub.leaf"
  H.eq(leaf.openedAs, "hostrules.sub.leaf", "opener")
  H.eq(require("hostrules").openedAs, "hostrules", "root")
end)

H.case("a dot-less name reaches the module through its link", function()
  H.eq(require("hostrulesalias").openedAs, "hostrulesalias", "opener")
end)

H.case("openers not marked for export stay hidden", function()
  H.raises("no module 'hostrules.hidden' in file", require, "hostrules.hidden")
end)

H.case("a shared library follows the same rules", function()
  H.eq(require "hostrulesshared.leaf", "hostrulesshared.leaf", "dotted")
  H.eq(require "hostrulessharedalias", "hostrulessharedalias", "linked")
end)

H.finish()
