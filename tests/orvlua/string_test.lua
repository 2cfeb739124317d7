-- orvString: the byte functions, regular expressions, comparison, UTF-8 and
-- UTF-16 conversion, case mapping and localisation.
local H = require "harness"

local str = require "orvlua"

local function pack(...) return { n = select("#", ...), ... } end
local function call(f, ...) return pack(f(...)) end

H.case("require orvlua answers the string library; the globals hold both tables", function()
  H.eq(str, orvString, "answer")
  H.eq(package.loaded.orvlua, orvString, "loaded value")
  H.eq(type(orvlua), "table", "global orvlua")
  H.truthy(orvlua ~= orvString, "root table is another table")
  H.eq(type(orvlua.numeric.invertMatrix), "function", "numeric")
  H.eq(package.loaded.orvString, orvString, "loaded under its own name")
end)

H.case("positions: negative from the end, out of range names the function", function()
  local cases = {
    { f = "GetCharB", args = { "abc", -1 }, want = "c" },
    { f = "GetCharB", args = { "abc", 1 }, want = "a" },
    { f = "GetCharB", args = { "abc", -3 }, want = "a" },
    { f = "GetCharB", args = { "abc", 4 }, err = "GetCharB: Invalid stack position" },
    { f = "GetCharB", args = { "abc", -4 }, err = "GetCharB: Invalid stack position" },
    { f = "GetCharB", args = { "abc", 0 }, err = "GetCharB: Invalid stack position" },
    { f = "GetCharB", args = { "", 1 }, err = "GetCharB: Invalid stack position" },
    { f = "GetCharB", args = { "abc" }, err = "bad argument #2" },
    { f = "GetCharB", args = { "abc", "x" }, err = "bad argument #2" },
    { f = "IsAlphaB", args = { "1a", 2 }, want = true },
    { f = "IsAlphaB", args = { "1a" }, want = false },
    { f = "IsAlphaB", args = { "1a", nil }, want = false },
    { f = "IsAlphaB", args = { "1a", 3 }, err = "IsAlphaB: Invalid stack position" },
    { f = "IsAlphaB", args = { "\233t\195\169" }, want = false },
    { f = "IsAlphaB", args = { "\195\169", 2 }, want = false },
    { f = "IsSpaceB", args = { " x" }, want = true },
    { f = "IsSpaceB", args = { "x\t", -1 }, want = true },
    { f = "IsSpaceB", args = { "x\t", 1 }, want = false },
    { f = "IsSpaceB", args = { "" }, want = false },
    { f = "IsSpaceB", args = { "\255" }, want = false },
    { f = "IsSpaceB", args = { 12 }, want = false },
    { f = "IsSpaceB", args = { nil }, err = "bad argument #1" },
  }
  for _, c in ipairs(cases) do
    local what = c.f .. "(" .. table.concat((function()
      local t = {}
      for i = 1, #c.args do t[i] = string.format("%q", tostring(c.args[i])) end
      return t
    end)(), ", ") .. ")"
    if c.err then
      H.raises(c.err, orvString[c.f], unpack(c.args, 1, 2))
    else
      H.eq(orvString[c.f](unpack(c.args, 1, 2)), c.want, what)
    end
  end
end)

H.case("SubstringB", function()
  local cases = {
    { "hello", 2, 3, "ell" }, { "hello", -2, nil, "lo" }, { "hello", 10, nil, "o" },
    { "hello", 1, 0, "hello" }, { "hello", 4, 10, "lo" }, { "hello", -10, 2, "he" },
    { "", 1, nil, "" }, { "", -1, 5, "" }, { "a\0b\0c", 2, 3, "\0b\0" },
  }
  for _, c in ipairs(cases) do
    H.eq(orvString.SubstringB(c[1], c[2], c[3]), c[4], string.format("SubstringB(%q, %s, %s)", c[1], c[2],
      tostring(c[3])))
  end
  H.raises("SubstringB: Bad character count, must be >= 0", orvString.SubstringB, "hello", 0)
  H.raises("SubstringB: Bad character count, must be >= 0", orvString.SubstringB, "hello", 1, -1)
  H.raises("bad argument #2", orvString.SubstringB, "hello")
  H.raises("bad argument #3", orvString.SubstringB, "hello", 1, "many")
end)

