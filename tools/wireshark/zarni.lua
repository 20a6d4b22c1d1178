-- zarni.lua — Wireshark / tshark dissector for the ZarniDCD broadcast.
--
--   tshark -X lua_script:zarni.lua -r day.pcap          (heuristic: any UDP port)
--   tshark -X lua_script:zarni.lua -o zarni.port:8000 -o zarni.key:0011223344556677 ...
--
-- Every datagram of the unit is 512 bytes: four 128-byte slots, a slot whose
-- first four bytes are FF FF FF FF empty. Each record carries a sequence
-- number, a minute slot, a kind, a body whose bytes 7–14 travel transformed
-- with the day's record transform, and a checksum over bytes 0–126 taken
-- before the transform (docs/broadcast.md has the layouts and the transform).
--
-- The dissector reads a capture as zarnilisten reads the network, so that the
-- two agree on every capture:
--   * the transform is undone with the installation key of the preference by
--     trying the date that matched last, then the capture's local date (or the
--     date of the preference), the day before, the day after, two and three
--     days before; a record that matches under none is "bad";
--   * the sequence numbers of each sender (address:port) are followed with
--     the same reordering allowance: a number still missing when the sender's
--     numbering has gone `late_window` past it is lost, shown on the datagram
--     that went past; what is still missing at the end of the capture is
--     shown on the sender's last datagram (tshark -2, and Wireshark, which
--     always reads a file twice); a 0 after other numbers, or a number more
--     than 1024 below the highest, is a restart of the numbering;
--   * a datagram that is not 512 bytes long is not read.
-- Field names are those of zarnilisten --json, under "zarni.".
--
-- What is worked out about the capture as a whole (the transform date, the
-- sequence state) is worked out on the first pass over the packets, in order,
-- and kept per frame; later passes only draw it. Plain arithmetic throughout,
-- so the script runs on the Lua of any Wireshark from 3.x on.

local zarni = Proto("zarni", "ZarniDCD broadcast")

local DATAGRAM = 512
local RECORD = 128
local SLOTS = 4
local RESTART_DISTANCE = 1024     -- as zarnilisten
local LARGEST_REMEMBERED = 100000 -- larger gaps are lost at once
local TRIED_OFFSETS = { 0, -1, 1, -2, -3 }
local DEFAULT_KEY = "5A61726E69444344" -- "ZarniDCD"
local ROTATE_BITS = 21

------------------------------------------------------------------------------
-- Preferences

zarni.prefs.port = Pref.uint("UDP port", 0,
  "The broadcast's destination port (bytes 16-17 of dcdinfo.dat); 0: none, " ..
  "the datagrams are found by their size and header")
zarni.prefs.key = Pref.string("Installation key", DEFAULT_KEY,
  "[BroadCastConfig] InstallKey of the sender: 16 hexadecimal digits")
zarni.prefs.date = Pref.uint("Transform date", 0,
  "Guess the sender's transform date around this date (YYYYMMDD) instead of " ..
  "the capture's local date; 0: the capture's date")
zarni.prefs.late_window = Pref.uint("Reordering allowance", 64,
  "A sequence number is lost once the sender's numbering has gone this far past it")

------------------------------------------------------------------------------
-- Fields (the names of zarnilisten --json)

