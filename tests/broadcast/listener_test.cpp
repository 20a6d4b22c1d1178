// zarnilisten, the receiving side, run as its own process against the real
// broadcast module and against hand-made datagrams.
#include <csignal>
#include <regex>

#include "transport_fixture.h"

namespace {

// Runs zarnilisten as a child process and judges it by its exit status and by the text it leaves
// in two files, standard output for the records and standard error for messages and the closing
// summary. The tests that send datagrams call StartListener first, because a datagram sent to a
// port that nobody has bound is lost; they then send through broadcast_ or through a plain socket.
// The listener ends by itself after --count records or on SIGINT, and its output is compared in
// full only after WaitExit. The last two tests start a child directly and expect it to fail.
const std::string kListen = std::string(ZARNI_BIN_DIR) + "/zarnilisten";

// The member names of a JSON object on one line.
std::vector<std::string> JsonKeys(const std::string& line) {
  std::vector<std::string> keys;
  const std::regex key("\"([^\"]*)\":");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), key); it != std::sregex_iterator();
       ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

// Text behind the last line break is dropped: "a\nb\nc" gives a and b. A line that the listener
// never finished is therefore missing from the count the tests check.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class ListenerTest : public BroadCastFixture {
 protected:
  // Picks a free port, starts zarnilisten on it and waits until it listens.
  void StartListener(std::vector<std::string> options) {
    {
      // The inner block destroys the probe, which closes its socket; while it held the port the
      // listener could not bind it.
      Receiver probe(kLoopbackAddress);
      port_ = probe.Port();
    }
    std::vector<std::string> args{kListen, "--port", std::to_string(port_), "--address",
                                  "127.0.0.1"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_TRUE(listener_.Start(args, dir_ / "listen.out", dir_ / "listen.err"));
    // The message in standard error is the sign that datagrams can now be sent. The file is read
    // again on every poll, for up to 10 s.
    ASSERT_TRUE(WaitFor(
        [&] { return listener_.Stderr().find("listening on") != std::string::npos; }, 10000))
        << listener_.Stderr();
  }

  // Zero until StartListener has run, so the info file can be written only after that call.
  uint16_t port_ = 0;
  // Its destructor kills and reaps a child that is still running, so a test that stops at a failed
  // ASSERT leaves no listener behind.
  ChildProcess listener_;
};

