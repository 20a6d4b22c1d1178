// The part of "reload" (systemctl reload) that takes effect at once: the
// settings file is read again, and a [Monitor] or [NatsConfig] that differs
// from the settings in force is put in force — the HTTP endpoint
// (MMonitorIO::Apply) and the per-hop latency histograms, the NATS publisher
// (stopped and started again with the broadcast's tap kept, so that no record
// is missed). Each section that changed gets one answer line and one log line
// naming what changed. A section whose new values are wrong (a problem the
// start would warn about or refuse), or cannot be used (a port that cannot
// be bound, a secret file that cannot be read), is not applied: the old
// settings run on, and the answer says so. Trading — the consumer thread, the
// store, the broadcast — is never touched.
//
// Runs on the console's thread; one reload at a time.
#pragma once

#include <cstdint>
#include <string>

// Sections applied at once: their keys are not named as waiting for a restart.
bool IsLiveSettingsSection(const std::string& key);

// Reads the settings file at `path` and answers on `console`. True when it
// reported something (a section changed, applied or not).
bool ApplyLiveSettings(int32_t console, const std::string& path);
