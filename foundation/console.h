// MConsoleKeys: polls the terminal for key presses without echo. When standard
// input is a terminal (and, when it is the controlling terminal, this process
// is in its foreground), Begin switches it to non-canonical mode without echo and
// End (or the destructor) restores it; End is harmless when repeated. Keys are
// read only between Begin and End on a terminal: otherwise standard input is
// never touched. One owner, the main thread.
#pragma once

#include <memory>

class MConsoleKeys {
 public:
  MConsoleKeys();
  ~MConsoleKeys();
  MConsoleKeys(const MConsoleKeys&) = delete;
  MConsoleKeys& operator=(const MConsoleKeys&) = delete;

  // True when keys can be read: standard input is a terminal and, when it is
  // the controlling terminal, this process is in its foreground.
  static bool CanReadKeys();
  // True when the controlling terminal's interrupt key (Ctrl-C) reaches this
  // process: it has a controlling terminal and is in its foreground.
  static bool TerminalInterruptReaches();

  void Begin();
  void End();
  // The next waiting key's code, or -1 when none is waiting (never blocks).
  // A plain key is its byte (ESC is 27); a key the terminal sends as an escape
  // sequence (arrows, function keys) is one code of 256 and up.
  int PollKey();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
