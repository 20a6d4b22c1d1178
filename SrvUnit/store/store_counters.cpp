/*
 * Holds the process-wide counters, ready before any dynamic initialiser runs.
 */
#include "SrvUnit/store/store_counters.h"

constinit StoreCounters g_storeCounters;