H.case("Trim", function()
  local cases = {
    { " \tx y \n", "x y" }, { "", "" }, { "   ", "" }, { "x", "x" }, { "\r\n\v\fab\f", "ab" },
    { "  a  b  ", "a  b" }, { " a\0 b ", "a" }, { "\194\160x", "\194\160x" },
  }
  for _, c in ipairs(cases) do H.eq(orvString.Trim(c[1]), c[2], string.format("Trim(%q)", c[1])) end
end)

H.case("MatchB", function()
  local cases = {
    { args = { "hello", "l+" }, want = { 3, 5 } },
    { args = { "hello", "z" }, want = { nil }, n = 1 },
    { args = { "hello", "l", -1 }, want = { nil }, n = 1 },
    { args = { "hello", "l", 4 }, want = { 4, 5 } },
    { args = { "hello", "x*" }, want = { 1, 1 } },
    { args = { "hello", "x*", 3 }, want = { 3, 3 } },
    { args = { "a1b22", "(\\d)+" }, want = { 2, 3 } },
    { args = { "caf\195\169 time", "\195\169" }, want = { 4, 6 } },
    { args = { "ab\0cd", "c" }, want = { nil }, n = 1 },
    { args = { "abc", "b\0zzz" }, want = { 2, 3 } },
  }
  for _, c in ipairs(cases) do
    local r = call(orvString.MatchB, unpack(c.args, 1, 3))
    local what = string.format("MatchB(%q, %q, %s)", c.args[1], c.args[2], tostring(c.args[3]))
    H.eq(r.n, c.n or 2, what .. " result count")
    H.eq(r[1], c.want[1], what .. " first")
    H.eq(r[2], c.want[2], what .. " after")
  end
  H.raises("MatchB: Invalid stack position", orvString.MatchB, "hello", "l", 6)
  H.raises("MatchB:", orvString.MatchB, "hello", "(")
  H.raises("MatchB:", orvString.MatchB, "hello", "[a-")
  H.raises("bad argument #2", orvString.MatchB, "hello")
end)

H.case("ReplaceB", function()
  local cases = {
    { args = { "a-b-c", "-", "+" }, want = "a+b+c" },
    { args = { "a-b-c", "-", "+", nil, false }, want = "a+b-c" },
    { args = { "a-b-c", "-", "+", 3 }, want = "a-b+c" },
    { args = { "a-b-c", "-", "+", 3, true }, want = "a-b+c" },
    { args = { "a-b-c", "-", "+", -1 }, want = "a-b-c" },
    { args = { "john smith", "(\\w+) (\\w+)", "$2, $1" }, want = "smith, john" },
    { args = { "abc", "b", "[$&]" }, want = "a[b]c" },
    { args = { "abc", "", "." }, want = ".a.b.c." },
    { args = { "abc", "b", "x\0y" }, want = "ax" },
    { args = { "a\0b", "a", "z" }, want = "z" },
  }
  for _, c in ipairs(cases) do
    local a = c.args
    H.eq(orvString.ReplaceB(a[1], a[2], a[3], a[4], a[5]), c.want,
      string.format("ReplaceB(%q, %q, %q, %s, %s)", a[1], a[2], a[3], tostring(a[4]), tostring(a[5])))
  end
  H.raises("bad argument #5", orvString.ReplaceB, "a-b", "-", "+", 1, "yes")
  H.raises("ReplaceB: Invalid stack position", orvString.ReplaceB, "a-b", "-", "+", 4)
  H.raises("ReplaceB:", orvString.ReplaceB, "a-b", "(", "+")
  H.raises("bad argument #3", orvString.ReplaceB, "a-b", "-")
end)

