/*
 * Finds the command word after leading unit addresses and has the driver print the answer; 1 means
 * handled, and -1 that no command was found or it is unknown.
 */
#include "drivers/sim/sim_command.h"

#include <strings.h>

#include "drivers/sim/sim_driver.h"

int32_t SimCommandHandler::OnCommand(int32_t console, char** words, int32_t count) {
  if (words == nullptr) return -1;
  // Skip a leading unit address ("@name") should the caller pass it on.
  int32_t first = 0;
  while (first < count && words[first] != nullptr && words[first][0] == '@') ++first;
  // Reached with only addresses, no words, or a null word, so command below is not null.
  if (first >= count || words[first] == nullptr) return -1;
  const char* command = words[first];
  if (strcasecmp(command, "status") == 0) {
    driver_->PrintStatus(console);
    return 1;
  }
  if (strcasecmp(command, "help") == 0) {
    driver_->PrintLines(console,
                        {"status  market clock, speed, rate, counts of frames and updates sent",
                         "help    this list"});
    return 1;
  }
  return -1;
}
