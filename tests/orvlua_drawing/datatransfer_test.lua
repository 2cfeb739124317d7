-- Clipboard and drag-and-drop: text through the in-memory clipboard of the
-- host, custom types, drags answered by the test, lent received data.
local H = require "harness"
local probe = require "orvhostprobe"
local host = require "orvdrawhost"
local OSDataTransfer = require "orvlua.datatransfer.OSDataTransfer"
local OSReceiveData = require "orvlua.datatransfer.OSReceiveData"
local OSSendData = require "orvlua.datatransfer.OSSendData"

local TEXT = "public.utf16-plain-text"

-- Received-data objects alive once everything unreachable was collected.
local function settledLive()
  collectgarbage(); collectgarbage()
  return host.liveReceiveData()
end

H.case("libraries, constants and metatables", function()
  H.eq(OSDataTransfer, _G.OSDataTransfer, "OSDataTransfer global")
  H.eq(OSReceiveData, _G.OSReceiveData, "OSReceiveData global")
  H.eq(OSSendData, _G.OSSendData, "OSSendData global")
  local effects = { DropEffectNone = 0, DropEffectCopy = 1, DropEffectMove = 4, DropEffectLink = 8 }
  for name, value in pairs(effects) do H.eq(OSSendData[name], value, name) end
  for _, name in ipairs { "orvlua.datatransfer.OSDataTransfer", "orvlua.datatransfer.OSReceiveData",
    "orvlua.datatransfer.OSSendData" } do
    H.eq(type(debug.getregistry()[name]), "table", name)
  end
end)

H.case("clipboard round trip, in UTF-8 on both ends", function()
  probe.reset()
  local send = OSSendData.NewClipboardSendData()
  H.truthy(tostring(send):match("^OSSendData%(0x%x+%)$"), tostring(send))
  send:PutText("Grüße, 世界")
  send:PutAsString("com.example.note", "ünïcode note")
  send:PutOnClipboard()
  local board = probe.clipboard()
  H.eq(board[TEXT], "Grüße, 世界", "the host holds the text")
  H.eq(board["com.example.note"], "ünïcode note", "and the typed string")

  local recv = OSReceiveData.NewClipboardReceiveData()
  H.truthy(tostring(recv):match("^OSReceiveData%(0x%x+%)$"), tostring(recv))
  H.eq(recv:GetAsText(), "Grüße, 世界", "GetAsText")
  H.eq(recv:GetAsString("com.example.note"), "ünïcode note", "GetAsString")
  H.eq(recv:DataAvailable("com.example.note"), true, "available type")
  H.eq(recv:DataAvailable("com.example.other"), false, "absent type")
  H.eq(recv:GetAsString("com.example.other"), "", "absent type reads empty")
  H.raises("string expected", recv.DataAvailable, recv, {})
  H.eq(recv.__gc, getmetatable(recv).__gc, "the metatable indexes itself")
  H.eq(send.__gc, getmetatable(send).__gc, "the metatable indexes itself")

  -- What the host put there is read back as well.
  probe.clipboard { [TEXT] = "from the host" }
  H.eq(OSReceiveData.NewClipboardReceiveData():GetAsText(), "from the host", "host's text")
  H.eq(recv:GetAsText(), "Grüße, 世界", "an older object keeps its own copy")
end)

H.case("released send data ignores everything", function()
  probe.reset()
  probe.clipboard { [TEXT] = "kept" }
  local send = OSSendData.NewClipboardSendData()
  send:Release()
  H.eq(H.count(send:PutText("lost")), 0, "PutText")
  H.eq(H.count(send:PutOnClipboard()), 0, "PutOnClipboard")
  H.eq(H.count(send:DoDragAndDrop(1)), 0, "DoDragAndDrop")
  send:Release()
  H.eq(probe.clipboard()[TEXT], "kept", "the clipboard is untouched")
end)

H.case("a drag offers the allowed effects and answers the drop's effect", function()
  probe.reset()
  probe.queueAnswer("DoDragAndDrop", OSSendData.DropEffectMove)
  local send = OSSendData.NewSendData()
  send:PutText("dragged")
  local effect = send:DoDragAndDrop(OSSendData.DropEffectCopy + OSSendData.DropEffectMove)
  H.eq(effect, 4, "the drop moved")
  local calls = probe.calls("DoDragAndDrop")
  H.eq(#calls, 1, "one drag")
  H.eq(calls[1].args[1], "allowed 5", "copy and move offered")
  -- An unanswered drag is cancelled.
  H.eq(send:DoDragAndDrop(OSSendData.DropEffectCopy), 0, "no drop")
  H.raises("number expected", send.DoDragAndDrop, send, "copy")
end)

H.case("lent received data is empty once the drop callback returns", function()
  local live = settledLive()
  local kept
  local ok, text = host.lend({ [TEXT] = "dropped", ["com.example.x"] = "x" }, function(data)
    kept = data
    H.eq(data:DataAvailable("com.example.x"), true, "offered type")
    return data:GetAsText()
  end)
  H.truthy(ok, tostring(text))
  H.eq(text, "dropped", "read during the callback")
  H.eq(host.liveReceiveData(), live, "the host deleted its data")
  H.eq(H.count(kept:GetAsText()), 0, "GetAsText answers nothing afterwards")
  H.eq(H.count(kept:DataAvailable(TEXT)), 0, "DataAvailable answers nothing")
  kept = nil
  H.eq(settledLive(), live, "collection deleted nothing more")
end)

H.case("owned received data is deleted once, by collection", function()
  local live = settledLive()
  local data = host.give { [TEXT] = "mine" }
  H.eq(host.liveReceiveData(), live + 1, "one object")
  H.eq(data:GetAsText(), "mine", "readable")
  data = nil
  H.eq(settledLive(), live, "deleted with its object")
end)

H.case("custom data types are registered with the host", function()
  H.eq(host.isCustomType("com.example.shape"), false, "not yet")
  H.eq(H.count(OSDataTransfer.RegisterCustomDataType("com.example.shape")), 0, "no result")
  H.eq(host.isCustomType("com.example.shape"), true, "registered")
  H.raises("string expected", OSDataTransfer.RegisterCustomDataType, nil)
end)

H.finish()
