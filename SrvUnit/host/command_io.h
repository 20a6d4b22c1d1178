// MCommandIO: the unit's console command handler (print marketinfo, print
// mavnow, print status, reload). The service manager calls
// OnCommand on its own thread with the words of one request; answers go back
// through PrintLn on the console that asked. Reads the store only through its
// locked queries. No data members.
//
// OnCommand gives 1 for an answer, 0 (kCommandAnsweredFailure) for an answer
// that reports a failure (no market information yet, a category or code the
// market does not have), -1 for words that do not parse.
#pragma once

#include <cstdint>

#include "zarni/service_api.h"

class MCommandIO : public ICommandHandler {
 public:
  int32_t OnCommand(int32_t console, char** words, int32_t count) override;

 private:
  // True when the answer shows what was asked, false when it reports a failure.
  bool AnswerMarketInfo(int32_t console, int32_t category);
  bool AnswerQuote(int32_t console, const char* code);
  // The unit's counters: one screen of text, or one JSON object.
  void AnswerStatus(int32_t console, bool json);
  // The settings file read again: what changed since the start (settings_reload.h).
  void AnswerReload(int32_t console);
};

MCommandIO& CommandIO();