H.case("Compare", function()
  local cases = {
    { "abc", "abd", "<" }, { "abd", "abc", ">" }, { "abc", "abc", 0 }, { "ab", "abc", -1 },
    { "abcd", "ab", 2 }, { "", "", 0 }, { "\200", "a", ">" }, { "a\0x", "a\0y", 0 }, { "a\0x", "a", 0 },
  }
  for _, c in ipairs(cases) do
    local r = orvString.Compare(c[1], c[2])
    local what = string.format("Compare(%q, %q) = %s", c[1], c[2], tostring(r))
    if c[3] == "<" then H.truthy(r < 0, what)
    elseif c[3] == ">" then H.truthy(r > 0, what)
    else H.eq(r, c[3], what) end
  end
end)

H.case("UTF-8 and UTF-16", function()
  H.eq(orvString.UTF8to16("A"), "A\0", "A")
  H.eq(orvString.UTF8to16(""), "", "empty")
  H.eq(orvString.UTF8to16("\195\169"), "\233\0", "e acute")
  H.eq(orvString.UTF8to16("\240\159\152\128"), "\61\216\0\222", "surrogate pair")
  local texts = { "hello", "caf\195\169", "\228\184\173\230\150\135", "\240\159\152\128 ok", "" }
  for _, t in ipairs(texts) do
    H.eq(orvString.UTF16to8(orvString.UTF8to16(t)), t, string.format("round trip %q", t))
  end
  H.eq(orvString.UTF16to8("A\0B\0\0\0C\0"), "AB", "stops at a zero code unit")
  H.eq(orvString.UTF16to8("A\0B"), "A", "odd last byte ignored")
  H.eq(orvString.UTF16to8("\0\216"), "\239\191\189", "unpaired surrogate")
end)

H.case("case mapping", function()
  local cases = {
    { "ToLower", "Hello WORLD", "hello world" },
    { "ToUpper", "Hello world", "HELLO WORLD" },
    { "ToLower", "\195\132\195\150\195\156", "\195\164\195\182\195\188" },
    { "ToUpper", "caf\195\169", "CAF\195\137" },
    { "ToUpper", "", "" },
    { "ToLower", "123 !?", "123 !?" },
  }
  for _, c in ipairs(cases) do
    H.eq(orvString[c[1]](c[2]), c[3], string.format("%s(%q)", c[1], c[2]))
  end
end)

H.case("Localize", function()
  H.eq(H.count(orvString.Localize("")), 0, "empty key")
  H.eq(orvString.Localize("$$$/Test/Greeting=Hello there"), "Hello there", "default text of the key")
  H.eq(orvString.Localize("$$$/Test/Caf=Caf\195\169"), "Caf\195\169", "UTF-8 survives")
  H.raises("bad argument #1", orvString.Localize)
end)

H.case("the other names are registered and give nothing", function()
  local names = { "GetChar", "GetCharBytePos", "GetCharPosB", "GetLength", "IsStringAscii", "IsAscii", "IsAsciiB",
    "IsSpace", "IsAlpha", "IsPunct", "IsPunctB", "IsNumber", "IsNumberB", "IsControl", "IsControlB", "IsUpper",
    "IsUpperB", "IsLower", "IsLowerB", "Substring", "TrimLeft", "TrimRight", "Match", "Replace" }
  for _, name in ipairs(names) do
    H.eq(type(orvString[name]), "function", name)
    H.eq(H.count(orvString[name]()), 0, name .. "()")
    H.eq(H.count(orvString[name]("abc", 1, {})), 0, name .. " with arguments")
  end
  local count = 0
  for _ in pairs(orvString) do count = count + 1 end
  H.eq(count, 37, "functions in the table")
end)

H.case("strings are required", function()
  for _, name in ipairs({ "Trim", "ToLower", "ToUpper", "UTF8to16", "UTF16to8" }) do
    H.raises("bad argument #1", orvString[name])
    H.raises("bad argument #1", orvString[name], {})
  end
  H.raises("bad argument #2", orvString.Compare, "a")
end)

H.finish()
