/*
 * Defines the one process-wide counter set, initialised before any dynamic initialiser runs.
 */
#include "SrvUnit/tl/tl_counters.h"

constinit TLCounters g_tlCounters;
