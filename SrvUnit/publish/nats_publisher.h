// NatsPublisher: puts every record the broadcast sends on a NATS JetStream
// stream, as an IRecordTap of the broadcast. Off unless [NatsConfig] Url is
// set.
//
// The broadcast hands each record (before the day's transform) to RecordSent,
// which only copies it into a bounded PublishBuffer: the store and the
// broadcast never wait for NATS. The publisher's own thread connects (and the
// client library reconnects, to any server of the Url list), creates the stream
// when it is absent, and publishes the records in order with JetStream's
// asynchronous publish, each with a message id (unit, date, run, sequence) so
// that the server keeps one copy of a record published twice. A record whose
// acknowledgement fails or does not come is published again. While no server
// is reachable the records wait in the buffer; once it is full, new records are
// dropped and counted, with one log line per outage. Stop publishes what is
// still waiting (for a few seconds at most) and closes the connection.
//
// Start and Stop may follow each other for as long as the unit runs (a
// reload puts new [NatsConfig] settings in force that way): the buffer, its
// records, the numbering and the counters stay; the records that arrive while
// the thread restarts wait in the buffer for the new one.
//
// With [NatsConfig] TimeHeaders = 1 every message also carries the wall-clock
// times of its frame's arrival and of its send (record_subject.h): RecordSent
// then reads the clock, and the arrival stamp of the consumer's frame
// (service/hop_latency.h), taken on the monotonic clock, is put on the wall
// clock by the difference of the two clocks at that moment.
//
// Thread-safety: RecordSent and NumberingStarted run under the broadcast's
// lock on the broadcast's threads; Start and Stop on one thread at a time
// (the main thread, or the console's for a reload); the counters and
// Running from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "SrvUnit/broadcast/record_tap.h"
#include "SrvUnit/config/nats_settings.h"

class PublishBuffer;
struct NatsLink;

class NatsPublisher : public IRecordTap {
 public:
  NatsPublisher();
  ~NatsPublisher() override;
  NatsPublisher(const NatsPublisher&) = delete;
  NatsPublisher& operator=(const NatsPublisher&) = delete;

  // Refused when the token or credentials file cannot be read.
  static constexpr int32_t kSecretUnreadable = -1;

  // 1 (the thread runs; the connection is made in the background), or
  // kSecretUnreadable (logged). Does nothing and returns 1 when not enabled.
  int32_t Start(const NatsSettings& settings);
  void Stop();
  bool Running() const { return running_.load(); }
  // The settings of the last successful Start.
  const NatsSettings& Settings() const { return settings_; }
  // Whether Start could read the secret file `settings` names; when not,
  // the reason, to log.
  static bool SecretReadable(const NatsSettings& settings, std::string* problem);

  void NumberingStarted(int32_t day, uint64_t run) override;
  void RecordSent(const BroadcastRecord& record) override;

  // The counters, one set read by every log line, /status and /metrics:
  // connected to a server now; records handed to the server for the first
  // time (Published), acknowledged by the stream (Acknowledged; also a
  // duplicate the stream already had), handed again after a failed or missing
  // acknowledgement (Republished); dropped (buffer full, refused by the
  // stream, no answer beyond the bound); waiting in the buffer (Waiting).
  bool Connected() const { return connected_.load(); }
  uint64_t Published() const { return sent_.load(); }
  uint64_t Acknowledged() const { return published_.load(); }
  uint64_t Republished() const { return republished_.load(); }
  uint64_t Dropped() const;
  uint64_t Waiting() const;

 private:
  void Run();
  void Publish(NatsLink& link);
  void ReportOutage(NatsLink& link);
  void Drain(NatsLink& link);
  std::string EpisodeText(const NatsLink& link) const;
  void LogReturn(NatsLink& link);

  NatsSettings settings_;
  std::string secret_;  // the token, when a token file is named; never logged
  std::unique_ptr<PublishBuffer> buffer_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> published_{0};  // acknowledged
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> unanswered_{0};  // of refused_: given up without an answer
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> republished_{0};
  std::atomic<bool> connected_{false};
  std::atomic<bool> timeHeaders_{false};  // [NatsConfig] TimeHeaders of the running thread
  // The numbering in force, under the broadcast's lock.
  int32_t day_ = 0;
  uint64_t run_ = 0;
};

// The process-wide publisher; host starts it before the broadcast and stops
// it after.
NatsPublisher& ThePublisher();
