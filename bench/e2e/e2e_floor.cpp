// zarni_e2e_floor: the floor of the end-to-end benchmark — the same feed as the
// driver (e2e_feed.h), but instead of a unit behind a data callback a bare
// loop of the system calls that the unit's write and broadcast rules ask for,
// per quote:
//   - the quote record: a 128-byte pwrite at the row's offset of a quote file
//     (not with --cache 1, where the record is written once a minute), and
//     with --sync 0 an fdatasync of that file after it;
//   - the tick: a 28-byte pwrite of the record into the row's page and a
//     2-byte pwrite of the page's count (a new 28006-byte page at the end of
//     the file, linked from the full one, every 1000 ticks of a row);
//   - the broadcast: one 512-byte sendto of the record in slot 0 to the
//     receiver on 127.0.0.1 (with --records-per-datagram N > 1, the records
//     of one frame fill the slots of a datagram, sent when full and at the
//     end of the frame).
// With --sync N > 0 a second thread makes both files durable every N ms, off
// the sending path.
//
//   zarni_e2e_floor --dir DIR --port P --instruments N --sync MS --cache 0|1
//                   [--records-per-datagram N]
//
// Phases and results go through DIR as for the driver; "floor.state" says
// that the files are laid out; a "stop" file ends the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/e2e_feed.h"
#include "zarni/broadcast.h"
#include "zarni/records.h"

namespace {

struct Options {
  std::string dir;
  int port = 0;
  int instruments = 16;
  int syncMs = 100;
  bool cache = false;
  int recordsPerDatagram = 1;
};

struct Page {
  uint32_t offset = 0;
  uint16_t count = 0;
};

class FloorSink : public e2e::FeedSink {
 public:
  explicit FloorSink(const Options& options) : options_(options) {
    market_.instruments = options.instruments;
  }

