// The publisher's parts in process: [NatsConfig] as read and checked, the
// subjects and message ids of the records, and the bounded buffer between the
// broadcast and the publisher's thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "SrvUnit/config/nats_settings.h"
#include "SrvUnit/config/setting_rules.h"
#include "SrvUnit/publish/record_buffer.h"
#include "SrvUnit/publish/record_subject.h"
#include "foundation/ini_file.h"
#include "support/temp_dir.h"

namespace {

TEST(NatsSettingsTest, UrlListsAreCheckedAddressByAddress) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"", true},
      {"nats://127.0.0.1:4222", true},
      {"nats://127.0.0.1:4222, nats://127.0.0.1:4223,nats://host-b.example:4224", true},
      {"tls://nats.example.com", true},
      {"nats://[::1]:4222", true},
      {"nats://127.0.0.1:4222/", true},
      {"127.0.0.1:4222", false},         // no scheme
      {"http://127.0.0.1:4222", false},  // not NATS
      {"nats://127.0.0.1:0", false},     // port out of range
      {"nats://127.0.0.1:65536", false},
      {"nats://127.0.0.1:42x", false},
      {"nats://127.0.0.1:", false},
      {"nats://:4222", false},                  // no host
      {"nats://127.0.0.1:4222,", false},        // an empty item
      {"nats://user:secret@127.0.0.1", false},  // secrets belong in a file
      {"nats://a b:4222", false},
      {"nats://[::1:4222", false},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_EQ(CheckNatsUrlList(c.text, &problem), c.ok) << c.text << " " << problem;
    if (!c.ok) {
      EXPECT_FALSE(problem.empty()) << c.text;
    }
  }
}

TEST(NatsSettingsTest, SubjectNamesAreTokens) {
  EXPECT_TRUE(IsNatsSubjectName("zarni", true));
  EXPECT_TRUE(IsNatsSubjectName("md.zarni-1", true));
  EXPECT_FALSE(IsNatsSubjectName("md.zarni-1", false));  // one token only
  for (const char* bad : {"", ".zarni", "zarni.", "a..b", "za rni", "zarni.*", "zarni.>", "曙"}) {
    EXPECT_FALSE(IsNatsSubjectName(bad, true)) << bad;
  }
}

struct Read {
  NatsSettings settings;
  std::vector<SettingsProblem> problems;
};

Read ReadSection(const TempDir& dir, const std::string& section) {
  WriteFile(dir / "zarnidcd.ini", "[NatsConfig]\n" + section);
  MIniFile ini;
  EXPECT_EQ(ini.Open(dir / "zarnidcd.ini"), 1);
  SettingsChecker check(ini);
  Read read;
  ReadNatsSettings(ini, check, &read.settings);
  read.problems = check.TakeProblems();
  return read;
}

TEST(NatsSettingsTest, DefaultsWhenAbsentAndTheStartRefusedOnWhatCannotBeUsed) {
  TempDir dir;
  const Read none = ReadSection(dir, "");
  EXPECT_FALSE(none.settings.Enabled());
  EXPECT_EQ(none.settings.subject, "zarni");
  EXPECT_EQ(none.settings.replicas, 1);
  EXPECT_EQ(none.settings.bufferRecords, 65536);
  EXPECT_EQ(none.settings.timeHeaders, 0);
  EXPECT_TRUE(none.problems.empty());

  WriteFile(dir / "token", "s3cret-token\n");
  chmod((dir / "token").c_str(), 0600);
  WriteFile(dir / "open-token", "s3cret-token\n");
  chmod((dir / "open-token").c_str(), 0640);
  const Read set =
      ReadSection(dir,
                  "Url = nats://127.0.0.1:4222\nSubject = md.zarni\nUnitName = "
                  "dcd1\nReplicas = 3\nBufferRecords = 100\nTimeHeaders = 1\nTokenFile = " +
                      dir / "token" + "\n");
  EXPECT_TRUE(set.settings.Enabled());
  EXPECT_EQ(set.settings.subject, "md.zarni");
  EXPECT_EQ(set.settings.unitName, "dcd1");
  EXPECT_EQ(set.settings.replicas, 3);
  EXPECT_EQ(set.settings.bufferRecords, 100);
  EXPECT_EQ(set.settings.timeHeaders, 1);
  EXPECT_TRUE(set.problems.empty());

  struct Case {
    const char* section;
    const char* mentions;
  } refused[] = {
      {"Url = 127.0.0.1:4222\n", "Url"},
      {"Url = nats://127.0.0.1:4222\nSubject = a..b\n", "Subject"},
      {"Url = nats://127.0.0.1:4222\nUnitName = a.b\n", "UnitName"},
      {"Url = nats://127.0.0.1:4222\nReplicas = 7\n", "Replicas"},
      {"Url = nats://127.0.0.1:4222\nTokenFile = /nonexistent/token\n", "TokenFile"},
      {"Url = nats://127.0.0.1:4222\nTokenFile = OPEN\n", "的权限0640允许组或其他用户访问"},
      {"Url = nats://127.0.0.1:4222\nCredentialsFile = OPEN\n", "CredentialsFile"},
  };
  for (const Case& c : refused) {
    std::string section = c.section;
    if (const std::size_t at = section.find("OPEN"); at != std::string::npos) {
      section.replace(at, 4, dir / "open-token");
    }
    const Read r = ReadSection(dir, section);
    ASSERT_EQ(r.problems.size(), 1u) << c.section;
    EXPECT_TRUE(r.problems[0].refused) << c.section;
    EXPECT_NE(r.problems[0].text.find(c.mentions), std::string::npos) << r.problems[0].text;
  }
  // A password in the address is refused without being repeated.
  const Read secret = ReadSection(dir, "Url = nats://me:hunter2@127.0.0.1:4222\n");
  ASSERT_EQ(secret.problems.size(), 1u);
  EXPECT_EQ(secret.problems[0].text.find("hunter2"), std::string::npos) << secret.problems[0].text;
}

