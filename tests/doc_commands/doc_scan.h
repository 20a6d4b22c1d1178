// Finds the commands of the operator tools (zarnictl, zarnidump, zarnilisten,
// zarnicap) and of ./run.sh that the README and docs/ show, in shell blocks
// and in code spans, with the mark each carries:
//   <!-- doc-test: run -->              the command is run by the docs test
//   <!-- doc-test: not run, REASON -->  it is not, for the reason given
// A mark on the line before a fenced block covers the block's commands; a
// mark after code spans on a line covers the spans before it on that line.
// The other commands of a shell block (systemctl, journalctl, apt, cmake)
// are collected as shown but not the tools'.
#pragma once

#include <string>
#include <vector>

struct DocCommand {
  enum class Mark { kNone, kRun, kNotRun };
  std::string where;  // file:line
  std::string text;   // as shown, without a "$ " prompt and a trailing "# comment"
  Mark mark = Mark::kNone;
  std::string reason;  // of a kNotRun mark
};

struct DocScan {
  std::vector<DocCommand> tools;   // commands of the tools and of run.sh
  std::vector<DocCommand> others;  // other shell commands of the blocks
};

// The tool a command runs ("zarnictl", …, "run.sh"), after an optional sudo
// (with -u USER) and a directory; empty when the text is no such command
// (a bare name, a path such as bench/e2e/run.sh, a line of output).
std::string DocToolOf(const std::string& text);

// Scans one Markdown text; `name` goes into DocCommand::where.
DocScan ScanMarkdown(const std::string& name, const std::string& text);
