// Where the rows of a dump go: an aligned table for people, CSV with a header
// row, or JSON lines. A dump calls Begin once per file with its columns, Row
// for every record and End at the end of the file.
//
// The table keeps the first 10000 rows to size its columns and streams the rest
// (a later, wider value widens its column from there on). CSV separates the
// tables of several files by an empty line, each with its header row; JSON
// lines carry the file's path in a "file" member when several files are
// dumped. Not thread-safe.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zarnidump {

enum class Format { kTable, kCsv, kJson };

struct Column {
  std::string name;
  bool numeric = false;  // right-aligned in a table, a bare number in JSON
};

using Cells = std::vector<std::string>;

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Begin(const std::string& file, const std::string& title,
                     const std::vector<Column>& columns) = 0;
  virtual void Row(const Cells& cells) = 0;
  virtual void End() = 0;
};

// `severalFiles`: more than one file goes through this sink.
std::unique_ptr<Sink> MakeSink(Format format, std::ostream& out, bool severalFiles);

}  // namespace zarnidump