BroadcastRecord MakeRecord(uint32_t sequence, uint8_t kind, const char* code) {
  BroadcastRecord r;
  std::memset(&r, 0, sizeof r);
  r.sequence = sequence;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&r);
  bytes[6] = kind;
  std::memcpy(bytes + 9, code, std::min<std::size_t>(std::strlen(code), 6));
  return r;
}

TEST(RecordSubjectTest, KindsCodesAndIds) {
  EXPECT_EQ(RecordSubject("zarni", "u1", MakeRecord(1, 0x42, "IH2701")), "zarni.u1.quote.IH2701");
  EXPECT_EQ(RecordSubject("zarni", "u1", MakeRecord(1, 0x41, "300001")), "zarni.u1.quote.300001");
  EXPECT_EQ(RecordSubject("z", "u", MakeRecord(1, kBroadcastDailyReference, "cu2702")),
            "z.u.reference.cu2702");
  EXPECT_EQ(RecordSubject("z", "u", MakeRecord(1, kBroadcastArbitrage, "300002")),
            "z.u.arbitrage.300002");
  // Bytes that a subject token cannot hold are escaped; an empty code is "_".
  EXPECT_EQ(RecordCodeToken(MakeRecord(1, 0x43, "a.b *\xB9")), "a%2Eb%20%2A%B9");
  EXPECT_EQ(RecordCodeToken(MakeRecord(1, 0x43, "")), "_");
  BroadcastRecord start = MakeRecord(0, kBroadcastStartOfDay, "");
  const uint32_t date = 20160118;
  std::memcpy(reinterpret_cast<uint8_t*>(&start) + 7, &date, 4);
  EXPECT_EQ(RecordSubject("zarni", "u1", start), "zarni.u1.start.20160118");
  EXPECT_STREQ(RecordKindToken(0x99), "other");
  EXPECT_EQ(RecordMessageId("u1", 20160118, 1768700000123ULL, 42), "u1-20160118-1768700000123-42");
}

TEST(PublishBufferTest, KeepsOrderAndDropsWhatDoesNotFit) {
  PublishBuffer buffer(3);
  for (uint32_t s = 0; s < 5; ++s) buffer.Push({MakeRecord(s, 0x41, "A"), 20160118, 1});
  EXPECT_EQ(buffer.Size(), 3u);
  EXPECT_EQ(buffer.Dropped(), 2u);
  std::vector<PublishItem> out;
  EXPECT_EQ(buffer.Take(&out, 2, 0), 2u);
  EXPECT_EQ(buffer.Push({MakeRecord(9, 0x41, "A"), 20160118, 1}), true);
  EXPECT_EQ(buffer.Take(&out, 10, 0), 2u);
  ASSERT_EQ(out.size(), 4u);
  const uint32_t expected[] = {0, 1, 2, 9};  // 3 and 4 found it full
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i].record.sequence, expected[i]);
}

TEST(PublishBufferTest, ATakerWaitingIsWokenByARecordOrByWake) {
  PublishBuffer buffer(8);
  std::vector<PublishItem> out;
  std::thread pusher([&] { buffer.Push({MakeRecord(7, 0x41, "A"), 1, 1}); });
  // Waits (up to a minute) for the pushed record, not for the time-out.
  EXPECT_EQ(buffer.Take(&out, 8, 60000), 1u);
  pusher.join();
  std::thread waker([&] { buffer.Wake(); });
  EXPECT_EQ(buffer.Take(&out, 8, 60000), 0u);
  waker.join();
}

}  // namespace
