// Test harness for the simulated driver: loads a real copy of libzarnisim.so
// with dlopen, binds its ten entry points, and records what it pushes, logs
// and prints through a DriverContext of plain functions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SrvUnit/decode/quote_layout.h"
#include "SrvUnit/decode/record_reader.h"
#include "foundation/library.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "zarni/driver_api.h"

struct PushedFrame {
  uint8_t cls;
  uint8_t kind;
  std::vector<uint8_t> data;
};

// What every loaded copy of the driver pushed, logged and printed. The
// callbacks are plain functions, so the recorder is one process-wide object.
class Recorder {
 public:
  static Recorder& Get() {
    static Recorder r;
    return r;
  }

  void Reset(size_t maxFrames = 100000) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    logs_.clear();
    callsAtLogs_.clear();
    printed_.clear();
    maxFrames_ = maxFrames;
    calls_ = 0;
    closed_ = false;
    late_ = 0;
  }
  // From now on every callback counts as late (EndWork has returned).
  void Close() { closed_ = true; }
  int Late() const { return late_; }
  uint64_t Calls() const { return calls_; }

  std::vector<PushedFrame> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }
  std::vector<std::pair<int32_t, std::string>> Printed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return printed_;
  }
  // The callbacks made before the first log line holding `part`, or -1 when
  // no such line was logged.
  int64_t CallsBeforeLog(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < logs_.size(); ++i) {
      if (logs_[i].find(part) != std::string::npos) return static_cast<int64_t>(callsAtLogs_[i]);
    }
    return -1;
  }
  bool HasLog(const std::string& part) {
    for (const std::string& line : Logs()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Polls until pred(frames) holds; false after the timeout (a generous one:
  // the outcome never depends on how fast the machine is).
  bool WaitFor(const std::function<bool(const std::vector<PushedFrame>&)>& pred,
               std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return ::WaitFor([&] { return pred(Frames()); }, static_cast<int>(timeout.count() * 1000));
  }
  bool WaitForLog(const std::string& part,
                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return ::WaitFor([&] { return HasLog(part); }, static_cast<int>(timeout.count() * 1000));
  }

  static void OnData(uint8_t cls, uint8_t kind, const void* data, uint16_t length, uint8_t) {
    Recorder& r = Get();
    if (r.closed_) ++r.late_;
    ++r.calls_;
    std::lock_guard<std::mutex> lock(r.mutex_);
    if (r.frames_.size() >= r.maxFrames_) return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    r.frames_.push_back({cls, kind, std::vector<uint8_t>(bytes, bytes + length)});
  }
  static int32_t WriteLog(int32_t level, uint16_t, int32_t, const char* text) {
    Recorder& r = Get();
    std::lock_guard<std::mutex> lock(r.mutex_);
    r.logs_.push_back(std::to_string(level) + " " + text);
    r.callsAtLogs_.push_back(r.calls_.load());
    return 1;
  }
  static int32_t Print(int32_t console, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Recorder& r = Get();
    std::lock_guard<std::mutex> lock(r.mutex_);
    r.printed_.emplace_back(console, text);
    return 1;
  }

  static DriverContext Context() { return DriverContext{&OnData, &WriteLog, &Print, &Print}; }

 private:
  std::mutex mutex_;
  std::vector<PushedFrame> frames_;
  std::vector<std::string> logs_;
  std::vector<uint64_t> callsAtLogs_;  // calls_ when each line was logged
  std::vector<std::pair<int32_t, std::string>> printed_;
  size_t maxFrames_ = 100000;
  std::atomic<uint64_t> calls_{0};
  std::atomic<bool> closed_{false};
  std::atomic<int> late_{0};
};

// One loaded copy of the driver library with its entry points.
class SimLib : public DriverEntryPoints {
 public:
  explicit SimLib(const std::string& path = std::string(ZARNI_BIN_DIR) + "/libzarnisim.so") {
    loaded_ = lib_.Load(path) == 1;
    EXPECT_TRUE(loaded_) << path << ": " << lib_.LastErrorText();
    Bind([this](const char* name) { return lib_.Find(name); });
    ForEach([](auto& fn, const char* name) { EXPECT_NE(fn, nullptr) << name; });
  }
  ~SimLib() {
    if (endWork != nullptr) endWork();
  }
  bool Loaded() const { return loaded_ && getDllVersion != nullptr; }

  int32_t Begin() {
    context_ = Recorder::Context();
    uint8_t flag = 0;
    return beginWork(&context_, &flag);
  }

  // All pulled frames of a kind, fetched as the unit does (count, then each
  // frame into an 8000-byte buffer).
  std::vector<std::vector<uint8_t>> Pull(uint32_t kind) {
    std::vector<std::vector<uint8_t>> frames;
    int32_t n = getDataFrameCount(kFrameClassMarket, kind, 0, 0);
    for (int32_t i = 0; i < n; ++i) {
      std::vector<uint8_t> buffer(kPulledFrameBufferSize);
      int32_t length = getDataFrame(kFrameClassMarket, kind, 0, 0, static_cast<uint32_t>(i),
                                    buffer.data(), static_cast<uint32_t>(buffer.size()));
      EXPECT_GT(length, 0) << "frame " << i;
      if (length <= 0) break;
      buffer.resize(static_cast<size_t>(length));
      frames.push_back(std::move(buffer));
    }
    return frames;
  }

  std::vector<NameCodeEntry> NameTable() {
    std::vector<NameCodeEntry> entries;
    for (const auto& f : Pull(kFrameKindNameTable)) {
      EXPECT_GE(f.size(), 2u);
      uint16_t recordSize;
      std::memcpy(&recordSize, f.data(), 2);
      EXPECT_EQ(recordSize, 15);
      EXPECT_EQ((f.size() - 2) % 15, 0u);
      for (size_t at = 2; at + 15 <= f.size(); at += 15) {
        NameCodeEntry e;
        std::memcpy(&e, f.data() + at, 15);
        entries.push_back(e);
      }
    }
    return entries;
  }

 private:
  MLibrary lib_;
  bool loaded_ = false;
  DriverContext context_{};
};

// A settings file in a temporary directory, named by ZARNISIM_INI.
class SimIniFile {
 public:
  explicit SimIniFile(const std::string& text) {
    path_ = dir_ / "zarnisim.ini";
    WriteFile(path_, text);
    setenv("ZARNISIM_INI", path_.c_str(), 1);
  }
  ~SimIniFile() { unsetenv("ZARNISIM_INI"); }
  void Rewrite(const std::string& text) { WriteFile(path_, text); }
  const TempDir& Dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
};

// Every quote record of a payload; fails the test when the records do not
// fill the payload exactly (bit-coded: up to the pad bits).
inline std::vector<DecodedQuote> DecodeQuotes(const std::vector<uint8_t>& payload) {
  std::vector<DecodedQuote> out;
  QuoteLayout layout;
  RecordReader reader;
  reader.Attach(payload.data(), static_cast<uint32_t>(payload.size()));
  int end = 0;
  for (int pos; (pos = reader.ReadRecord(layout.Codecs())) > 0;) {
    DecodedQuote q;
    layout.Fill(q, 0);
    out.push_back(q);
    end = pos;
  }
  EXPECT_EQ(reader.Mode(), RecordReader::kModeBitCoded);
  EXPECT_EQ(static_cast<uint32_t>(end), reader.LimitBits()) << "payload not filled exactly";
  return out;
}

inline std::vector<DecodedQuote> DecodeAll(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<DecodedQuote> out;
  for (const auto& f : frames) {
    EXPECT_LE(f.size(), kPulledFrameBufferSize);
    auto part = DecodeQuotes(f);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

inline std::vector<DecodedQuote> PushedQuotes(const std::vector<PushedFrame>& frames) {
  std::vector<DecodedQuote> out;
  for (const PushedFrame& f : frames) {
    if (f.kind != kFrameKindUpdate) continue;
    EXPECT_EQ(f.cls, kFrameClassMarket);
    EXPECT_LE(f.data.size(), kPulledFrameBufferSize);
    auto part = DecodeQuotes(f.data);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

inline size_t CountQuotes(const std::vector<PushedFrame>& frames) {
  size_t n = 0;
  for (const PushedFrame& f : frames) {
    if (f.kind == kFrameKindUpdate) {
      DecodeQuotePayload(f.data.data(), static_cast<uint32_t>(f.data.size()), 0,
                         [&](const DecodedQuote&) { ++n; });
    }
  }
  return n;
}

inline std::string Code(const NameCodeEntry& e) { return std::string(e.code, strnlen(e.code, 6)); }
inline std::string Name(const NameCodeEntry& e) { return std::string(e.name, strnlen(e.name, 8)); }