local f = {
  seq = ProtoField.uint32("zarni.seq", "Sequence number"),
  slot = ProtoField.uint16("zarni.slot", "Minute slot"),
  kind = ProtoField.string("zarni.kind", "Kind"),
  kind_byte = ProtoField.uint8("zarni.kind_byte", "Kind byte", base.HEX),
  reason = ProtoField.string("zarni.reason", "Reason"),
  category = ProtoField.uint8("zarni.category", "Category"),
  position = ProtoField.uint16("zarni.position", "Position inside the category"),
  code = ProtoField.string("zarni.code", "Code"),
  pre_close = ProtoField.int32("zarni.pre_close", "Previous close"),
  open = ProtoField.int32("zarni.open", "Open"),
  high = ProtoField.int32("zarni.high", "High"),
  low = ProtoField.int32("zarni.low", "Low"),
  last = ProtoField.int32("zarni.last", "Last"),
  volume = ProtoField.uint64("zarni.volume", "Volume"),
  amount = ProtoField.float("zarni.amount", "Amount"),
  bids = ProtoField.none("zarni.bids", "Bids"),
  asks = ProtoField.none("zarni.asks", "Asks"),
  level_price = ProtoField.uint32("zarni.level.price", "Price"),
  level_volume = ProtoField.uint32("zarni.level.volume", "Volume"),
  outer_volume = ProtoField.uint64("zarni.outer_volume", "Outer volume"),
  inner_volume = ProtoField.uint64("zarni.inner_volume", "Inner volume"),
  open_interest = ProtoField.uint64("zarni.open_interest", "Open interest"),
  close = ProtoField.int32("zarni.close", "Close"),
  settle = ProtoField.int32("zarni.settle", "Settlement"),
  date = ProtoField.uint32("zarni.date", "Date"),
  minute_plus_one = ProtoField.uint16("zarni.minute_plus_one", "Minutes since midnight + 1"),
  flag = ProtoField.uint8("zarni.flag", "Flag", base.HEX),
  limit_up = ProtoField.int32("zarni.limit_up", "Limit up"),
  limit_down = ProtoField.int32("zarni.limit_down", "Limit down"),
  pre_settle = ProtoField.int32("zarni.pre_settle", "Previous settlement"),
  pre_open_interest = ProtoField.uint32("zarni.pre_open_interest", "Previous open interest"),
  tl_kind = ProtoField.uint32("zarni.tl_kind", "Arbitrage kind"),
  value1 = ProtoField.int32("zarni.value1", "Value 1"),
  value2 = ProtoField.int32("zarni.value2", "Value 2"),
  value3 = ProtoField.int32("zarni.value3", "Value 3"),
  body = ProtoField.bytes("zarni.body", "Body"),
  checksum = ProtoField.uint8("zarni.checksum", "Checksum", base.HEX),
  checksum_status = ProtoField.uint8("zarni.checksum.status", "Checksum status", base.DEC,
    { [0] = "Bad", [1] = "Good" }),
  transform = ProtoField.string("zarni.transform", "Transform"),
  transform_date = ProtoField.uint32("zarni.transform_date", "Transform date"),
  lost_first = ProtoField.uint32("zarni.lost.first", "First lost"),
  lost_last = ProtoField.uint32("zarni.lost.last", "Last lost"),
  lost_count = ProtoField.uint32("zarni.lost.count", "Records lost"),
  late = ProtoField.uint32("zarni.late", "Arrived late"),
  duplicate = ProtoField.uint32("zarni.duplicate", "Duplicate"),
  restart = ProtoField.uint32("zarni.restart", "Numbering restarted"),
  length = ProtoField.uint32("zarni.length", "Datagram length"),
}
local field_list = {}
for _, field in pairs(f) do field_list[#field_list + 1] = field end
zarni.fields = field_list

local ef = {
  length = ProtoExpert.new("zarni.length.bad", "Not a 512-byte datagram: not read",
    expert.group.MALFORMED, expert.severity.ERROR),
  cut = ProtoExpert.new("zarni.cut", "Slot cut during capture: not read",
    expert.group.MALFORMED, expert.severity.WARN),
  checksum = ProtoExpert.new("zarni.checksum.bad", "Bad checksum under every tried transform date",
    expert.group.CHECKSUM, expert.severity.WARN),
  unknown = ProtoExpert.new("zarni.kind.unknown", "Unknown record kind",
    expert.group.UNDECODED, expert.severity.WARN),
  lost = ProtoExpert.new("zarni.lost", "Records lost",
    expert.group.SEQUENCE, expert.severity.WARN),
  late = ProtoExpert.new("zarni.late.note", "Record arrived late, within the reordering allowance",
    expert.group.SEQUENCE, expert.severity.NOTE),
  duplicate = ProtoExpert.new("zarni.duplicate.note", "Record number seen before",
    expert.group.SEQUENCE, expert.severity.NOTE),
  restart = ProtoExpert.new("zarni.restart.note", "The sender started its numbering again",
    expert.group.SEQUENCE, expert.severity.NOTE),
  key = ProtoExpert.new("zarni.key.bad", "Installation key preference is not 16 hexadecimal digits",
    expert.group.PROTOCOL, expert.severity.WARN),
}
zarni.experts = { ef.length, ef.cut, ef.checksum, ef.unknown, ef.lost, ef.late, ef.duplicate,
  ef.restart, ef.key }

------------------------------------------------------------------------------
-- Byte arithmetic without bit operators (Lua 5.1 to 5.4)

local floor = math.floor

local function xor8(a, b)
  local r, p = 0, 1
  for _ = 1, 8 do
    if a % 2 ~= b % 2 then r = r + p end
    a, b, p = floor(a / 2), floor(b / 2), p * 2
  end
  return r
end

local function rotl8(v, n)
  n = n % 8
  return floor((v * 2 ^ n) % 256 + floor(v / 2 ^ (8 - n)))
end

-- Bytes b[1..8], b[1] most significant, as one 64-bit number rotated right.
local function rotr64(b, n)
  local bits = {}
  for i = 0, 7 do
    for j = 0, 7 do bits[i * 8 + j] = floor(b[i + 1] / 2 ^ (7 - j)) % 2 end
  end
  local out = {}
  for k = 0, 63 do out[(k + n) % 64] = bits[k] end
  local r = {}
  for i = 0, 7 do
    local v = 0
    for j = 0, 7 do v = v * 2 + out[i * 8 + j] end
    r[i + 1] = v
  end
  return r
end

local function le(bytes, at, width) -- bytes: 1-based array, `at` 0-based
  local v = 0
  for i = width - 1, 0, -1 do v = v * 256 + bytes[at + i + 1] end
  return v
end

------------------------------------------------------------------------------
-- Dates: days since 1970-01-01 and back (proleptic Gregorian)

local function days_from_civil(y, m, d)
  if m <= 2 then y = y - 1 end
  local era = floor(y / 400)
  local yoe = y - era * 400
  local doy = floor((153 * ((m + 9) % 12) + 2) / 5) + d - 1
  local doe = yoe * 365 + floor(yoe / 4) - floor(yoe / 100) + doy
  return era * 146097 + doe - 719468
end

local function civil_from_days(z)
  z = z + 719468
  local era = floor(z / 146097)
  local doe = z - era * 146097
  local yoe = floor((doe - floor(doe / 1460) + floor(doe / 36524) - floor(doe / 146096)) / 365)
  local doy = doe - (365 * yoe + floor(yoe / 4) - floor(yoe / 100))
  local mp = floor((5 * doy + 2) / 153)
  local d = doy - floor((153 * mp + 2) / 5) + 1
  local m = mp < 10 and mp + 3 or mp - 9
  local y = yoe + era * 400
  if m <= 2 then y = y + 1 end
  return y, m, d
end

local function split_date(date)
  return floor(date / 10000), floor(date / 100) % 100, date % 100
end

local function valid_date(date)
  local y, m, d = split_date(date)
  if y < 1 or y > 9999 or m < 1 or m > 12 or d < 1 then return false end
  local cy, cm, cd = civil_from_days(days_from_civil(y, m, d))
  return cy == y and cm == m and cd == d
end

local function add_days(date, n)
  local y, m, d = civil_from_days(days_from_civil(split_date(date)) + n)
  return y * 10000 + m * 100 + d
end

------------------------------------------------------------------------------
-- The record transform

local install_key = {}
local key_ok = true

local function parse_key(text)
  local hex = (text or ""):match("^%s*(%x+)%s*$")
  if hex == nil or #hex ~= 16 then return nil end
  local key = {}
  for i = 0, 7 do key[i + 1] = tonumber(hex:sub(i * 2 + 1, i * 2 + 2), 16) end
  return key
end

local function set_key(text)
  local key = parse_key(text)
  key_ok = key ~= nil
  install_key = key or parse_key(DEFAULT_KEY)
end

-- XOR on days whose month + day + weekday is even, rotation on the others.
local function transform_for(date)
  local y, m, d = split_date(date)
  local weekday = (days_from_civil(y, m, d) + 4) % 7 -- 1970-01-01 was a Thursday
  if (m + d + weekday) % 2 ~= 0 then return { date = date, rotate = true } end
  local digits = string.format("%08d", date)
  local r = 1 + date % 7
  local day_key = {}
  for i = 1, 8 do
    day_key[i] = rotl8((install_key[i] + digits:byte(i)) % 256, r)
  end
  return { date = date, rotate = false, key = day_key }
end

-- bytes: the 128 record bytes (1-based); returns a new array, bytes 7–14 undone.
local function undo(transform, bytes)
  local out = {}
  for i = 1, RECORD do out[i] = bytes[i] end
  if transform.rotate then
    local r = rotr64({ bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13],
      bytes[14], bytes[15] }, ROTATE_BITS)
    for i = 1, 8 do out[7 + i] = r[i] end
  else
    for i = 1, 8 do out[7 + i] = xor8(bytes[7 + i], transform.key[i]) end
  end
  return out
