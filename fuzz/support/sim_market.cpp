/*
 * Takes a market out of a driver library through its entry points and writes such a market as a
 * script for the test driver. PullSimMarket runs one session: begin work, market info, name
 * tables, snapshots, an optional wait for pushed frames, end work. Meanwhile the data callback
 * appends to the caller's vector through file-level variables, so sessions must not overlap.
 * TestDriverScript needs only the finished image.
 */
#include "fuzz/support/sim_market.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/library.h"

namespace {

// Guards the pointer and limit below, and the vector while frames are collected. The callback has
// no user argument that could carry them.
std::mutex g_pushedLock;
std::vector<SimPushedFrame>* g_pushed = nullptr;
std::size_t g_maxPushed = 0;

void OnData(uint8_t cls, uint8_t kind, const void* data, uint16_t length, uint8_t) {
  std::lock_guard<std::mutex> hold(g_pushedLock);
  // A null target drops everything. Once the limit is reached, later frames are dropped, so the
  // earliest are kept: with 400, the 401st market frame is lost. The bytes are copied below.
  if (g_pushed == nullptr || cls != kFrameClassMarket || g_pushed->size() >= g_maxPushed) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  g_pushed->push_back({kind, std::vector<uint8_t>(bytes, bytes + length)});
}
int32_t WriteLog(int32_t, uint16_t, int32_t, const char*) { return 1; }
int32_t Print(int32_t, const char*, ...) { return 1; }

// Asks for the count once, then fetches by index into a full-size buffer that is cut to the
// returned length. A count of zero or less gives an empty list; a length of zero or less ends the
// loop and keeps the frames already read.
std::vector<std::vector<uint8_t>> Pull(GetDataFrameCountFn count, GetDataFrameFn frame,
                                       uint32_t kind) {
  std::vector<std::vector<uint8_t>> frames;
  const int32_t n = count(kFrameClassMarket, kind, 0, 0);
  for (int32_t i = 0; i < n; ++i) {
    std::vector<uint8_t> buffer(kPulledFrameBufferSize);
    const int32_t length = frame(kFrameClassMarket, kind, 0, 0, static_cast<uint32_t>(i),
                                 buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (length <= 0) break;
    buffer.resize(static_cast<std::size_t>(length));
    frames.push_back(std::move(buffer));
  }
  return frames;
}

// A script word: a name the script reader can take back (no blanks, not empty).
std::string Word(const char* text, std::size_t size) {
  // The field may fill its array without a terminator, so the scan is bounded by its size. "AB C"
  // becomes "AB_C", and an empty field becomes "-".
  std::string word(text, strnlen(text, size));
  for (char& c : word) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
  }
  return word.empty() ? "-" : word;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: 0x5A gives "5a".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace

bool PullSimMarket(const std::string& libraryPath, const std::string& iniPath, double pushSeconds,
                   std::size_t maxPushed, SimMarketImage* image,
                   std::vector<SimPushedFrame>* pushed) {
  setenv("ZARNISIM_INI", iniPath.c_str(), 1);
  // Never unloaded: in a fuzz build the library's coverage counters are
  // registered with the fuzzer, which keeps touching them to the end.
  static auto* loaded = new std::vector<MLibrary*>();
  // The vector holds pointers, so the reference below stays valid when a later call makes it grow.
  loaded->push_back(new MLibrary());
  MLibrary& library = *loaded->back();
  if (library.Load(libraryPath) != 1) {
    std::fprintf(stderr, "cannot load %s: %s\n", libraryPath.c_str(),
                 library.LastErrorText().c_str());
    return false;
  }
  DriverEntryPoints entry;
  entry.Bind([&library](const char* name) { return library.Find(name); });
  const BeginWorkFn begin = entry.beginWork;
  const EndWorkFn end = entry.endWork;
  const GetMarketInfoFn info = entry.getMarketInfo;
  const GetDataFrameCountFn count = entry.getDataFrameCount;
  const GetDataFrameFn frame = entry.getDataFrame;
  if (begin == nullptr || end == nullptr || info == nullptr || count == nullptr ||
      frame == nullptr) {
    std::fprintf(stderr, "%s lacks a driver entry point\n", libraryPath.c_str());
    return false;
  }
  {
    // Set before work begins, so that frames pushed from the very start are caught.
    std::lock_guard<std::mutex> hold(g_pushedLock);
    g_pushed = pushed;
    g_maxPushed = maxPushed;
  }
  DriverContext context{&OnData, &WriteLog, &Print, &Print};
  uint8_t flag = 0;
  if (begin(&context, &flag) != 1) {
    std::fprintf(stderr, "BeginWork of %s failed\n", libraryPath.c_str());
    return false;
  }
  CategoryInfo categories[16]{};
  bool ok = info(&image->info, categories, 16) >= 0;
  if (ok) {
    // The array holds 16 entries while the reported count may be larger: 20 is cut to 16, and 5
    // stays 5.
    const int n = image->info.categoryCount < 16 ? image->info.categoryCount : 16;
    image->categories.assign(categories, categories + n);
    for (const auto& f : Pull(count, frame, kFrameKindNameTable)) {
      // Entries start at byte 2 of each frame, and an incomplete one at the end is left out. They
      // are copied with memcpy because that offset need not be aligned for the struct.
      for (std::size_t at = 2; at + sizeof(NameCodeEntry) <= f.size();
           at += sizeof(NameCodeEntry)) {
        NameCodeEntry e;
        std::memcpy(&e, f.data() + at, sizeof e);
        image->names.push_back(e);
      }
    }
    image->snapshot = Pull(count, frame, kFrameKindSnapshot);
    // The market counts as complete only when the names of all frames together match the
    // instrument count exactly and at least one snapshot arrived.
    ok = image->names.size() == image->info.instrumentCount && !image->snapshot.empty();
  }
  // This thread only waits while the library pushes from its own; without a target vector the wait
  // is skipped.
  if (ok && pushed != nullptr && pushSeconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(pushSeconds));
  }
  end();
  {
    // Taking the lock waits for a callback in progress. Once the pointer is null, a late callback
    // cannot touch the vector, and the caller may read it without the lock.
    std::lock_guard<std::mutex> hold(g_pushedLock);
    g_pushed = nullptr;
  }
  unsetenv("ZARNISIM_INI");
  if (!ok) std::fprintf(stderr, "%s delivered no complete market\n", libraryPath.c_str());
  return ok;
}

// Writes one item per line: a leading word for its kind, then fields separated by single blanks in
// a fixed order. Names therefore pass through Word, since a blank inside one would shift the
// fields after it.
std::string TestDriverScript(const SimMarketImage& image) {
  const MarketInfo& m = image.info;
  std::string script = "market " + std::to_string(m.marketNumber) + " " +
                       std::to_string(m.marketState) + " " + std::to_string(m.instrumentCount) +
                       " " + std::to_string(m.categoryCount) + " " + std::to_string(m.timeZone) +
                       " " + std::to_string(m.marketDate) + " " + std::to_string(m.marketTime) +
                       " " + std::to_string(m.checkCode) + "\n";
  for (const CategoryInfo& c : image.categories) {
    script += "category " + Word(c.name, sizeof c.name) + " " + std::to_string(c.attribute) + " " +
              std::to_string(c.priceMagnification) + "\n";
  }
  for (const NameCodeEntry& e : image.names) {
    script += "name " + std::to_string(e.category) + " " + Word(e.code, sizeof e.code) + " " +
              Word(e.name, sizeof e.name) + "\n";
  }
  // A frame stays on one line at two digits per byte, so 300 bytes take 600 digits.
  for (const auto& f : image.snapshot) script += "snapshot " + Hex(f) + "\n";
  return script;
}
