// The dumper of mavtran.kdt (and its backup copy mavtra.kdt): the ticks of
// every selected row in arrival order, along the row's page chain.
#include <memory>
#include <vector>

#include "dump.h"
#include "text.h"
#include "tick_chain.h"

namespace zarnidump {
namespace {

// Limits how many chain problems are printed for one file; the rest are summed up in one line.
// With 25 problems, 20 are printed, followed by "5 further problems".
constexpr std::size_t kShownProblems = 20;

}  // namespace

// Walks the chains row by row and writes ticks as it goes. Size faults are reported first and
// don't stop the dump; faults in the chains are collected and reported after the table ends.
void DumpMavtran(DumpJob& job) {
  BinaryFile file;
  if (!OpenJobFile(job, &file)) return;
  int codeRow;
  if (!job.CodeRow(&codeRow)) return;
  const uint64_t size = file.Size();
  const int known = job.context.InstrumentCount();
  if (size % sizeof(TickPage) != 0) {
    job.report.Problem(
        job.path, "is " + std::to_string(size) + " bytes, not a whole number of 28006-byte pages");
  }
  // Each instrument owns a first page, so 3 instruments need at least 3 × 28006 = 84018 bytes. A
  // negative count means it isn't known, and the check is skipped.
  if (known >= 0 && size < static_cast<uint64_t>(known) * sizeof(TickPage)) {
    job.report.Problem(job.path, "is " + std::to_string(size) + " bytes, shorter than the " +
                                     std::to_string(known) + " first pages of its instruments (" +
                                     std::to_string(known * sizeof(TickPage)) + " bytes)");
  }
  TickChains chains(file, known);
  if (chains.RowsInferred()) {
    job.report.Note(job.path, "no mavinfo.kdt or mavnow.kdt beside it: taking " +
                                  std::to_string(chains.Rows()) +
                                  " instruments from the page chains");
  }

  job.sink.Begin(job.path, "mavtran.kdt",
                 {{"row", true},
                  {"code"},
                  {"page", true},
                  {"seq", true},
                  {"slot", true},
                  {"time"},
                  {"price", true},
                  {"volume", true},
                  {"amount", true},
                  {"bid", true},
                  {"ask", true},
                  {"open_interest", true}});
  std::vector<std::string> problems;
  // One page buffer serves the whole dump; at 28006 bytes it is kept on the heap rather than the
  // stack.
  auto page = std::make_unique<TickPage>();
  for (int row = 0; row < chains.Rows(); ++row) {
    if (!job.RowWanted(row, codeRow)) continue;
    const std::string code = job.context.CodeOfRow(row);
    const uint32_t mag = job.context.MagnificationOfRow(row);
    // Numbering starts afresh for each row and runs on across the pages of its chain.
    uint64_t seq = 0;
    chains.Walk(
        row,
        [&](const TickPageHead& head) {
          const std::size_t got = file.ReadAt(head.offset, page.get(), sizeof(TickPage));
          // The test guards the unsigned subtraction, which would wrap around if the read ended
          // inside the page head. The division drops a tick cut off by the end of the file.
          const std::size_t readable =
              got < offsetof(TickPage, records)
                  ? 0
                  : (got - offsetof(TickPage, records)) / sizeof(TickRecord);
          // The count comes from the file, so it is held to the page's capacity and then to the
          // ticks actually read; otherwise a damaged count would run past the records array.
          std::size_t count = head.count < kTicksPerPage ? head.count : kTicksPerPage;
          if (count > readable) count = readable;
          // The seq value also advances over ticks that --slots leaves out, so it remains the
          // tick's position in the chain: if the first two are filtered, the first one shown has
          // seq 2.
          for (std::size_t i = 0; i < count; ++i, ++seq) {
            const TickRecord t = page->records[i];
            if (!job.options.slots.Contains(t.slot)) continue;
            // The page cell is the page's index in the file, not in the chain: offset 56012 is
            // page 2.
            job.sink.Row({std::to_string(row), code, std::to_string(head.offset / sizeof(TickPage)),
                          std::to_string(seq), std::to_string(t.slot),
                          MinuteText(job.context.SlotMinute(row, t.slot)), job.Price(t.price, mag),
                          CountText(t.volume), FloatText(t.amount), job.Price(t.bidPrice, mag),
                          job.Price(t.askPrice, mag), CountText(t.openInterest)});
          }
        },
        [&](const std::string& text) { problems.push_back(text); });
  }
  // Orphan pages concern the file as a whole, so they are looked for only when neither --code nor
  // --rows narrows the dump.
  if (codeRow < 0 && !job.options.rows.given) {
    const std::vector<uint64_t> orphans = chains.Orphans();
    if (!orphans.empty()) {
      problems.push_back(std::to_string(orphans.size()) +
                         " page(s) belong to no row's chain, the first at " +
                         std::to_string(orphans.front()));
    }
  }
  job.sink.End();
  for (std::size_t i = 0; i < problems.size() && i < kShownProblems; ++i) {
    job.report.Problem(job.path, problems[i]);
  }
  if (problems.size() > kShownProblems) {
    job.report.Problem(job.path, std::to_string(problems.size() - kShownProblems) +
                                     " further problems with the page chains");
  }
}

}  // namespace zarnidump
