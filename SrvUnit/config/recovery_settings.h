// RecoverySettings: section [Recovery] of zarnidcd.ini, the recovery service
// from which a receiver fetches the broadcast records it missed (a resend) or
// every current row (a snapshot); docs/recovery.md. Off while Port is 0.
// Read once by MConfigIO::LoadSettings (ReadRecoverySettings), checked with
// the rules of setting_rules.h; read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

class MIniFile;
class SettingsChecker;

struct RecoverySettings {
  int32_t port = 0;                   // Port: the TCP port; 0 = off
  std::string address = "127.0.0.1";  // Address: the IPv4 address it binds
  int32_t ringRecords = 262144;       // RingRecords: records of the run kept for resends
  int32_t maxConnections = 16;        // MaxConnections: connections held at once
  int32_t snapshotsPerSecond = 4;     // SnapshotsPerSecond: over all connections
  int32_t maxResendRecords = 65536;   // MaxResendRecords: the largest range of one resend
  int32_t requestDeadlineMs = 5000;   // RequestDeadlineMs: a request, from its first byte
  int32_t idleSeconds = 60;           // IdleSeconds: a connection without any request
  int32_t answerDeadlineMs = 30000;   // AnswerDeadlineMs: for the client to take an answer

  bool Enabled() const { return port != 0; }
};

// Reads [Recovery]; what is wrong goes to `check` (a value out of range takes
// its default with a warning; an address that is no IPv4 address keeps the
// service off).
void ReadRecoverySettings(MIniFile& ini, SettingsChecker& check, RecoverySettings* out);