end

local function checksum_of(bytes)
  local sum = 0
  for i = 1, RECORD - 1 do sum = sum + bytes[i] end
  return sum % 256
end

------------------------------------------------------------------------------
-- The capture's state, rebuilt at every (re)read of the file

local state

local function reset_state()
  state = {
    frames = {},      -- frame number → what the first pass found
    senders = {},     -- "address:port" → sequence tracker
    transforms = {},  -- date → transform
    current = 0,      -- the date that matched last
    first_pass = 0,   -- frames analysed so far
    finals_at = -1,   -- first_pass when `finals` was worked out
    finals = {},      -- frame number → ranges still missing at the end
  }
end
reset_state()

local function try_date(date, bytes)
  if not valid_date(date) then return nil end
  local t = state.transforms[date]
  if t == nil then
    t = transform_for(date)
    state.transforms[date] = t
  end
  local out = undo(t, bytes)
  if checksum_of(out) ~= out[RECORD] then return nil end
  return out, t
end

local function guess(bytes, around)
  if state.current ~= 0 then
    local out, t = try_date(state.current, bytes)
    if out then return out, t end
  end
  for _, offset in ipairs(TRIED_OFFSETS) do
    local date = add_days(around, offset)
    if date ~= state.current then
      local out, t = try_date(date, bytes)
      if out then
        state.current = date
        return out, t
      end
    end
  end
  return nil
