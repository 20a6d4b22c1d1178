/*
 * Defines the single process-wide counter object, constant-initialised so that it is ready before
 * any dynamic initialiser runs.
 */
#include "SrvUnit/broadcast/broadcast_counters.h"

constinit BroadcastCounters g_broadcastCounters;
