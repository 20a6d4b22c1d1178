/*
 * Defines the process-wide counters, initialised before any dynamic initialiser runs, and turns a
 * market-day state number into text.
 */
#include "SrvUnit/process/process_counters.h"

constinit ProcessCounters g_processCounters;

const char* MarketDayStateName(int32_t state) {
  switch (state) {
    case 0:
      return "init";
    case 1:
      return "quote";
    case 2:
      return "closing";
    case 3:
      return "after_market";
    default:
      return "unknown";
  }
}