end

-- The sequence tracker of one sender, as zarnilisten's: the missing numbers
-- as sorted, separated ranges {first, last}.
local function new_tracker()
  return { started = false, highest = 0, missing = {}, last_frame = 0 }
end

local function expire(tracker, below, lost)
  while #tracker.missing > 0 and tracker.missing[1][2] < below do
    local range = table.remove(tracker.missing, 1)
    lost[#lost + 1] = { range[1], range[2] }
  end
end

-- Returns what the number was: "first", "next", "late", "duplicate" or
-- "restart"; appends the ranges it made lost to `lost`.
local function observe(tracker, seq, window, lost)
  if not tracker.started then
    tracker.started = true
    tracker.highest = seq
    return "first"
  end
  local what = "next"
  if seq > tracker.highest then
    local skipped = seq - tracker.highest - 1
    if skipped > LARGEST_REMEMBERED then
      lost[#lost + 1] = { tracker.highest + 1, seq - 1 }
    elseif skipped > 0 then
      tracker.missing[#tracker.missing + 1] = { tracker.highest + 1, seq - 1 }
    end
    tracker.highest = seq
  else
    local found = nil
    for i, range in ipairs(tracker.missing) do
      if range[1] <= seq and seq <= range[2] then
        found = i
        break
      end
    end
    if found == nil then
      local restart = (seq == 0 and tracker.highest > 0) or
          tracker.highest - seq > RESTART_DISTANCE
      if not restart then return "duplicate" end
      expire(tracker, math.huge, lost)
      tracker.highest = seq
      return "restart"
    end
    local range = tracker.missing[found]
    local pieces = {}
    if range[1] < seq then pieces[#pieces + 1] = { range[1], seq - 1 } end
    if seq < range[2] then pieces[#pieces + 1] = { seq + 1, range[2] } end
    table.remove(tracker.missing, found)
    for i = #pieces, 1, -1 do table.insert(tracker.missing, found, pieces[i]) end
    what = "late"
  end
  if tracker.highest > window then expire(tracker, tracker.highest - window, lost) end
  return what
end

-- What is still missing once the whole capture has been read, on each
-- sender's last datagram; worked out again when frames were added since.
local function ensure_finals()
  if state.finals_at == state.first_pass then return end
  state.finals = {}
  for _, tracker in pairs(state.senders) do
    if #tracker.missing > 0 then
      local list = state.finals[tracker.last_frame] or {}
      for _, range in ipairs(tracker.missing) do list[#list + 1] = { range[1], range[2] } end
      state.finals[tracker.last_frame] = list
    end
  end
  state.finals_at = state.first_pass
end

local function capture_date(pinfo)
  local t = os.date("*t", floor(pinfo.abs_ts))
  return t.year * 10000 + t.month * 100 + t.day
end

-- First pass: the datagram's records, their transform, their sequence numbers.
local function analyse(tvb, pinfo)
  local info = { length = tvb:reported_len(), records = {} }
  state.first_pass = state.first_pass + 1
  if info.length ~= DATAGRAM then return info end
  local sender = tostring(pinfo.src) .. ":" .. tostring(pinfo.src_port)
  local tracker = state.senders[sender]
  if tracker == nil then
    tracker = new_tracker()
    state.senders[sender] = tracker
  end
  tracker.last_frame = pinfo.number
  local around = zarni.prefs.date ~= 0 and valid_date(zarni.prefs.date) and zarni.prefs.date or
      capture_date(pinfo)
  local captured = tvb:len()
  for slot = 0, SLOTS - 1 do
    local at = slot * RECORD
    local r = { slot = slot, at = at }
    info.records[#info.records + 1] = r
    if at + RECORD > captured then
      r.cut = true -- and so are the slots after it: not read
      break
    else
      local bytes = { tvb:raw(at, RECORD):byte(1, RECORD) }
      if bytes[1] == 255 and bytes[2] == 255 and bytes[3] == 255 and bytes[4] == 255 then
        r.empty = true
      else
        r.seq = le(bytes, 0, 4)
        r.lost = {}
        r.sequence = observe(tracker, r.seq, zarni.prefs.late_window, r.lost)
        local out, t = guess(bytes, around)
        if out then
          r.undone = string.char((table.unpack or unpack)(out))
          r.transform = t
        end
      end
    end
  end
  return info
end

------------------------------------------------------------------------------
-- Drawing

local KIND_NAMES = { [0xF1] = "start_of_day", [0xF9] = "daily_reference", [0xFA] = "arbitrage" }

local function kind_name(byte)
  if byte >= 0x40 and byte <= 0x4F then return "quote" end
  return KIND_NAMES[byte] or "unknown"
end

local function add_count(tree, field, range)
  local word = range:le_uint()
  local value = word
  if word >= 2 ^ 31 then value = (word - 2 ^ 31) * 100 end
  local item = tree:add(field, range, UInt64.new(value % 2 ^ 32, floor(value / 2 ^ 32)))
  if word >= 2 ^ 31 then item:append_text(string.format(" (0x%08X: value / 100)", word)) end
end

local function add_position(tree, range)
  local item = tree:add_le(f.position, range)
  if range:le_uint() == 0xFFFF then item:append_text(" (no category holds the row)") end
end

local function add_book(tree, field, label, u, at)
  local book = tree:add(field, u(at, 36))
  book:set_text(label)
  for level = 1, 5 do
    local price_at, price_len, volume_at, volume_len
    if level == 1 then
      price_at, price_len, volume_at, volume_len = at, 3, at + 3, 4
    else
      price_at = at + 7 + (level - 2) * 6
      price_len, volume_at, volume_len = 3, price_at + 3, 3
    end
    local price, volume = u(price_at, price_len):le_uint(), u(volume_at, volume_len):le_uint()
    local item = book:add(u(price_at, price_len + volume_len),
      string.format("Level %d: %d × %d", level, price, volume))
    item:add_le(f.level_price, u(price_at, price_len))
    item:add_le(f.level_volume, u(volume_at, volume_len))
  end
end

-- The code: six bytes, NUL-padded, GBK; drawn from the bytes before the
-- first NUL, and returned as the tree shows it (TvbRange:string cuts a
-- converted text to the length of its bytes, so it is not used).
local function add_code(tree, u)
  local n = 0
  while n < 6 and u(9 + n, 1):uint() ~= 0 do n = n + 1 end
  if n == 0 then
    tree:add(f.code, u(9, 6), "")
    return ""
  end
  local item = tree:add_packet_field(f.code, u(9, n), ENC_GB18030)
  local shown = item.text and item.text:match("^Code: (.*)$")
  return shown or u(9, n):raw()
end

-- The body of a record whose checksum matched, from its undone bytes `u`.
local function draw_body(tree, pinfo, u, kind)
  if kind >= 0x40 and kind <= 0x4F then
    tree:add(f.category, u(6, 1), kind - 0x40)
    add_position(tree, u(7, 2))
    local code = add_code(tree, u)
    for _, p in ipairs({ { f.pre_close, 15 }, { f.open, 19 }, { f.high, 23 }, { f.low, 27 },
      { f.last, 31 } }) do
      tree:add_le(p[1], u(p[2], 4))
    end
    add_count(tree, f.volume, u(35, 4))
    tree:add_le(f.amount, u(39, 4))
    add_book(tree, f.bids, "Bids", u, 43)
    add_book(tree, f.asks, "Asks", u, 74)
    add_count(tree, f.outer_volume, u(107, 4))
    add_count(tree, f.inner_volume, u(111, 4))
    add_count(tree, f.open_interest, u(115, 4))
    tree:add_le(f.close, u(119, 4))
    tree:add_le(f.settle, u(123, 4))
    return string.format("quote %s last %d", code, u(31, 4):le_int())
  elseif kind == 0xF1 then
    tree:add_le(f.date, u(7, 4))
    tree:add_le(f.minute_plus_one, u(11, 2))
    tree:add(f.flag, u(45, 1))
    return string.format("start_of_day %d", u(7, 4):le_uint())
  elseif kind == 0xF9 then
    add_position(tree, u(7, 2))
    local code = add_code(tree, u)
    tree:add_le(f.limit_up, u(15, 4))
    tree:add_le(f.limit_down, u(19, 4))
    tree:add_le(f.pre_settle, u(23, 4))
    tree:add_le(f.pre_open_interest, u(27, 4))
    return "daily_reference " .. code
  elseif kind == 0xFA then
    add_position(tree, u(7, 2))
    local code = add_code(tree, u)
    tree:add_le(f.tl_kind, u(15, 4))
    tree:add_le(f.value2, u(19, 4))
    tree:add_le(f.value1, u(23, 4))
    tree:add_le(f.value3, u(27, 4))
    return "arbitrage " .. code
  end
  tree:add(f.body, u(7, 120))
  tree:add_proto_expert_info(ef.unknown, string.format("Unknown record kind 0x%02X", kind))
  return string.format("unknown kind 0x%02X", kind)
end

local function draw_lost(tree, range, lost, text)
  for _, gap in ipairs(lost) do
    local count = gap[2] - gap[1] + 1
    local label = gap[1] == gap[2] and string.format("record %d", gap[1]) or
        string.format("records %d-%d", gap[1], gap[2])
    tree:add(f.lost_first, range, gap[1]):set_generated()
    tree:add(f.lost_last, range, gap[2]):set_generated()
    tree:add(f.lost_count, range, count):set_generated()
    tree:add_proto_expert_info(ef.lost, string.format("%s lost%s", label, text))
  end
end

local SEQUENCE_NOTES = {
  late = { f.late, ef.late }, duplicate = { f.duplicate, ef.duplicate },
  restart = { f.restart, ef.restart },
}

local function draw_record(tree, tvb, pinfo, r)
  local at = r.at
  if r.cut then
    local text = string.format("Slot %d: cut during capture", r.slot)
    local item = at < tvb:len() and tree:add(zarni, tvb(at), text) or tree:add(zarni, text)
    item:add_proto_expert_info(ef.cut, text .. ": not read")
    return nil
  end
  local head = tvb(at, RECORD)
  if r.empty then
    tree:add(zarni, head, string.format("Slot %d: empty", r.slot))
    return nil
  end
  local kind = tvb(at + 6, 1):uint()
  local rt = tree:add(zarni, head, string.format("Slot %d: record %d", r.slot, r.seq))
  rt:add_le(f.seq, tvb(at, 4))
  rt:add_le(f.slot, tvb(at + 4, 2))
  rt:add(f.kind_byte, tvb(at + 6, 1))
  local summary
  if r.undone == nil then
    rt:add(f.kind, tvb(at + 6, 1), "bad")
    rt:add(f.reason, tvb(at + RECORD - 1, 1), "checksum")
    rt:add(f.body, tvb(at + 7, 120))
    rt:add(f.checksum, tvb(at + RECORD - 1, 1))
    rt:add(f.checksum_status, tvb(at + RECORD - 1, 1), 0):set_generated()
    rt:add_proto_expert_info(ef.checksum)
    summary = "bad checksum"
  else
    local u = ByteArray.new(r.undone, true):tvb(string.format("Slot %d, transform undone", r.slot))
    rt:add(f.kind, tvb(at + 6, 1), kind_name(kind))
    summary = draw_body(rt, pinfo, u, kind)
    rt:add(f.checksum, tvb(at + RECORD - 1, 1))
    rt:add(f.checksum_status, tvb(at + RECORD - 1, 1), 1):set_generated()
    rt:add(f.transform, tvb(at + 7, 8), r.transform.rotate and "rotation" or "xor"):set_generated()
    rt:add(f.transform_date, tvb(at + 7, 8), r.transform.date):set_generated()
  end
  rt:append_text(", " .. summary)
  local note = SEQUENCE_NOTES[r.sequence]
  if note then
    rt:add(note[1], tvb(at, 4), r.seq):set_generated()
    rt:add_proto_expert_info(note[2])
  end
  draw_lost(rt, tvb(at, 4), r.lost, "")
  return string.format("#%d %s", r.seq, summary)
end

function zarni.dissector(tvb, pinfo, tree)
  local info = state.frames[pinfo.number]
  if info == nil or not pinfo.visited then
    info = analyse(tvb, pinfo)
    state.frames[pinfo.number] = info
  end
  pinfo.cols.protocol = "ZARNI"
  local top = tree:add(zarni, tvb())
  if not key_ok then top:add_proto_expert_info(ef.key) end
  if info.length ~= DATAGRAM then
    top:add(f.length, tvb(), info.length):set_generated()
    top:add_proto_expert_info(ef.length, string.format("Datagram of %d bytes, not 512: not read",
      info.length))
    pinfo.cols.info = string.format("datagram of %d bytes, not 512", info.length)
    return tvb:len()
  end
  local parts = {}
  for _, r in ipairs(info.records) do
    local part = draw_record(top, tvb, pinfo, r)
    if part then parts[#parts + 1] = part end
  end
  if pinfo.visited then
    ensure_finals()
    local finals = state.finals[pinfo.number]
    if finals then draw_lost(top, tvb(), finals, ", still missing at the end of the capture") end
  end
  top:append_text(string.format(", %d record%s", #parts, #parts == 1 and "" or "s"))
  pinfo.cols.info = #parts > 0 and table.concat(parts, "; ") or "no records"
  return tvb:len()
end

------------------------------------------------------------------------------
-- Registration: a UDP port of the preference, and heuristically by size and header

-- A 512-byte datagram whose first slot holds a record, and whose every
-- non-empty slot has a known kind and a minute slot of a trading day.
local function looks_like_zarni(tvb)
  if tvb:reported_len() ~= DATAGRAM or tvb:len() < 7 then return false end
  for slot = 0, SLOTS - 1 do
    local at = slot * RECORD
    if at + 7 > tvb:len() then break end
    if tvb(at, 4):uint() == 0xFFFFFFFF then
      if slot == 0 then return false end
    else
      local kind = tvb(at + 6, 1):uint()
      if kind_name(kind) == "unknown" or tvb(at + 4, 2):le_uint() > 270 then return false end
    end
  end
  return true
end

local function heuristic(tvb, pinfo, tree)
  if not looks_like_zarni(tvb) then return false end
  zarni.dissector(tvb, pinfo, tree)
  return true
end

local udp_port_table = DissectorTable.get("udp.port")
local registered_port = 0

local function apply_prefs()
  if registered_port ~= zarni.prefs.port then
    if registered_port ~= 0 then udp_port_table:remove(registered_port, zarni) end
    registered_port = zarni.prefs.port
    if registered_port ~= 0 then udp_port_table:add(registered_port, zarni) end
  end
  set_key(zarni.prefs.key)
end

function zarni.prefs_changed()
  apply_prefs()
end

function zarni.init()
  apply_prefs()
  reset_state()
end

set_key(DEFAULT_KEY)
zarni:register_heuristic("udp", heuristic)
