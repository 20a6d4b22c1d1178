// Console commands: "print marketinfo [N]", "print mavnow CODE",
// "print status [json]" and "reload".
#include "SrvUnit/host/command_io.h"

#include <cstring>

#include "SrvUnit/service/log.h"
#include "foundation/text.h"

// Matches the words of a console command and passes them to the answer methods of the one shared
// instance. The first word selects reload or print, the second what to print; a command that fits
// no form returns -1, while an answer that failed has its own code.
MCommandIO& CommandIO() {
  static MCommandIO instance;
  return instance;
}

int32_t MCommandIO::OnCommand(int32_t console, char** words, int32_t count) {
  if (count <= 0 || words == nullptr || words[0] == nullptr) return -1;
  // With further words, reload falls through to the print test and is refused.
  if (std::strcmp(words[0], "reload") == 0 && count == 1) {
    AnswerReload(console);
    return 1;
  }
  if (std::strcmp(words[0], "print") != 0) {
    PrintLine(console, "无法解析命令\n");
    return -1;
  }
  if (count >= 2 && words[1] != nullptr && std::strcmp(words[1], "marketinfo") == 0) {
    // A category is read only from exactly three words; otherwise -1 asks for the whole market.
    const int32_t category = (count == 3 && words[2] != nullptr) ? ReadDecimal(words[2]) : -1;
    return AnswerMarketInfo(console, category) ? kCommandHandled : kCommandAnsweredFailure;
  }
  if (count >= 2 && words[1] != nullptr && std::strcmp(words[1], "mavnow") == 0) {
    if (count < 3 || words[2] == nullptr) return -1;
    return AnswerQuote(console, words[2]) ? kCommandHandled : kCommandAnsweredFailure;
  }
  if (count >= 2 && words[1] != nullptr && std::strcmp(words[1], "status") == 0) {
    const bool json = count == 3 && words[2] != nullptr && std::strcmp(words[2], "json") == 0;
    if (count > 3 || (count == 3 && !json)) {
      PrintLine(console, "无法解析打印命令[print status或print status json]\n");
      return -1;
    }
    AnswerStatus(console, json);
    return 1;
  }
  PrintLine(console, "无法解析打印命令\n");
  return -1;
}
