/*
 * Asks isatty about standard output; a pipe or file gives false.
 */
#include "terminal.h"

#include <unistd.h>

namespace zarnidump {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace zarnidump