// Sends one record of each of four kinds and checks the JSON line of each. The order of the calls
// matters: it gives the sequence numbers 0 to 3, and lines[0] to lines[3] are matched to the kinds
// by it.
TEST_F(ListenerTest, DecodesEveryKindAsJson) {
  Settings("InstallKey = 0011223344556677");
  // The key equals the InstallKey set for the sender. With --count 4 the fourth record ends the
  // listener, so no signal is needed.
  StartListener({"--key", "0011223344556677", "--json", "--count", "4"});
  Info(InfoFileBytes(port_));
  ASSERT_EQ(broadcast_.Init(), 1);

  broadcast_.SendStartOfDay(TheDataIO().GetMinuteSlot(0));
  QuoteRecord q = Quote(1, 2);
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, \xA3 would swallow the 01. Four GBK bytes and two digits fill the 6 bytes copied, with
  // no terminating null.
  std::memcpy(q.code,
              "\xC9\xCF\xBA\xA3"
              "01",
              6);  // 上海01 in GBK
  broadcast_.SendQuote(Place(2), q);
  QuoteExRecord ex{};
  ex.limitUp = 39600;
  ex.limitDown = 32400;
  ex.preSettle = 36000;
  ex.preOpenInterest = 777;
  broadcast_.SendDailyReference(Place(2), "IC2703", ex);
  TLTrendItem item{};
  std::memcpy(item.code, "300001", 6);
  item.kind = 3;
  // A negative value shows that the sign survives the way to the JSON text.
  item.value1 = -5;
  item.value2 = 6;
  item.value3 = 7;
  broadcast_.SendTLItem(Place(0), item);

  ASSERT_EQ(listener_.WaitExit(), 0) << listener_.Stderr();
  const std::vector<std::string> lines = Lines(listener_.Stdout());
  // An ASSERT, since the checks below index lines[0] to lines[3].
  ASSERT_EQ(lines.size(), 4u) << listener_.Stdout();
  const auto has = [](const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
  };
  EXPECT_TRUE(has(lines[0], "\"seq\":0,")) << lines[0];
  EXPECT_TRUE(has(lines[0], "\"kind\":\"start_of_day\"")) << lines[0];
  EXPECT_TRUE(has(lines[0], "\"date\":" + std::to_string(LocalDateNow()))) << lines[0];
  // The code was sent as GBK bytes and is expected here in UTF-8, so this also checks the
  // conversion.
  EXPECT_TRUE(has(lines[1],
                  "\"kind\":\"quote\",\"category\":2,\"position\":null,"
                  "\"code\":\"上海01\""))
      << lines[1];
  // The last price in these tests is 36000 plus the first number given to Quote, here 1.
  EXPECT_TRUE(has(lines[1], "\"last\":36001,\"volume\":101,")) << lines[1];
  EXPECT_TRUE(has(lines[1], "\"bids\":[[35990,0],[0,0],")) << lines[1];
  EXPECT_TRUE(has(lines[1], "\"close\":1,\"settle\":2")) << lines[1];
  EXPECT_TRUE(has(lines[1], "\"pre_close\":0,")) << lines[1];
  EXPECT_TRUE(has(lines[1], "\"outer_volume\":50,\"inner_volume\":40,\"open_interest\":1234"))
      << lines[1];
  // One naming for every member, the snake_case of zarnidump's columns.
  for (const std::string& line : lines) {
    for (const std::string& key : JsonKeys(line)) {
      EXPECT_TRUE(std::regex_match(key, std::regex("[a-z][a-z0-9_]*"))) << key << " in " << line;
    }
  }
  EXPECT_TRUE(has(lines[2],
                  "\"kind\":\"daily_reference\",\"position\":null,\"code\":\"IC2703\","
                  "\"limit_up\":39600,\"limit_down\":32400,\"pre_settle\":36000,"
                  "\"pre_open_interest\":777"))
      << lines[2];
  EXPECT_TRUE(has(lines[3],
                  "\"kind\":\"arbitrage\",\"position\":null,\"code\":\"300001\","
                  "\"tl_kind\":3,\"value1\":-5,\"value2\":6,\"value3\":7"))
      << lines[3];
  const std::string err = listener_.Stderr();
  EXPECT_TRUE(has(err, "use the transform of " + std::to_string(LocalDateNow()))) << err;
  EXPECT_TRUE(has(err, "4 records, 0 lost in 0 gaps, 0 bad checksums")) << err;
}