  bool Open() {
    quoteFd_ = ::open((options_.dir + "/mavnow.kdt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    tickFd_ = ::open((options_.dir + "/mavtran.kdt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (quoteFd_ < 0 || tickFd_ < 0 || socket_ < 0) return false;
    std::vector<uint8_t> zero(sizeof(QuoteRecord) * static_cast<std::size_t>(options_.instruments));
    if (::pwrite(quoteFd_, zero.data(), zero.size(), 0) < 0) return false;
    pages_.resize(static_cast<std::size_t>(options_.instruments));
    for (int row = 0; row < options_.instruments; ++row) {
      pages_[row].offset = static_cast<uint32_t>(row) * sizeof(TickPage);
      if (!WriteEmptyPage(pages_[row].offset)) return false;
    }
    end_ = static_cast<uint32_t>(options_.instruments) * sizeof(TickPage);
    fdatasync(quoteFd_);
    fdatasync(tickFd_);
    destination_.sin_family = AF_INET;
    destination_.sin_port = htons(static_cast<uint16_t>(options_.port));
    destination_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memset(datagram_, 0xFF, sizeof datagram_);
    return true;
  }

  void StartFlusher() {
    if (options_.syncMs <= 0) return;
    flusher_ = std::thread([this] {
      while (!stop_) {
        e2e::SleepNs(static_cast<int64_t>(options_.syncMs) * 1000000);
        if (!options_.cache) fdatasync(quoteFd_);
        fdatasync(tickFd_);
      }
    });
  }

  void Stop() {
    stop_ = true;
    if (flusher_.joinable()) flusher_.join();
  }

  void SendQuotes(uint32_t first, int count, int64_t stampNs) override {
    DecodedQuote q;
    for (int i = 0; i < count; ++i) {
      e2e::MakeQuote(market_, first + static_cast<uint32_t>(i), stampNs, &q);
      QuoteRecord record = ToRecord(q);
      if (!options_.cache) {
        (void)!::pwrite(quoteFd_, &record, sizeof record,
                        static_cast<off_t>(q.row) * sizeof record);
        if (options_.syncMs <= 0) fdatasync(quoteFd_);
      }
      AppendTick(q);
      Broadcast(record);
    }
    SendDatagram();
  }

 private:
  QuoteRecord ToRecord(const DecodedQuote& q) const {
    QuoteRecord r{};
    r.category = market_.CategoryOfRow(q.row);
    r.lastPrice = q.lastPrice;
    r.highPrice = q.highPrice;
    r.openPrice = q.openPrice;
    r.lowPrice = q.lowPrice;
    r.preClose = q.preClose;
    r.volume = static_cast<uint32_t>(q.volume);
    r.amount = q.amount;
    r.bidPrice0.Set(static_cast<uint32_t>(q.bid[0].price));
    r.askPrice0.Set(static_cast<uint32_t>(q.ask[0].price));
    const uint32_t bidVolume = static_cast<uint32_t>(q.bid[0].volume);
    const uint32_t askVolume = static_cast<uint32_t>(q.ask[0].volume);
    std::memcpy(&r.bidVolume0, &bidVolume, 4);
    std::memcpy(&r.askVolume0, &askVolume, 4);
    r.openInterest = static_cast<uint32_t>(q.openInterest);
    return r;
  }

  bool WriteEmptyPage(uint32_t offset) {
    static TickPage empty = [] {
      TickPage p{};
      p.count = 0;
      p.next = 0xFFFFFFFFu;
      return p;
    }();
    return ::pwrite(tickFd_, &empty, sizeof empty, offset) == static_cast<ssize_t>(sizeof empty);
  }

  void AppendTick(const DecodedQuote& q) {
    Page& page = pages_[q.row];
    if (page.count >= kTicksPerPage) {
      const uint32_t next = end_;
      WriteEmptyPage(next);
      (void)!::pwrite(tickFd_, &next, sizeof next, page.offset + offsetof(TickPage, next));
      page.offset = next;
      page.count = 0;
      end_ += sizeof(TickPage);
    }
    TickRecord tick{};
    std::memcpy(&tick, &q.lastPrice, sizeof q.lastPrice);
    (void)!::pwrite(tickFd_, &tick, sizeof tick,
                    page.offset + offsetof(TickPage, records) + page.count * sizeof tick);
    ++page.count;
    (void)!::pwrite(tickFd_, &page.count, sizeof page.count,
                    page.offset + offsetof(TickPage, count));
  }

  void Broadcast(const QuoteRecord& record) {
    uint8_t* slot = datagram_ + used_ * kBroadcastRecordSize;
    std::memset(slot, 0, kBroadcastRecordSize);
    std::memcpy(slot, &sequence_, 4);
    ++sequence_;
    slot[6] = static_cast<uint8_t>(0x40 + record.category);
    std::memcpy(slot + 15, reinterpret_cast<const uint8_t*>(&record) + 15, 90);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < kBroadcastChecksumOffset; ++i) sum += slot[i];
    slot[kBroadcastChecksumOffset] = static_cast<uint8_t>(sum);
    if (++used_ >= options_.recordsPerDatagram) SendDatagram();
  }

  void SendDatagram() {
    if (used_ == 0) return;
    ::sendto(socket_, datagram_, sizeof datagram_, 0, reinterpret_cast<sockaddr*>(&destination_),
             sizeof destination_);
    std::memset(datagram_, 0xFF, sizeof datagram_);
    used_ = 0;
  }

  Options options_;
  e2e::MarketShape market_;
  int quoteFd_ = -1;
  int tickFd_ = -1;
  int socket_ = -1;
  sockaddr_in destination_{};
  std::vector<Page> pages_;
  uint32_t end_ = 0;
  uint32_t sequence_ = 0;
  uint8_t datagram_[kBroadcastDatagramSize];
  int used_ = 0;  // records in the datagram
  std::atomic<bool> stop_{false};
  std::thread flusher_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--dir")
      options.dir = value;
    else if (key == "--port")
      options.port = std::atoi(value.c_str());
    else if (key == "--instruments")
      options.instruments = std::atoi(value.c_str());
    else if (key == "--sync")
      options.syncMs = std::atoi(value.c_str());
    else if (key == "--cache")
      options.cache = std::atoi(value.c_str()) != 0;
    else if (key == "--records-per-datagram") {
      options.recordsPerDatagram = std::clamp(std::atoi(value.c_str()), 1, kBroadcastSlots);
    }
  }
  if (options.dir.empty() || options.port <= 0 || options.instruments <= 0) {
    std::fprintf(stderr, "usage: %s --dir DIR --port P --instruments N --sync MS --cache 0|1\n",
                 argv[0]);
    return 2;
  }
  FloorSink sink(options);
  if (!sink.Open()) {
    std::perror("zarni_e2e_floor: files or socket");
    return 1;
  }
  sink.StartFlusher();
  std::ostringstream state;
  state << "tid=" << syscall(SYS_gettid) << "\n";
  e2e::WriteFileAtomic(options.dir + "/floor.state", state.str());
  e2e::FeedLoop loop(options.dir, &sink);
  loop.Run();
  sink.Stop();
  return 0;
}
