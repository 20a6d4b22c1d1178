// zarni_fuzz_seeds OUTDIR: writes the seed corpora of the fuzz targets, one
// folder per target, from the simulated market's real frames (pulled and
// pushed by libzarnisim.so during a second of its trading) and, for the
// reload target, damages of the files a real store writes on that market.
// The corpora under fuzz/corpus/ were made with it; run it again only to
// renew them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_store.h"
#include "fuzz/support/sim_market.h"
#include "zarni/records.h"
#include "zarni/tl.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_out;

void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = g_out + "/" + target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void U8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void U16(Bytes& b, uint32_t v) {
  U8(b, v);
  U8(b, v >> 8);
}
void U32(Bytes& b, uint32_t v) {
  U16(b, v);
  U16(b, v >> 16);
}
void Run(Bytes& b, const Bytes& run) {
  U16(b, static_cast<uint32_t>(run.size()));
  b.insert(b.end(), run.begin(), run.end());
}
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes TLItem(const char code[6], double stamp, double v1, double v2, double v3) {
  TLDataRecord r;
  std::memcpy(r.code, code, 6);
  r.stamp = stamp;
  r.value1 = v1;
  r.value2 = v2;
  r.value3 = v3;
  const auto* raw = reinterpret_cast<const uint8_t*>(&r);
  return Bytes(raw, raw + sizeof r);
}

void DecodeSeeds(const SimMarketImage& market, const std::vector<SimPushedFrame>& pushed) {
  int n = 0;
  for (const Bytes& frame : market.snapshot) {
    Bytes b{0};
    b.insert(b.end(), frame.begin(), frame.end());
    Put("decode", "snapshot-" + std::to_string(n++), b);
  }
  int updates = 0, clocks = 0;
  for (const SimPushedFrame& f : pushed) {
    if (f.kind == kFrameKindUpdate && updates < 6) {
      Bytes b{static_cast<uint8_t>(updates % 4)};  // row shift and plain re-encoding in turn
      b.insert(b.end(), f.bytes.begin(), f.bytes.end());
      Put("decode", "update-" + std::to_string(updates++), b);
    } else if (f.kind == kFrameKindClock && clocks < 3) {
      Bytes b{static_cast<uint8_t>(clocks * 2)};
      b.insert(b.end(), f.bytes.begin(), f.bytes.end());
      Put("decode", "clock-" + std::to_string(clocks++), b);
    }
  }
  Put("decode", "plain-empty", Bytes{2, 0xFF});
}

void QueueSeeds(const std::vector<SimPushedFrame>& pushed) {
  // Frames as the driver callback writes them (12-byte header, data) and as
  // the consumer reads them, in a ring that fills and wraps.
  for (int variant = 0; variant < 3; ++variant) {
    Bytes b;
    U16(b, variant * 1500);  // ring of 2048 + this
    int written = 0;
    for (const SimPushedFrame& f : pushed) {
      U8(b, 1);  // Write2
      U16(b, 12);
      U16(b, static_cast<uint32_t>(f.bytes.size()));
      if (++written % (variant + 2) == 0) {
        U8(b, 3);  // Read2
        U16(b, 12);
        U16(b, 2599);
      }
      if (written == 24) break;
    }
    U8(b, 0);  // a write of four parts
    U8(b, 4);
    for (int i = 0; i < 4; ++i) U16(b, 100 + i);
    U8(b, 2);  // a read into four buffers
    U8(b, 3);
    for (int i = 0; i < 4; ++i) U16(b, 103);
    Put("queue", "frames-" + std::to_string(variant), b);
  }
}

void StoreSeeds(const std::vector<SimPushedFrame>& pushed) {
  const char code[6] = {'0', '1', '0', '1', '0', '0'};
  for (int variant = 0; variant < 4; ++variant) {
    Bytes b;
    int frames = 0;
    for (const SimPushedFrame& f : pushed) {
      if (frames++ % 4 != variant) continue;
      U8(b, f.kind == kFrameKindClock ? 1 : 0);
      Run(b, f.bytes);
      if (b.size() > 6000) break;
    }
    U8(b, 2);
    const Bytes item = TLItem(code, 100 + variant, 12.5, -3.25, 0);
    U8(b, static_cast<uint32_t>(item.size()));
    b.insert(b.end(), item.begin(), item.end());
    U8(b, 3);                    // flush
    if (variant == 3) U8(b, 5);  // close of day
    Put("store", "sim-" + std::to_string(variant), b);
  }
}

