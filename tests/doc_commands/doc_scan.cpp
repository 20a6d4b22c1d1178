#include "doc_commands/doc_scan.h"

#include <regex>
#include <sstream>

namespace {

const char* const kTools[] = {"zarnictl", "zarnidump", "zarnilisten", "zarnicap"};

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A mark found in a line: its kind and reason, and where it starts.
struct Mark {
  DocCommand::Mark kind = DocCommand::Mark::kNone;
  std::string reason;
  std::size_t at = std::string::npos;
};

Mark FindMark(const std::string& line, std::size_t from = 0) {
  static const std::regex mark(R"(<!--\s*doc-test:\s*(run|not run\s*,\s*([^>]*?))\s*-->)");
  std::smatch m;
  Mark found;
  const std::string rest = line.substr(from);
  if (!std::regex_search(rest, m, mark)) return found;
  found.at = from + static_cast<std::size_t>(m.position(0));
  if (m[1] == "run") {
    found.kind = DocCommand::Mark::kRun;
  } else {
    found.kind = DocCommand::Mark::kNotRun;
    found.reason = Trim(m[2]);
  }
  return found;
}

// A line of a shell block without its prompt and trailing comment.
std::string ShellLine(std::string line) {
  line = Trim(line);
  if (line.rfind("$ ", 0) == 0) line = line.substr(2);
  const auto hash = line.find(" #");
  if (hash != std::string::npos) line = line.substr(0, hash);
  return Trim(line);
}

// The commands of one fenced block. A block that shows a command's output
// marks its commands with a "$ " prompt: then only those lines are commands.
// Blocks of other languages (ini, python, C) hold none. The other commands of
// a shell block (sh, bash, console) are collected apart from the tools'.
void CollectBlock(const std::string& info, const Mark& mark,
                  const std::vector<std::pair<std::string, std::string>>& lines, DocScan* scan) {
  const bool shell = info == "sh" || info == "bash" || info == "console";
  if (!shell && !info.empty()) return;
  bool prompted = false;
  for (const auto& entry : lines) prompted |= Trim(entry.second).rfind("$ ", 0) == 0;
  for (const auto& [where, line] : lines) {
    if (prompted && Trim(line).rfind("$ ", 0) != 0) continue;
    const std::string command = ShellLine(line);
    if (command.empty() || command[0] == '#') continue;
    if (!DocToolOf(command).empty()) {
      scan->tools.push_back({where, command, mark.kind, mark.reason});
    } else if (shell) {
      scan->others.push_back({where, command, DocCommand::Mark::kNotRun, "not one of the tools"});
    }
  }
}

}  // namespace

std::string DocToolOf(const std::string& text) {
  std::vector<std::string> words = Words(text);
  std::size_t i = 0;
  if (i < words.size() && words[i] == "sudo") {
    ++i;
    if (i + 1 < words.size() && words[i] == "-u") i += 2;
  }
  if (i >= words.size()) return "";
  const std::string& first = words[i];
  if (first == "./run.sh" || first == "run.sh") return "run.sh";
  const auto slash = first.rfind('/');
  const std::string base = slash == std::string::npos ? first : first.substr(slash + 1);
  for (const char* tool : kTools) {
    if (base == tool) return i + 1 < words.size() ? tool : "";
  }
  return "";
}

DocScan ScanMarkdown(const std::string& name, const std::string& text) {
  DocScan scan;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool inBlock = false;
  std::string blockInfo;
  Mark blockMark;
  Mark previousLineMark;
  std::vector<std::pair<std::string, std::string>> blockLines;  // where, line
  while (std::getline(in, line)) {
    ++number;
    const std::string where = name + ":" + std::to_string(number);
    const std::string trimmed = Trim(line);
    if (trimmed.rfind("```", 0) == 0) {
      if (!inBlock) {
        inBlock = true;
        blockInfo = Trim(trimmed.substr(3));
        blockMark = previousLineMark;
        blockLines.clear();
      } else {
        inBlock = false;
        CollectBlock(blockInfo, blockMark, blockLines, &scan);
      }
      previousLineMark = Mark();
      continue;
    }
    if (inBlock) {
      blockLines.emplace_back(where, line);
      continue;
    }
    previousLineMark = FindMark(line);
    if (previousLineMark.kind != DocCommand::Mark::kNone &&
        Trim(line.substr(0, previousLineMark.at)).empty()) {
      continue;  // a mark of its own line: for the block that follows
    }
    // Code spans, each covered by the first mark after it on the line.
    std::vector<std::pair<std::size_t, std::string>> spans;
    for (std::size_t at = 0;;) {
      const auto open = line.find('`', at);
      if (open == std::string::npos) break;
      const auto close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      spans.emplace_back(open, line.substr(open + 1, close - open - 1));
      at = close + 1;
    }
    for (const auto& [at, span] : spans) {
      if (DocToolOf(span).empty()) continue;
      const Mark mark = FindMark(line, at);
      scan.tools.push_back({where, Trim(span), mark.kind, mark.reason});
    }
    previousLineMark = Mark();
  }
  return scan;
}
