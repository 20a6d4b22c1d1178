// NatsSettings: section [NatsConfig] of zarnidcd.ini, the publisher that puts
// every broadcast record on a NATS JetStream stream. Off while Url is empty.
// Read once by MConfigIO::LoadSettings (ReadNatsSettings), checked with the
// rules of setting_rules.h; read-only afterwards. The token and credentials
// files are only named here: the publisher reads them, and nothing logs them.
#pragma once

#include <cstdint>
#include <string>

class MIniFile;
class SettingsChecker;

struct NatsSettings {
  std::string urls;                   // Url: comma list of nats:// URLs; "" = off
  std::string subject = "zarni";      // Subject: prefix of every subject
  std::string unitName = "zarnidcd";  // UnitName: the unit's token in the subjects
  std::string stream = "ZARNI";       // Stream: the JetStream stream's name
  std::string tokenFile;              // TokenFile: file whose first line is the token
  std::string credentialsFile;        // CredentialsFile: a NATS .creds file
  int32_t replicas = 1;               // Replicas: of the stream when it is created
  int32_t maxAgeHours = 24;           // MaxAgeHours: how long the stream keeps a record
  int32_t bufferRecords = 65536;      // BufferRecords: records waiting for the server
  int32_t timeHeaders = 0;            // TimeHeaders: 1 adds the arrival and send times

  bool Enabled() const { return !urls.empty(); }
  bool operator==(const NatsSettings&) const = default;
};

// Reads [NatsConfig]; what is wrong goes to `check` (a bad address, subject
// or unreadable secret file refuses the start).
void ReadNatsSettings(MIniFile& ini, SettingsChecker& check, NatsSettings* out);
