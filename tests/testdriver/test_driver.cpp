// A scripted market-data driver for whole-process tests.
//
// The script is the file "<this library's path>.script". One command per line:
//   market NUMBER STATE INSTRUMENTS CATEGORIES TZ DATE TIME CHECK
//   category NAME ATTRIBUTE MAGNIFICATION        (one per category, in order)
//   name CATEGORY CODE NAME                      (one name-table entry, ASCII)
//   namesize N            record size announced in the name-table frame (15)
//   snapshot HEX          one kind-18 frame
//   nodata N              GetMarketInfo answers -7979 for the first N calls
//   failbegin             BeginWork fails
//   framelength N         GetDataFrame reports N bytes (a faulty driver)
//   push KIND HEX         a frame pushed by the driver's thread, in script order
//   flood KIND HEX        pushed again and again until EndWork
//   burst N KIND HEX      pushed N times, as fast as the callback returns
//   waitfor PATH          the pushes after it wait until PATH exists
//   hangstatus PATH       while PATH exists, GetDrvStatus creates PATH.hung and
//                         does not return (the caller's thread hangs in it)
// After the last push the driver creates "<library>.script.done".
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zarni/driver_api.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Frame {
  uint8_t kind;  // 0: wait for the file named by bytes
  std::vector<uint8_t> bytes;
  int repeat = 1;
};

struct Script {
  MarketInfo market{};
  std::vector<CategoryInfo> categories;
  std::vector<NameCodeEntry> names;
  uint16_t nameRecordSize = sizeof(NameCodeEntry);
  std::vector<std::vector<uint8_t>> snapshots;
  int noData = 0;
  bool failBegin = false;
  int32_t frameLength = -1;
  std::vector<Frame> pushes;
  bool flood = false;
  Frame floodFrame;
  std::string hangStatus;
};

Script g_script;
std::string g_scriptPath;
DriverContext g_context{};
std::thread g_pusher;
std::atomic<bool> g_stop{false};
std::atomic<int> g_infoCalls{0};
uint32_t g_unitCode = 0;

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

void CopyText(char* field, std::size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

std::string OwnPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnPath), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  return info.dli_fname;
}

void LoadScript() {
  g_script = Script();
  g_scriptPath = OwnPath() + ".script";
  std::ifstream in(g_scriptPath);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "market") {
      int number, state, instruments, categories, tz, date, time, check;
      words >> number >> state >> instruments >> categories >> tz >> date >> time >> check;
      MarketInfo& m = g_script.market;
      m.marketNumber = static_cast<uint8_t>(number);
      m.marketState = static_cast<uint8_t>(state);
      m.instrumentCount = static_cast<uint16_t>(instruments);
      m.categoryCount = static_cast<uint8_t>(categories);
      m.timeZone = static_cast<int8_t>(tz);
      m.marketDate = date;
      m.marketTime = time;
      m.checkCode = check;
    } else if (command == "category") {
      std::string name;
      int attribute, magnification;
      words >> name >> attribute >> magnification;
      CategoryInfo c{};
      CopyText(c.name, sizeof c.name, name);
      c.attribute = static_cast<uint8_t>(attribute);
      c.priceMagnification = static_cast<uint16_t>(magnification);
      g_script.categories.push_back(c);
    } else if (command == "name") {
      int category;
      std::string code, name;
      words >> category >> code >> name;
      NameCodeEntry e{};
      e.category = static_cast<uint8_t>(category);
      CopyText(e.code, sizeof e.code, code);
      CopyText(e.name, sizeof e.name, name);
      g_script.names.push_back(e);
    } else if (command == "namesize") {
      int size;
      words >> size;
      g_script.nameRecordSize = static_cast<uint16_t>(size);
    } else if (command == "snapshot") {
      std::string hex;
      words >> hex;
      g_script.snapshots.push_back(FromHex(hex));
    } else if (command == "nodata") {
      words >> g_script.noData;
    } else if (command == "failbegin") {
      g_script.failBegin = true;
    } else if (command == "framelength") {
      words >> g_script.frameLength;
    } else if (command == "hangstatus") {
      words >> g_script.hangStatus;
    } else if (command == "waitfor") {
      std::string path;
      words >> path;
      g_script.pushes.push_back(Frame{0, std::vector<uint8_t>(path.begin(), path.end())});
    } else if (command == "burst") {
      int count, kind;
      std::string hex;
      words >> count >> kind >> hex;
      g_script.pushes.push_back(Frame{static_cast<uint8_t>(kind), FromHex(hex), count});
    } else if (command == "push" || command == "flood") {
      int kind;
      std::string hex;
      words >> kind >> hex;
      Frame frame{static_cast<uint8_t>(kind), FromHex(hex)};
      if (command == "push") {
        g_script.pushes.push_back(frame);
      } else {
        g_script.flood = true;
        g_script.floodFrame = frame;
      }
    }
  }
}

void Push(const Frame& frame) {
  g_context.onData(kFrameClassMarket, frame.kind, frame.bytes.data(),
                   static_cast<uint16_t>(frame.bytes.size()), 0);
}

