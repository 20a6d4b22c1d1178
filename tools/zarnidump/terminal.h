// Whether standard output is a terminal (then the default output is a table).
#pragma once

namespace zarnidump {

bool StandardOutputIsTerminal();

}  // namespace zarnidump
