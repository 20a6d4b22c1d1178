/*
 * Follows the linked pages of each row through the file and notes in owner_ which row reached
 * which page. The constructor sizes owner_ and, without a row count, works one out from the links
 * alone. Walk then claims pages for one row at a time, so a page claimed before shows up as a loop
 * or as shared. Orphans reads what the walks left unclaimed, so it needs every row walked first,
 * each once, as claims are not reset.
 */
#include "tick_chain.h"

#include <vector>

namespace zarnidump {
namespace {

constexpr uint64_t kPage = sizeof(TickPage);

bool ReadHead(BinaryFile& file, uint64_t offset, TickPageHead* head) {
  uint8_t bytes[6];
  if (file.ReadAt(offset, bytes, sizeof bytes) != sizeof bytes) return false;
  head->offset = offset;
  head->count = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  head->next = static_cast<uint32_t>(bytes[2]) | (static_cast<uint32_t>(bytes[3]) << 8) |
               (static_cast<uint32_t>(bytes[4]) << 16) | (static_cast<uint32_t>(bytes[5]) << 24);
  return true;
}

// The first record among the page's used ones that is all zero bytes (a
// count written before its record, as a torn append left it), or -1.
int FirstZeroRecord(BinaryFile& file, const TickPageHead& head) {
  // A stored count can be as high as 65535; the clamp keeps the read inside the page.
  const int used = head.count < kTicksPerPage ? head.count : kTicksPerPage;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(used) * sizeof(TickRecord));
  const std::size_t read = file.ReadAt(head.offset + 6, bytes.data(), bytes.size());
  // After a short read only whole records are tested: with 28-byte records and 60 bytes read,
  // records 0 and 1 are looked at, and record 2, which would end at byte 84, is not.
  for (int i = 0; i < used && (i + 1) * sizeof(TickRecord) <= read; ++i) {
    const uint8_t* record = bytes.data() + i * sizeof(TickRecord);
    bool zero = true;
    for (std::size_t b = 0; b < sizeof(TickRecord) && zero; ++b) zero = record[b] == 0;
    if (zero) return i;
  }
  return -1;
}

}  // namespace

TickChains::TickChains(BinaryFile& file, int rows) : file_(file), rows_(rows) {
  pages_ = file.Size() / kPage;
  owner_.assign(static_cast<std::size_t>(pages_), -1);
  if (rows_ >= 0) return;
  // Overflow pages are appended after the first pages, and a row's chain only
  // reaches pages after them; so the first page index already reached by an
  // earlier row's chain is the first overflow page.
  inferred_ = true;
  rows_ = static_cast<int>(pages_);
  // This trial run keeps its own table: marks left in owner_ would make Walk report a row's own
  // pages as loops.
  std::vector<int32_t> owner(owner_.size(), -1);
  for (uint64_t r = 0; r < pages_; ++r) {
    // With five pages where 0 links to 3 and 1 links to 4, r = 3 is the first index already owned,
    // giving 3 rows.
    if (owner[r] != -1) {
      rows_ = static_cast<int>(r);
      break;
    }
    owner[r] = static_cast<int32_t>(r);
    TickPageHead head;
    uint64_t at = r * kPage;
    // Each step must land on an unowned page, so the loop ends even when the links form a circle.
    while (ReadHead(file_, at, &head) && head.next != kNoNextPage && head.next % kPage == 0 &&
           head.next / kPage < pages_ && head.next / kPage > r && owner[head.next / kPage] == -1) {
      at = head.next;
      owner[at / kPage] = static_cast<int32_t>(r);
    }
  }
}

void TickChains::Walk(int row, const std::function<void(const TickPageHead&)>& page,
                      const std::function<void(const std::string&)>& problem) {
  const std::string who = "row " + std::to_string(row) + ": ";
  uint64_t at = static_cast<uint64_t>(row) * kPage;
  const uint64_t size = file_.Size();
  if (at + kPage > size) {
    problem(who +
            (at >= size ? "first page at " + std::to_string(at) + " lies past the end"
                        : "first page at " + std::to_string(at) + " is cut off by the end") +
            " of the file (" + std::to_string(size) + " bytes)");
    TickPageHead head;
    if (at < size && ReadHead(file_, at, &head)) page(head);
    return;
  }
  // The first page is claimed before any link is followed, so a link back to it is reported as a
  // loop.
  if (static_cast<uint64_t>(row) < pages_) owner_[row] = row;
  for (;;) {
    TickPageHead head;
    if (!ReadHead(file_, at, &head)) return;
    if (head.count > kTicksPerPage) {
      problem(who + "page at " + std::to_string(at) + " counts " + std::to_string(head.count) +
              " records (at most 1000)");
    }
    const int zero = FirstZeroRecord(file_, head);
    if (zero >= 0) {
      problem(who + "page at " + std::to_string(at) + " record " + std::to_string(zero) + " of " +
              std::to_string(head.count) +
              " is all zero (its count was written before it: a torn append)");
    }
    page(head);
    if (head.next == kNoNextPage) return;
    const std::string link =
        "page at " + std::to_string(at) + " links to " + std::to_string(head.next);
    // An early link is reported but still followed, unlike the link problems below, which end the
    // walk.
    if (head.count < kTicksPerPage) {
      problem(who + link + " with only " + std::to_string(head.count) + " of 1000 records used");
    }
    if (head.next % kPage != 0) {
      problem(who + link + ", which is not on a page boundary (a multiple of 28006)");
      return;
    }
    // The linked page must fit whole: in a file of 84018 bytes (three pages) a next of 56012 is
    // accepted and one of 84018 is not.
    if (static_cast<uint64_t>(head.next) + kPage > size) {
      problem(who + link + ", past the end of the file (" + std::to_string(size) + " bytes)");
      return;
    }
    const uint64_t index = head.next / kPage;
    const int32_t owner = owner_[index];
    if (owner == row) {
      problem(who + link + ", a loop: that page is already in the row's chain");
      return;
    }
    // Tested apart from owner, because a row not walked yet has not claimed its first page.
    if (index < static_cast<uint64_t>(rows_)) {
      problem(who + link + ", the first page of row " + std::to_string(index));
      return;
    }
    if (owner >= 0) {
      problem(who + link + ", a page already in the chain of row " + std::to_string(owner));
      return;
    }
    owner_[index] = row;
    at = head.next;
  }
}

std::vector<uint64_t> TickChains::Orphans() const {
  std::vector<uint64_t> orphans;
  for (uint64_t p = static_cast<uint64_t>(rows_ < 0 ? 0 : rows_); p < pages_; ++p) {
    if (owner_[p] == -1 && !IsFreePage(p * kPage)) orphans.push_back(p * kPage);
  }
  return orphans;
}

// A page as the unit writes a new one before linking it: count 0, no next,
// every record zero. The unit keeps such pages as places for new pages.
bool TickChains::IsFreePage(uint64_t offset) const {
  std::vector<uint8_t> bytes(kPage);
  // A page that cannot be read whole does not count as free, so Orphans lists it.
  if (file_.ReadAt(offset, bytes.data(), bytes.size()) != bytes.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool inNext = i >= 2 && i < 6;
    if (bytes[i] != (inNext ? 0xFF : 0x00)) return false;
  }
  return true;
}

}  // namespace zarnidump
