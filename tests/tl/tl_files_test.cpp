// MTLClient::RequestFiles against the real TL server over loopback: the TL
// file, an unreachable server (refusing, or answering no connect), faults that
// hit some entries, the running thread, and files that cannot be written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "SrvUnit/tl/tl_client.h"
#include "foundation/stopwatch.h"
#include "foundation/tcp_client.h"
#include "support/service_capture.h"
#include "support/temp_dir.h"
#include "tl/tl_server_process.h"
#include "tl_content.h"
#include "zarni/tl.h"

namespace {

namespace fs = std::filesystem;

// Builds the whole file the server would answer for a seed, from the same generators the tests
// compare with. Called with server.Seed() it gives the expected result; called with another seed
// it gives recognisably different content for an earlier file.
TLFile ServedFile(uint32_t seed) {
  TLFile file;
  file.header = tlcontent::MakeHeader(seed);
  for (int i = 0; i < kTLEntryCount; ++i) file.entries[i] = tlcontent::MakeEntry(seed, i);
  return file;
}

// The explicit size keeps zero bytes inside the binary data, so comparing two results covers the
// full length and does not stop at the first zero.
std::string Bytes(const void* data, std::size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

class TLFilesTest : public ::testing::Test {
 protected:
  // Only the path is made here. No file exists at it until a test or the client writes one, which
  // RefusedWhileReceiving relies on.
  void SetUp() override { path_ = dir_ / "tldata.dat"; }

  // A server that got no port fails the assertion with its output, and the client is then left
  // unconfigured.
  void ConfigureFor(MTLClient& client, const TLServerProcess& server) {
    ASSERT_NE(server.Port(), 0) << server.Output();
    client.Configure("127.0.0.1", server.Port());
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(TLFilesTest, WritesTheHeaderThenTheEntriesInOrder) {
  TLServerProcess server;
  MTLClient client;
  ConfigureFor(client, server);
  WriteFile(path_, "an older file of another size");

  ASSERT_EQ(client.RequestFiles(path_.c_str()), 0);
  const TLFile expected = ServedFile(server.Seed());
  EXPECT_EQ(ReadFile(path_), Bytes(&expected, sizeof expected));
  // A fixed number, since sizeof would follow any change of the struct and hide a changed layout
  // on disk.
  EXPECT_EQ(fs::file_size(path_), 6632u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(TLFilesTest, UnreachableServerReturnsTheConnectErrorAndLeavesTheFile) {
  TLServerProcess server({"--fault", "refuse"});
  // Without this wait the request could reach the server before it starts refusing, and the
  // connect would succeed.
  ASSERT_TRUE(server.WaitForOutput("refusing connections")) << server.Output();
  MTLClient client;
  ConfigureFor(client, server);
  const TLFile previous = ServedFile(99);
  WriteFile(path_, Bytes(&previous, sizeof previous));

  EXPECT_EQ(client.RequestFiles(path_.c_str()), ECONNREFUSED);
  EXPECT_EQ(client.GetLastError(), ECONNREFUSED);
  EXPECT_EQ(ReadFile(path_), Bytes(&previous, sizeof previous));
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  // Not a dotted address: a connect error as well, and still no file.
  client.Configure("localhost", server.Port());
  EXPECT_EQ(client.RequestFiles(path_.c_str()), EINVAL);
  EXPECT_EQ(ReadFile(path_), Bytes(&previous, sizeof previous));
}

// A server that takes no connections and whose queue is full answers no
// connect: the system would retry it for minutes, the fetch waits its own
// connect time-out once and gives up with the file untouched.
TEST_F(TLFilesTest, AServerThatAnswersNoConnectCostsOneConnectTimeOut) {
  MTcpListener listener;
  ASSERT_EQ(listener.Listen("127.0.0.1", 0), 1);
  std::vector<std::unique_ptr<MTcpClient>> queued;
  bool full = false;
  while (!full && queued.size() < 256) {
    queued.push_back(std::make_unique<MTcpClient>());
    ASSERT_EQ(queued.back()->Open(), 1);
    full = queued.back()->Connect("127.0.0.1", listener.Port(), 200) != 1;
  }
  ASSERT_TRUE(full) << "the listening queue never filled";
  MTLClient client;
  client.Configure("127.0.0.1", listener.Port());
  const TLFile previous = ServedFile(99);
  WriteFile(path_, Bytes(&previous, sizeof previous));

  int asked = 0;
  TLFetchLimits limits;
  limits.keepGoing = [&] { return ++asked > 0; };
  const MStopwatch watch;
  EXPECT_EQ(client.RequestFiles(path_.c_str(), limits), ETIMEDOUT);
  EXPECT_LT(watch.Elapsed(), 10000u);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ReadFile(path_), Bytes(&previous, sizeof previous));
}

// Each fault hits a few requests; those entries (or the header) keep what the
// previous TL file held, every other one is the server's, and the file is
// whole.
struct FilesFault {
  // Goes to --fault and also becomes the test's name suffix, so each mode may appear only once in
  // the list below.
  const char* mode;
  const char* scope;
  // The range first to last is inclusive. With -1 for both, no index satisfies i <= last, so every
  // entry is expected from the server.
  int first;  // entries kept from the previous file; -1 none
  int last;
  bool headerKept;
};

// Found by googletest through the parameter's namespace; failures then show mode and scope, not
// raw bytes.
void PrintTo(const FilesFault& f, std::ostream* out) { *out << f.mode << " " << f.scope; }

class TLFilesFaultTest : public TLFilesTest, public ::testing::WithParamInterface<FilesFault> {};

TEST_P(TLFilesFaultTest, CostsOnlyWhatItHits) {
  const FilesFault fault = GetParam();
  // The delay matters to the slow mode only: 1000 ms is far beyond the 200 ms of one try, so the
  // entry counts as not fetched.
  TLServerProcess server({"--fault", fault.mode, "--scope", fault.scope, "--slow-ms", "1000"});
  MTLClient client;
  ConfigureFor(client, server);
  // Seed 99 marks the earlier file. Kept and fetched entries can be told apart only while the
  // server runs with a different seed.
  const TLFile previous = ServedFile(99);
  WriteFile(path_, Bytes(&previous, sizeof previous));

  // Lost entries do not make the call fail: 0 means that a whole file was written, not that every
  // item was fetched.
  ASSERT_EQ(client.RequestFiles(path_.c_str()), 0);
  const std::string written = ReadFile(path_);
  ASSERT_EQ(written.size(), sizeof(TLFile));
  TLFile file;
  std::memcpy(&file, written.data(), sizeof file);
  const TLFile served = ServedFile(server.Seed());
  for (int i = 0; i < kTLEntryCount; ++i) {
    // For entries:10-12, indices 10, 11 and 12 must match the previous file, while 9 and 13 must
    // match the server.
    const bool kept = i >= fault.first && i <= fault.last;
    const TLFileEntry& want = kept ? previous.entries[i] : served.entries[i];
    EXPECT_EQ(Bytes(&file.entries[i], sizeof want), Bytes(&want, sizeof want)) << "entry " << i;
  }
  const TLFileHeader& header = fault.headerKept ? previous.header : served.header;
  EXPECT_EQ(Bytes(&file.header, sizeof header), Bytes(&header, sizeof header));
}

// The older mode keeps nothing: unlike the receive thread, a file fetch takes replies with older
// stamps.
INSTANTIATE_TEST_SUITE_P(Faults, TLFilesFaultTest,
                         ::testing::Values(FilesFault{"close", "entries:10-12", 10, 12, false},
                                           FilesFault{"short", "entries:5-7", 5, 7, false},
                                           FilesFault{"direction", "header", -1, -1, true},
                                           FilesFault{"slow", "entries:20", 20, 20, false},
                                           FilesFault{"older", "files", -1, -1, false}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(TLFilesTest, GarbageRepliesAreCarriedButHarmNothingElse) {
  TLServerProcess server({"--fault", "garbage", "--scope", "entries:30-31"});
  MTLClient client;
  ConfigureFor(client, server);
  ASSERT_EQ(client.RequestFiles(path_.c_str()), 0);
  const std::string written = ReadFile(path_);
  ASSERT_EQ(written.size(), sizeof(TLFile));
  const TLFile served = ServedFile(server.Seed());
  TLFile file;
  std::memcpy(&file, written.data(), sizeof file);
  for (int i = 0; i < kTLEntryCount; ++i) {
    // The content of the two garbage entries is left open; only their neighbours and the file's
    // size are checked.
    if (i == 30 || i == 31) continue;
    EXPECT_EQ(Bytes(&file.entries[i], 22), Bytes(&served.entries[i], 22)) << "entry " << i;
  }
}

// The caller's check comes before every try; once it says no, no further try
// is made, and what was not fetched keeps the previous file's content.
TEST_F(TLFilesTest, AFetchTheCallerStopsEndsBeforeItsNextTry) {
  ServiceCapture::Install();
  // Drops lines captured earlier, so the message found at the end comes from this fetch.
  ServiceCapture::Clear();
  TLServerProcess server;
  MTLClient client;
  ConfigureFor(client, server);
  const TLFile previous = ServedFile(99);
  WriteFile(path_, Bytes(&previous, sizeof previous));

  int asked = 0;
  TLFetchLimits limits;
  // Says yes ten times and no on the eleventh call. As each try succeeds, entries 0 to 9 are
  // fetched; a count of exactly 11 also shows that the client does not ask again after a no.
  limits.keepGoing = [&] { return ++asked <= 10; };
  ASSERT_EQ(client.RequestFiles(path_.c_str(), limits), 0);
  EXPECT_EQ(asked, 11);
  TLFile file;
  const std::string written = ReadFile(path_);
  ASSERT_EQ(written.size(), sizeof file);
  std::memcpy(&file, written.data(), sizeof file);
  const TLFile served = ServedFile(server.Seed());
  for (int i = 0; i < kTLEntryCount; ++i) {
    const TLFileEntry& want = i < 10 ? served.entries[i] : previous.entries[i];
    EXPECT_EQ(Bytes(&file.entries[i], sizeof want), Bytes(&want, sizeof want)) << "entry " << i;
  }
  // The header is requested after the entries, so a fetch stopped this early never reaches it.
  EXPECT_EQ(Bytes(&file.header, sizeof file.header),
            Bytes(&previous.header, sizeof previous.header));
  // The message reports 291 items not fetched and kept as they were: 290 of the 300 entries, plus
  // the header.
  EXPECT_TRUE(ServiceCapture::Contains(
      "<MTLClient>请求套利文件因停止请求而中断，有291项未取得，保留原有内容"));
}

// Every request answered too late: without its limit the fetch would take
// 900 tries of 200 ms.
TEST_F(TLFilesTest, AFetchFromASlowServerEndsAtItsTimeLimit) {
  ServiceCapture::Install();
  ServiceCapture::Clear();
  TLServerProcess server({"--fault", "slow", "--scope", "files"});
  MTLClient client;
  ConfigureFor(client, server);
  const TLFile previous = ServedFile(99);
  WriteFile(path_, Bytes(&previous, sizeof previous));

  int asked = 0;
  TLFetchLimits limits;
  limits.timeLimitMs = 1500;
  // Always agrees and merely counts, so nothing but the time limit can end this fetch.
  limits.keepGoing = [&] { return ++asked > 0; };
  ASSERT_EQ(client.RequestFiles(path_.c_str(), limits), 0);
  EXPECT_GE(asked, 2);
  EXPECT_EQ(ReadFile(path_), Bytes(&previous, sizeof previous));
  // All 301 items are missing, the 300 entries and the header, yet the call returned 0 and rewrote
  // the previous content.
  EXPECT_TRUE(ServiceCapture::Contains("<MTLClient>请求套利文件超过时限(1500毫秒)，有301项未取得"));
}

TEST_F(TLFilesTest, LaterFetchesKeepTheLastFetchedContent) {
  TLServerProcess server;
  MTLClient client;
  ConfigureFor(client, server);
  ASSERT_EQ(client.RequestFiles(path_.c_str()), 0);
  // The file is changed on disk; entries that now fail keep the client's last
  // fetch, not the disk's content.
  const TLFile other = ServedFile(99);
  WriteFile(path_, Bytes(&other, sizeof other));
  // Only entry 0 fails now. Had the client fallen back to the disk, that entry would hold seed
  // 99's content and the comparison below would fail.
  server.SetControl("fault = short\nscope = entries:0\n");
  ASSERT_EQ(client.RequestFiles(path_.c_str()), 0);
  const TLFile served = ServedFile(server.Seed());
  EXPECT_EQ(ReadFile(path_), Bytes(&served, sizeof served));
}

TEST_F(TLFilesTest, RefusedWhileReceiving) {
  TLServerProcess server;
  MTLClient client;
  ConfigureFor(client, server);
  client.SetPollPeriod(200);
  ASSERT_EQ(client.StartReceive(), 0);
  EXPECT_EQ(client.StartReceive(), 0);  // already running
  // The refusal comes before any file is touched; after Close the same client can fetch again
  // without a new Configure.
  EXPECT_EQ(client.RequestFiles(path_.c_str()), MTLClient::kReceiveRunning);
  EXPECT_FALSE(fs::exists(path_));
  client.Close();
  EXPECT_EQ(client.RequestFiles(path_.c_str()), 0);
}

TEST_F(TLFilesTest, AFileThatCannotBeWrittenReturnsMinusOneAndKeepsTheOld) {
  TLServerProcess server;
  MTLClient client;
  ConfigureFor(client, server);
  // No such directory.
  EXPECT_EQ(client.RequestFiles((dir_ / "missing/tldata.dat").c_str()), MTLClient::kFailed);
  // The path is a directory: the new file cannot replace it.
  fs::create_directories(dir_ / "adir");
  // Shows that the failed replacement leaves the directory's content alone; the temporary file
  // beside it must be gone as well.
  WriteFile(dir_ / "adir/inside", "kept");
  EXPECT_EQ(client.RequestFiles((dir_ / "adir").c_str()), MTLClient::kFailed);
  EXPECT_EQ(ReadFile(dir_ / "adir/inside"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "adir.tmp"));
  EXPECT_EQ(client.RequestFiles(""), MTLClient::kFailed);
}

// Needs no server, as Configure does not connect. The shorter second address must replace the
// first completely, with none of the fifty ones left behind it.
TEST(TLClientTest, AnAddressIsCutToFiftyCharacters) {
  MTLClient client;
  const std::string sixty(60, '1');
  client.Configure(sixty.c_str(), 18000);
  EXPECT_EQ(client.Address(), sixty.substr(0, 50));
  client.Configure("127.0.0.1", 18001);
  EXPECT_EQ(client.Address(), "127.0.0.1");
  EXPECT_EQ(client.Port(), 18001);
}

TEST(TLClientTest, AClientNeverStartedClosesAtOnceAndHoldsNothing) {
  MTLClient client;
  client.Close();
  client.Close();
  TLDataRecord record;
  EXPECT_EQ(client.Pop(&record), MTLClient::kNoneQueued);
  // With an empty queue a null record gets the same answer as a real one.
  EXPECT_EQ(client.Pop(nullptr), MTLClient::kNoneQueued);
  EXPECT_FALSE(client.IsRunning());
}

TEST(TLClientTest, TheProcessWideClientIsMadeAgainAfterDiscard) {
  MTLClient& first = TLClient();
  first.Configure("10.1.2.3", 1);
  MTLClient::Discard();
  MTLClient::Discard();  // twice is harmless
  // An empty address proves that this is a new client, not the one configured above. The reference
  // first is not used after Discard.
  EXPECT_EQ(TLClient().Address(), "");
  // Leaves no process-wide client behind for later tests.
  MTLClient::Discard();
}

}  // namespace
