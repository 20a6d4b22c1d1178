/*
 * Writes dump rows as an aligned table, CSV or JSON lines behind one interface. Begin stores the
 * column layout that the following Row calls are formatted by, so it has to come first. The table
 * sink holds rows back to measure them, which makes End necessary to get a short table printed at
 * all; the other two write each row at once. In all three the column list decides the row's shape:
 * missing cells come out empty (null for numeric JSON columns) and surplus cells are dropped.
 */
#include "sink.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "text.h"

namespace zarnidump {
namespace {

class TableSink : public Sink {
 public:
  explicit TableSink(std::ostream& out) : out_(out) {}

  void Begin(const std::string& file, const std::string& title,
             const std::vector<Column>& columns) override {
    // The counter survives from table to table, so the blank line stands between tables and not
    // before the first.
    if (tables_++ > 0) out_ << '\n';
    out_ << "# " << file << " (" << title << ")\n";
    columns_ = columns;
    widths_.assign(columns.size(), 0);
    for (std::size_t i = 0; i < columns.size(); ++i) widths_[i] = DisplayWidth(columns[i].name);
    // Rows still pending are discarded here, so the previous table needs its End before the next
    // Begin.
    pending_.clear();
    streaming_ = false;
    rows_ = 0;
  }

  void Row(const Cells& cells) override {
    ++rows_;
    if (streaming_) {
      // Widening comes before printing so that this row is already padded to its own widest cells;
      // rows printed earlier keep their narrower layout.
      Widen(cells);
      Print(cells);
      return;
    }
    Widen(cells);
    pending_.push_back(cells);
    if (pending_.size() >= kSizingRows) Flush();
  }

  void End() override {
    // With no rows this still prints the column names and the rule, since streaming has not
    // started.
    Flush();
    if (rows_ == 0) out_ << "(no records)\n";
  }

 private:
  static constexpr std::size_t kSizingRows = 10000;

  void Widen(const Cells& cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths_.size(); ++i) {
      widths_[i] = std::max(widths_[i], DisplayWidth(cells[i]));
    }
  }

  void Flush() {
    // The header waits for the first flush because its padding and rule depend on the widths
    // gathered from the pending rows.
    if (!streaming_) {
      Cells names;
      for (const Column& c : columns_) names.push_back(c.name);
      Print(names);
      Cells rules;
      for (std::size_t w : widths_) rules.push_back(std::string(w, '-'));
      Print(rules);
      streaming_ = true;
    }
    for (const Cells& cells : pending_) Print(cells);
    pending_.clear();
  }

  void Print(const Cells& cells) {
    std::string line;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      // The conditional yields a temporary string in both cases; binding it to a const reference
      // keeps it alive for the loop body.
      const std::string& cell = i < cells.size() ? cells[i] : std::string();
      // Widths are display columns, not bytes, so wide characters line up. The min keeps the
      // unsigned subtraction from wrapping.
      const std::size_t pad = widths_[i] - std::min(widths_[i], DisplayWidth(cell));
      if (i > 0) line += "  ";
      if (columns_[i].numeric) {
        line.append(pad, ' ');
        line += cell;
      } else {
        line += cell;
        // The last text column gets no padding, which avoids trailing spaces.
        if (i + 1 < columns_.size()) line.append(pad, ' ');
      }
    }
    out_ << line << '\n';
  }

  std::ostream& out_;
  std::vector<Column> columns_;
  std::vector<std::size_t> widths_;
  std::vector<Cells> pending_;
  bool streaming_ = false;
  int tables_ = 0;
  long rows_ = 0;
};

class CsvSink : public Sink {
 public:
  explicit CsvSink(std::ostream& out) : out_(out) {}

  void Begin(const std::string&, const std::string&, const std::vector<Column>& columns) override {
    if (tables_++ > 0) out_ << '\n';
    width_ = columns.size();
    Cells names;
    for (const Column& c : columns) names.push_back(c.name);
    // The header goes through Row for the same quoting, so width_ must be set before this call.
    Row(names);
  }

  void Row(const Cells& cells) override {
    std::string line;
    for (std::size_t i = 0; i < width_; ++i) {
      if (i > 0) line += ',';
      if (i < cells.size()) line += Quoted(cells[i]);
    }
    out_ << line << '\n';
  }

  void End() override {}

 private:
  static std::string Quoted(const std::string& cell) {
    // Besides separators, quotes and line breaks, a space at either end forces quotes, so that
    // readers that trim cells keep it. Inner quotes are doubled: a"b becomes "a""b".
    const bool needs = cell.find_first_of(",\"\r\n") != std::string::npos ||
                       (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
    if (!needs) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    return quoted + "\"";
  }

  std::ostream& out_;
  std::size_t width_ = 0;
  int tables_ = 0;
};

class JsonSink : public Sink {
 public:
  JsonSink(std::ostream& out, bool withFile) : out_(out), withFile_(withFile) {}

  void Begin(const std::string& file, const std::string&,
             const std::vector<Column>& columns) override {
    file_ = file;
    columns_ = columns;
  }

  void Row(const Cells& cells) override {
    std::string line = "{";
    bool first = true;
    if (withFile_) {
      line += "\"file\":" + Quoted(file_);
      first = false;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (!first) line += ',';
      first = false;
      line += Quoted(columns_[i].name) + ':';
      const std::string& cell = i < cells.size() ? cells[i] : std::string();
      // A numeric column goes out bare only if its text is valid JSON. Thus 12.50 stays a number,
      // 007 becomes a string, and an empty or non-finite value becomes null.
      if (columns_[i].numeric && IsNumber(cell)) {
        line += cell;
      } else if (columns_[i].numeric &&
                 (cell.empty() || cell == "nan" || cell == "inf" || cell == "-inf")) {
        line += "null";
      } else {
        line += Quoted(cell);
      }
    }
    out_ << line << "}\n";
  }

  void End() override {}

 private:
  // A JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?
  static bool IsNumber(const std::string& s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    // JSON forbids leading zeros: 0 and 0.5 pass, 05 does not.
    if (s[i] == '0' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      return false;
    }
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    return i == s.size();
  }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
      // The unsigned copy keeps bytes from 0x80 up out of the control range below where char is
      // signed. They pass unchanged, so the text must already be UTF-8.
      const unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        quoted += '\\';
        quoted += c;
      } else if (u < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", u);
        quoted += escape;
      } else {
        quoted += c;
      }
    }
    return quoted + "\"";
  }

  std::ostream& out_;
  bool withFile_;
  std::string file_;
  std::vector<Column> columns_;
};

}  // namespace

// The sink keeps a reference to the stream, so the stream must outlive it.
std::unique_ptr<Sink> MakeSink(Format format, std::ostream& out, bool severalFiles) {
  switch (format) {
    case Format::kCsv:
      return std::make_unique<CsvSink>(out);
    case Format::kJson:
      return std::make_unique<JsonSink>(out, severalFiles);
    case Format::kTable:
      break;
  }
  return std::make_unique<TableSink>(out);
}

}  // namespace zarnidump
