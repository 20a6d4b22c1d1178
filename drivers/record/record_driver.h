// RecordDriver: one copy of the recording driver behind the ten entry points
// (one process-wide object per loaded copy of the library).
//
// BeginWork reads the settings, loads the real driver named there (dlopen,
// its ten entry points bound like the unit binds a driver), opens a new
// capture file and starts the writer thread, then starts the real driver with
// a context of its own: the same log and console functions, and a data
// callback that puts each pushed frame into the capture ring and hands it,
// unchanged, to the unit's callback. Every other entry point is passed through
// unchanged and its arguments and results are recorded: the market
// information, the frame counts and pulled frames (name table, snapshot),
// status, driver information, version and sub-unit id.
//
// The data callback never waits for the capture: when the ring is full the
// frame still goes to the unit, the loss is counted, and the writer thread
// logs it and writes a CaptureLost record. Pulled frames (off the data path)
// wait up to a second for room. A capture that cannot be opened or written is
// logged and the calls still pass through: recording never stops the feed.
//
// EndWork ends the real driver (its threads stop calling), writes the end
// record, stops the writer thread after it has written everything, closes
// the capture and unloads the real driver; a second call is harmless.
//
// Thread-safety: every entry point may be called from any thread; BeginWork
// and EndWork are serialised by a lock. The data callback takes only the
// ring's producer lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/record/capture_file_writer.h"
#include "drivers/record/capture_ring.h"
#include "drivers/record/record_settings.h"
#include "zarni/capture.h"
#include "zarni/driver_api.h"

class RecordDriver {
 public:
  RecordDriver() = default;
  ~RecordDriver();
  RecordDriver(const RecordDriver&) = delete;
  RecordDriver& operator=(const RecordDriver&) = delete;

  int32_t BeginWork(DriverContext* context, uint8_t* arg);
  int32_t EndWork();
  int32_t GetMarketInfo(MarketInfo* info, CategoryInfo* categories, uint32_t count);
  int32_t GetDataFrameCount(uint32_t cls, uint32_t kind, uint32_t a, uint32_t b);
  int32_t GetDataFrame(uint32_t cls, uint32_t kind, uint32_t a, uint32_t b, uint32_t index,
                       void* buffer, uint32_t size);
  int32_t GetDrvStatus(DriverStatusRecord* status);
  int32_t GetDrvControlClass(ICommandHandler** out);
  int32_t PutDrvUnitCode(uint32_t subUnitId);
  int32_t GetDrvinfo(DriverInfo* info);
  uint32_t GetDllVersion();

  // The data callback handed to the real driver.
  void OnData(uint8_t cls, uint8_t kind, const void* data, uint16_t length, uint8_t extra);

 private:
  void Log(int32_t level, const std::string& text);
  // Puts one record into the ring; `wait` lets a pulled record wait for room.
  void Capture(CaptureKind kind, const void* a, uint32_t aLength, const void* b = nullptr,
               uint32_t bLength = 0, bool wait = false);
  bool LoadReal(const std::string& path, std::string& error);
  void UnloadReal();
  bool OpenCapture(const RecordSettings& settings);
  void StopWriter();
  void WriterLoop();
  void WriteLost();
  void NoteWrite(bool ok);

  std::mutex lifecycle_;
  RecordSettings settings_;
  void* library_ = nullptr;
  DriverEntryPoints real_;
  DriverContext unit_{};                        // the unit's context
  std::atomic<DataCallback> forward_{nullptr};  // its data callback, read on the driver's threads
  DriverContext own_{};                         // what the real driver gets
  std::atomic<uint16_t> unitCode_{0};

  std::unique_ptr<CaptureRing> ring_;
  CaptureFileWriter file_;
  std::string capturePath_;
  std::thread writer_;
  std::mutex wake_;
  std::condition_variable wakeSignal_;
  bool stop_ = false;
  uint64_t lostLogged_ = 0;
  uint64_t lostBytesLogged_ = 0;
  bool writeFailed_ = false;
  uint64_t droppedRecords_ = 0;  // what the file's next lost record reports
  uint64_t droppedBytes_ = 0;
};

RecordDriver& TheRecordDriver();