void ReloadSeeds(const FuzzStore& store) {
  const char* files[] = {"mavinfo.kdt",  "mavnow.kdt", "mavnowex.kdt", "mavhisn.kdt",
                         "mavhisn2.kdt", "mavtl.kdt",  "mavtran.kdt"};
  for (int f = 0; f < 7; ++f) {
    // Byte 0: trade after the reload (bit 0).
    Put("reload", std::string("cut1-") + files[f], Bytes{1, static_cast<uint8_t>(f), 0, 0});
    Put("reload", std::string("delete-") + files[f], Bytes{1, static_cast<uint8_t>(f), 3});
    Bytes extend{1, static_cast<uint8_t>(f), 2};
    Run(extend, Bytes(7, 0x5A));
    Put("reload", std::string("extend-") + files[f], extend);
  }
  (void)store;
  // Tick chains: a page count above 1000, a link into another row's page, a
  // link past the file's end, a link to the page itself.
  const uint32_t rows = store.Rows();
  struct Damage {
    const char* name;
    uint32_t offset;
    Bytes bytes;
  };
  const Damage ticks[] = {
      {"tick-count-max", 0, {0xFF, 0xFF}},
      {"tick-link-other-row", 2, {0, 0, 0, 0}},
      {"tick-link-past-end", 2 + sizeof(TickPage), {0, 0, 0, 0x7F}},
      {"tick-link-self", 2 + sizeof(TickPage), {0x66, 0x6D, 0, 0}},
  };
  for (const Damage& d : ticks) {
    Bytes b{1, 6, 1};
    U32(b, d.offset);
    Run(b, d.bytes);
    Put("reload", d.name, b);
  }
  // The market header: another instrument count; a category count of 255.
  Bytes header{0, 0, 1};
  U32(header, 0);
  Run(header, Bytes(16, 0xFF));
  Put("reload", "mavinfo-header", header);
  Bytes all{1};
  for (int f = 0; f < 7; ++f) {
    U8(all, f);
    U8(all, 1);
    U32(all, 7 * (f + 1) * rows);
    Run(all, Bytes(5, 0xEE));
  }
  Put("reload", "every-file-damaged", all);
}

void IniSeeds(const std::string& demoIni) {
  Bytes b;
  Run(b, Text("MarketConfig"));
  Run(b, Text("OpenTime"));
  Run(b, Text("91500"));
  const Bytes text = Text(demoIni);
  b.insert(b.end(), text.begin(), text.end());
  Put("ini", "demo", b);

  Bytes bom;
  Run(bom, Text("DriverConfig"));
  Run(bom, Text("DriverMode"));
  Run(bom, Text("3"));
  const Bytes withBom = Text(
      "\xEF\xBB\xBF[DriverConfig]\r\nDriverMode = 0 ; main only\r\n\r\n"
      "[MarketConfig]\nOpenTime=99999999999999999999\nCloseTime\n[TLData");
  bom.insert(bom.end(), withBom.begin(), withBom.end());
  Put("ini", "bom-crlf", bom);

  Bytes sim;
  Run(sim, Text("Sim"));
  Run(sim, Text("Speed"));
  Run(sim, Text("30"));
  const Bytes simText = Text(
      "; Simulated market\n[Sim]\nMarket = index\nSeed = 7\nStartTime = 091400\n"
      "[libzarnisim-commodity.so]\nMarket = commodity\n");
  sim.insert(sim.end(), simText.begin(), simText.end());
  Put("ini", "sim", sim);
}

void TLSeeds() {
  // One exchange: the request kind (0 entry, 1 header, 2 item) with its
  // fields, the market date, then a whole reply with direction 2.
  const auto reply = [](Bytes& b, uint8_t kind, uint32_t date, uint8_t command,
                        const Bytes& payload) {
    U8(b, kind);
    if (kind == 0) U16(b, 7);
    if (kind == 2) {
      U8(b, 5);
      U32(b, 93000);
    }
    U32(b, date);
    U8(b, 1);
    U8(b, command);
    U32(b, static_cast<uint32_t>(payload.size()));
    Run(b, payload);
  };
  Bytes fetch;
  reply(fetch, 0, 0, kTLCommandFileEntry, Bytes(22, 0x31));
  reply(fetch, 1, 0, kTLCommandFileHeader, Bytes(32, 0x41));
  Put("tl", "file-fetch", fetch);

  Bytes items;
  const char codes[][6] = {{'0', '1', '0', '1', '0', '0'},
                           {'0', '3', '0', '5', '0', '0'},
                           {'0', '4', '0', '6', '0', '0'}};
  uint32_t dates[] = {20270115, 20270116, 20271231};
  for (int i = 0; i < 3; ++i) {
    reply(items, 2, dates[i], kTLCommandItemValue, TLItem(codes[i], 1000 + i, 3.5, -1e12, 0.01));
  }
  Put("tl", "items", items);

  Bytes faults;
  U8(faults, 2);  // item request, short reply then close
  U8(faults, 1);
  U32(faults, 93000);
  U32(faults, 20270115);
  U8(faults, 2);
  U16(faults, 100);
  for (int i = 0; i < 100; ++i) U8(faults, 2);
  U8(faults, 1);  // header request, a raw reply with direction 1: refused
  U32(faults, 0);
  U8(faults, 0);
  for (int i = 0; i < 491; ++i) U8(faults, i == 0 ? 1 : 0);
  Put("tl", "short-and-refused", faults);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTDIR DEMO-INI\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  std::ifstream demo(argv[2], std::ios::binary);
  const std::string demoIni((std::istreambuf_iterator<char>(demo)),
                            std::istreambuf_iterator<char>());

  FuzzStore& store = FuzzStore::Get();  // the market of the store targets
  const std::string ini = (std::filesystem::temp_directory_path() / "zarni-seeds-sim.ini").string();
  {
    std::ofstream out(ini, std::ios::trunc);
    out << "[Sim]\nStartTime=092958\nSpeed=60\n";
  }
  SimMarketImage market;
  std::vector<SimPushedFrame> pushed;
  if (!PullSimMarket(FuzzBinDir() + "/libzarnisim.so", ini, 1.5, 400, &market, &pushed)) return 1;
  std::filesystem::remove(ini);
  std::printf("pulled %zu snapshot frames, %zu pushed frames\n", market.snapshot.size(),
              pushed.size());
  DecodeSeeds(market, pushed);
  QueueSeeds(pushed);
  StoreSeeds(pushed);
  ReloadSeeds(store);
  IniSeeds(demoIni);
  TLSeeds();
  return 0;
}
