// Links the store to the real driver and broadcast modules when the program
// loads, so that every test, benchmark and fuzzer that drives the store in
// process sees the unit as zarnidcd's start-up leaves it.
#include "SrvUnit/process/unit_links.h"

namespace {

const bool g_linked = [] {
  LinkUnitModules();
  return true;
}();

}  // namespace