void PushAll() {
  for (const Frame& frame : g_script.pushes) {
    if (g_stop) return;
    if (frame.kind == 0) {
      const std::string path(frame.bytes.begin(), frame.bytes.end());
      while (!g_stop && !std::ifstream(path).good()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    for (int i = 0; i < frame.repeat && !g_stop; ++i) Push(frame);
  }
  std::ofstream(g_scriptPath + ".done") << "done\n";
  while (g_script.flood && !g_stop) Push(g_script.floodFrame);
}

// The name table goes out in frames of at most 8000 bytes, as a pulled frame
// must fit the unit's buffer: a large market takes several.
std::size_t NamesPerFrame() {
  const std::size_t size = g_script.nameRecordSize > 0 ? g_script.nameRecordSize : 1;
  const std::size_t fit = (8000 - 2) / size;
  return fit > 0 ? fit : 1;
}

int32_t NameFrameCount() {
  const std::size_t names = g_script.names.size();
  return names == 0 ? 1 : static_cast<int32_t>((names + NamesPerFrame() - 1) / NamesPerFrame());
}

std::vector<uint8_t> NameFrame(uint32_t index) {
  std::vector<uint8_t> frame(2);
  std::memcpy(frame.data(), &g_script.nameRecordSize, 2);
  const std::size_t first = index * NamesPerFrame();
  for (std::size_t i = first; i < g_script.names.size() && i < first + NamesPerFrame(); ++i) {
    const NameCodeEntry& e = g_script.names[i];
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
    frame.insert(frame.end(), p, p + sizeof e);
    for (int pad = sizeof e; pad < g_script.nameRecordSize; ++pad) frame.push_back(0);
  }
  return frame;
}

class TestDriverCommands : public ICommandHandler {
 public:
  int32_t OnCommand(int32_t console, char** words, int32_t count) override {
    if (count >= 1 && std::strcmp(words[0], "status") == 0) {
      g_context.formatPrintLn(console, "test driver: %zu frames scripted", g_script.pushes.size());
      return 1;
    }
    return -1;
  }
};
TestDriverCommands g_commands;

}  // namespace

EXPORT int32_t BeginWork(DriverContext* context, uint8_t*) {
  LoadScript();
  if (g_script.failBegin) return -1;
  g_context = *context;
  g_stop = false;
  g_infoCalls = 0;
  g_pusher = std::thread(PushAll);
  return 1;
}

EXPORT int32_t EndWork() {
  g_stop = true;
  if (g_pusher.joinable()) g_pusher.join();
  return 1;
}

EXPORT int32_t GetMarketInfo(MarketInfo* info, CategoryInfo* categories, uint32_t count) {
  if (g_infoCalls.fetch_add(1) < g_script.noData) return kDriverNoDataYet;
  *info = g_script.market;
  for (uint32_t i = 0; i < count && i < g_script.categories.size(); ++i) {
    categories[i] = g_script.categories[i];
  }
  return 1;
}

EXPORT int32_t GetDataFrameCount(uint32_t, uint32_t kind, uint32_t, uint32_t) {
  if (kind == kFrameKindNameTable) return NameFrameCount();
  if (kind == kFrameKindSnapshot) return static_cast<int32_t>(g_script.snapshots.size());
  return 0;
}

EXPORT int32_t GetDataFrame(uint32_t, uint32_t kind, uint32_t, uint32_t, uint32_t index,
                            void* buffer, uint32_t size) {
  std::vector<uint8_t> frame;
  if (kind == kFrameKindNameTable) {
    frame = NameFrame(index);
  } else if (kind == kFrameKindSnapshot && index < g_script.snapshots.size()) {
    frame = g_script.snapshots[index];
  } else {
    return -1;
  }
  std::memcpy(buffer, frame.data(), frame.size() < size ? frame.size() : size);
  if (g_script.frameLength >= 0) return g_script.frameLength;
  return static_cast<int32_t>(frame.size());
}

#ifndef ZARNI_TESTDRIVER_NO_STATUS
EXPORT int32_t GetDrvStatus(DriverStatusRecord* status) {
  if (!g_script.hangStatus.empty() && std::ifstream(g_script.hangStatus).good()) {
    std::ofstream(g_script.hangStatus + ".hung") << "hung\n";
    while (std::ifstream(g_script.hangStatus).good()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::memset(status, 0, sizeof *status);
  status->running = g_pusher.joinable() ? 1 : 0;
  return 1;
}
#endif

EXPORT int32_t GetDrvControlClass(ICommandHandler** out) {
  *out = &g_commands;
  return 1;
}

EXPORT int32_t PutDrvUnitCode(uint32_t code) {
  g_unitCode = code;
  return 1;
}

EXPORT int32_t GetDrvinfo(DriverInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->unitType = 0x0201;
  std::string name = "TestDriver-" + std::to_string(g_script.market.marketNumber);
  CopyText(info->name, sizeof info->name, name);
  CopyText(info->description, sizeof info->description, "scripted test driver");
  return 1;
}

EXPORT uint32_t GetDllVersion() { return (100u << 16) | 7u; }