// The sender's transform is that of the day before the listener's date: the
// listener finds it from the checksums. Every byte sent is fixed, so the
// guess is too.
TEST_F(ListenerTest, GuessesTheDateReportsLostRecordsBadChecksumsAndEndsOnSigint) {
  StartListener({"--date", "20160119"});
  MDatagramSocket sender;
  ASSERT_EQ(sender.Open(), 1);
  const RecordTransform monday = ChooseRecordTransform(20160118, kDefaultInstallKey);
  const auto send = [&](uint32_t sequence, bool corrupt) {
    BroadcastDatagram datagram;
    std::memset(&datagram, 0, sizeof datagram);
    for (BroadcastRecord& slot : datagram.slots) slot.sequence = kBroadcastEmptySlot;
    datagram.slots[0] = BuildQuoteRecord(RecordHead{sequence, 5, 1}, Quote(sequence));
    ApplyTransform(monday, reinterpret_cast<uint8_t*>(&datagram.slots[0]));
    if (corrupt) datagram.slots[0].checksum ^= 0x5A;
    ASSERT_EQ(sender.SendTo(kLoopbackAddress, port_, &datagram, sizeof datagram), 512);
  };
  send(0, false);
  send(1, false);
  send(3, false);  // 2 never comes
  send(4, false);
  send(5, true);
  const char shortDatagram[100] = {};
  ASSERT_EQ(sender.SendTo(kLoopbackAddress, port_, shortDatagram, sizeof shortDatagram), 100);
  send(6, false);
  send(8, false);  // 7 comes late: not lost
  send(7, false);
  ASSERT_TRUE(WaitFor(
      [&] { return listener_.Stdout().find("#7 slot 5 quote") != std::string::npos; }, 10000))
      << listener_.Stdout();

  listener_.Signal(SIGINT);
  ASSERT_EQ(listener_.WaitExit(), 0) << listener_.Stderr();
  const std::string out = listener_.Stdout();
  EXPECT_NE(out.find("#5 bad checksum from 127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find("#3 slot 5 quote cat 1 pos 1 IF2701 last 36003"), std::string::npos) << out;
  const std::string err = listener_.Stderr();
  EXPECT_NE(err.find("use the transform of 20160118"), std::string::npos) << err;
  EXPECT_NE(err.find("record 2 from 127.0.0.1:"), std::string::npos) << err;
  EXPECT_EQ(err.find("datagram of 100 bytes"), std::string::npos) << err;  // counted only
  EXPECT_NE(err.find("zarnilisten: 8 records, 1 lost in 1 gaps, 1 bad checksums, 0 duplicates, "
                     "1 malformed datagrams"),
            std::string::npos)
      << err;
}

// A forged sequence number far ahead is no loss, and neither is a numbering
// that starts again far ahead: the first jump is said once, every jump and
// every malformed datagram is counted in the summary, none gets a line.
TEST_F(ListenerTest, AJumpFarAheadIsARestartOrAForgedRecordNeverALoss) {
  StartListener({"--date", "20160119"});
  MDatagramSocket sender;
  ASSERT_EQ(sender.Open(), 1);
  const RecordTransform monday = ChooseRecordTransform(20160118, kDefaultInstallKey);
  const auto send = [&](uint32_t sequence) {
    BroadcastDatagram datagram;
    std::memset(&datagram, 0, sizeof datagram);
    for (BroadcastRecord& slot : datagram.slots) slot.sequence = kBroadcastEmptySlot;
    datagram.slots[0] = BuildQuoteRecord(RecordHead{sequence, 5, 1}, Quote(sequence % 1000));
    ApplyTransform(monday, reinterpret_cast<uint8_t*>(&datagram.slots[0]));
    ASSERT_EQ(sender.SendTo(kLoopbackAddress, port_, &datagram, sizeof datagram), 512);
  };
  for (uint32_t s = 0; s < 10; ++s) send(s);
  send(3000000000u);  // forged: the numbering goes on below it
  for (uint32_t s = 10; s < 13; ++s) send(s);
  const char shortDatagram[100] = {};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(sender.SendTo(kLoopbackAddress, port_, shortDatagram, sizeof shortDatagram), 100);
  }
  for (uint32_t s = 2000000000u; s < 2000000003u; ++s) send(s);  // the numbering starts there
  ASSERT_TRUE(WaitFor(
      [&] { return listener_.Stdout().find("#2000000002 slot 5") != std::string::npos; }, 10000))
      << listener_.Stdout();

  listener_.Signal(SIGINT);
  ASSERT_EQ(listener_.WaitExit(), 0) << listener_.Stderr();
  const std::string err = listener_.Stderr();
  EXPECT_EQ(err.find(" lost\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("datagram of 100 bytes"), std::string::npos) << err;
  const std::string jump = "record 3000000000 from 127.0.0.1:";
  ASSERT_NE(err.find(jump), std::string::npos) << err;
  EXPECT_EQ(err.find("jumps far beyond", err.find(jump) + jump.size() + 40), std::string::npos)
      << err;
  EXPECT_NE(err.find("zarnilisten: 17 records, 0 lost in 0 gaps, 0 bad checksums, 0 duplicates, "
                     "5 malformed datagrams, 2 sequence jumps\n"),
            std::string::npos)
      << err;
}

// Packed datagrams: every used slot is a record of its own, in slot order.
TEST_F(ListenerTest, ReadsEverySlotOfAPackedDatagram) {
  Settings("RecordsPerDatagram = 4");
  StartListener({"--count", "6"});
  Info(InfoFileBytes(port_));
  ASSERT_EQ(broadcast_.Init(), 1);
  broadcast_.BeginFrame();
  for (int i = 0; i < 6; ++i) broadcast_.SendQuote(Place(1), Quote(i));
  broadcast_.EndFrame();
  // Six records at up to four in a datagram make two datagrams. Without this check the test would
  // also pass if each record had travelled alone.
  ASSERT_EQ(broadcast_.DatagramsSent(), 2u);

  ASSERT_EQ(listener_.WaitExit(), 0) << listener_.Stderr();
  const std::vector<std::string> lines = Lines(listener_.Stdout());
  ASSERT_EQ(lines.size(), 6u) << listener_.Stdout();
  for (int i = 0; i < 6; ++i) {
    // rfind from position 0 can match only at the start of the line, so this checks that line i
    // begins with sequence number i.
    EXPECT_EQ(lines[i].rfind("#" + std::to_string(i) + " ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find("last " + std::to_string(36000 + i)), std::string::npos) << lines[i];
  }
  EXPECT_NE(listener_.Stderr().find("6 records, 0 lost in 0 gaps, 0 bad checksums"),
            std::string::npos)
      << listener_.Stderr();
}

// --code shows only the records of one instrument; a GBK code is given in UTF-8.
// --count counts the records shown.
TEST_F(ListenerTest, CodeShowsOneInstrument) {
  // If --count took in hidden records, the listener would stop after sequence number 1 with
  // nothing shown.
  StartListener({"--code", "上海01", "--json", "--count", "2"});
  Info(InfoFileBytes(port_));
  ASSERT_EQ(broadcast_.Init(), 1);
  const char shanghai[] =
      "\xC9\xCF\xBA\xA3"
      "01";  // 上海01 in GBK
  // The five records get the sequence numbers 0 to 4; those of the wanted code are 2 and 4. The
  // wanted one comes last, so the listener has read all five when its count is reached.
  broadcast_.SendStartOfDay(TheDataIO().GetMinuteSlot(0));
  broadcast_.SendQuote(Place(1), Quote(1));  // IF2701
  QuoteRecord q = Quote(2, 2);
  std::memcpy(q.code, shanghai, 6);
  broadcast_.SendQuote(Place(2), q);
  QuoteExRecord ex{};
  ex.limitUp = 39600;
  broadcast_.SendDailyReference(Place(1), "IF2701", ex);
  broadcast_.SendDailyReference(Place(2), shanghai, ex);

  ASSERT_EQ(listener_.WaitExit(), 0) << listener_.Stderr();
  const std::vector<std::string> lines = Lines(listener_.Stdout());
  ASSERT_EQ(lines.size(), 2u) << listener_.Stdout();
  EXPECT_NE(lines[0].find("\"seq\":2,\"slot\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"kind\":\"quote\",\"category\":2"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"seq\":4,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"kind\":\"daily_reference\""), std::string::npos) << lines[1];
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("\"code\":\"上海01\""), std::string::npos) << line;
  }
  // Hidden records still count as received: 5 records and no loss, though only 2 are shown.
  EXPECT_NE(listener_.Stderr().find("5 records, 0 lost in 0 gaps, 0 bad checksums, 0 duplicates, "
                                    "0 malformed datagrams, 2 shown for code 上海01"),
            std::string::npos)
      << listener_.Stderr();
}

// Records sent under another key fail their checksum under every date the
// listener tries: after ten in a row from one sender it says once that the key
// is probably wrong; a good record ends the run, and a new run of ten says it
// again.
TEST_F(ListenerTest, ARunOfBadChecksumsSaysTheKeyIsProbablyWrong) {
  StartListener({"--date", "20160119"});
  MDatagramSocket sender;
  ASSERT_EQ(sender.Open(), 1);
  const uint8_t otherKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const RecordTransform wrong = ChooseRecordTransform(20160119, otherKey);
  const RecordTransform right = ChooseRecordTransform(20160119, kDefaultInstallKey);
  // True when some date the listener may try gives the record a valid checksum.
  const auto passes = [](const BroadcastRecord& sent) {
    for (int32_t date = 20160116; date <= 20160120; ++date) {
      BroadcastRecord copy = sent;
      UndoTransform(ChooseRecordTransform(date, kDefaultInstallKey),
                    reinterpret_cast<uint8_t*>(&copy));
      if (BroadcastChecksum(reinterpret_cast<const uint8_t*>(&copy)) == copy.checksum) return true;
    }
    return false;
  };
  uint32_t sequence = 0;
  const auto send = [&](int records, bool good) {
    for (int i = 0; i < records; ++i, ++sequence) {
      BroadcastDatagram datagram;
      std::memset(&datagram, 0, sizeof datagram);
      for (BroadcastRecord& slot : datagram.slots) slot.sequence = kBroadcastEmptySlot;
      // A bad record that happens to pass under some date is varied until it fails.
      for (int n = 0;; ++n) {
        datagram.slots[0] = BuildQuoteRecord(RecordHead{sequence, 5, 1}, Quote(n));
        ApplyTransform(good ? right : wrong, reinterpret_cast<uint8_t*>(&datagram.slots[0]));
        if (good || !passes(datagram.slots[0])) break;
      }
      ASSERT_EQ(sender.SendTo(kLoopbackAddress, port_, &datagram, sizeof datagram), 512);
    }
  };
  send(12, false);
  send(1, true);
  send(9, false);  // a run too short to be reported
  send(1, true);
  send(10, false);
  send(1, true);
  ASSERT_TRUE(WaitFor(
      [&] { return listener_.Stdout().find("#33 slot 5 quote") != std::string::npos; }, 10000))
      << listener_.Stdout();
  listener_.Signal(SIGINT);
  ASSERT_EQ(listener_.WaitExit(), 0) << listener_.Stderr();

  const std::string err = listener_.Stderr();
  const std::string said = "10 records in a row from 127.0.0.1:";
  std::size_t times = 0;
  for (std::size_t at = err.find(said); at != std::string::npos; at = err.find(said, at + 1)) {
    ++times;
  }
  EXPECT_EQ(times, 2u) << err;
  EXPECT_NE(err.find("(10 bad checksums in all): the key is probably wrong"), std::string::npos)
      << err;
  EXPECT_NE(err.find("(31 bad checksums in all): the key is probably wrong"), std::string::npos)
      << err;
  EXPECT_NE(err.find("34 records, 0 lost in 0 gaps, 31 bad checksums"), std::string::npos) << err;
}

// A port it cannot listen on ends the listener with the system's reason.
TEST_F(ListenerTest, NamesTheReasonWhenItCannotListen) {
  Receiver holder(kLoopbackAddress);  // holds a loopback port
  ASSERT_TRUE(holder.ok());
  const std::string port = std::to_string(holder.Port());
  struct Case {
    std::string address;
    std::string reason;
  };
  // The first address is the one the holder has bound. The second comes from a block reserved for
  // documentation, so no interface of the machine should carry it. Each reason ends with the line
  // break, so nothing may follow the system's text on that line.
  const Case cases[] = {
      {"127.0.0.1", "cannot listen on 127.0.0.1:" + port + ": Address already in use\n"},
      {"192.0.2.1", "cannot listen on 192.0.2.1:" + port + ": Cannot assign requested address\n"},
  };
  for (const Case& c : cases) {
    ChildProcess child;
    ASSERT_TRUE(child.Start({kListen, "--port", port, "--address", c.address}, dir_ / "bind.out",
                            dir_ / "bind.err"));
    // Status 1 marks a failure to listen, apart from the 2 for bad options.
    EXPECT_EQ(child.WaitExit(), 1) << c.address;
    EXPECT_NE(child.Stderr().find("zarnilisten: " + c.reason), std::string::npos) << child.Stderr();
  }
}

TEST_F(ListenerTest, RefusesBadOptions) {
  // Among the rows are a missing port, port 0, a key that is not hexadecimal, and 30 February, a
  // date with eight digits that does not exist.
  for (const std::vector<std::string>& args : {std::vector<std::string>{kListen},
                                               {kListen, "--port", "0"},
                                               {kListen, "--port", "5000", "--key", "xyz"},
                                               {kListen, "--port", "5000", "--address", "a.b"},
                                               {kListen, "--port", "5000", "--date", "20270230"},
                                               {kListen, "--port", "5000", "--code", ""},
                                               {kListen, "--bogus"}}) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(args, dir_ / "bad.out", dir_ / "bad.err"));
    // The last argument names the failing row in the test's message.
    EXPECT_EQ(child.WaitExit(), 2) << args.back();
  }
}

}  // namespace
