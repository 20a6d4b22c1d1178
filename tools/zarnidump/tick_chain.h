// The page chains of mavtran.kdt. Row r's chain starts with its first page at
// r × 28006 and goes on along each page's `next` to pages appended at the end
// of the file. TickChains follows them with the checks a reader needs:
// counts of at most 1000, a `next` inside the file and on a page boundary, a
// page full before it links on, no page reached twice (a loop, or a page
// shared by two chains), no all-zero record among a page's used ones. Pages that no chain reaches
// are orphans, unless they are free (empty, as the unit writes a new page
// before it links it, and keeps it for the next new page). Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "binary_file.h"
#include "zarni/records.h"

namespace zarnidump {

struct TickPageHead {
  uint64_t offset = 0;
  uint16_t count = 0;  // as stored; a reader uses at most 1000
  uint32_t next = kNoNextPage;
};

class TickChains {
 public:
  // `rows`: the instrument count; -1 when it is unknown, in which case it is
  // taken as the first page index that an earlier row's chain already
  // reached (overflow pages follow the first pages), else every page.
  TickChains(BinaryFile& file, int rows);

  int Rows() const { return rows_; }
  bool RowsInferred() const { return inferred_; }
  uint64_t Pages() const { return pages_; }

  // Follows row r's chain, calling `page` for every page that can be read, in
  // order. Problems go to `problem`; the walk stops at a `next` it cannot follow.
  void Walk(int row, const std::function<void(const TickPageHead&)>& page,
            const std::function<void(const std::string&)>& problem);

  // Pages from index Rows() on that no walked chain reached, but for free
  // pages (empty, as written before a link).
  std::vector<uint64_t> Orphans() const;

 private:
  bool IsFreePage(uint64_t offset) const;

  BinaryFile& file_;
  int rows_;
  bool inferred_ = false;
  uint64_t pages_;
  std::vector<int32_t> owner_;  // page index → row that reached it, -1 none
};

}  // namespace zarnidump
