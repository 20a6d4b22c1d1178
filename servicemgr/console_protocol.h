// The console protocol between zarnictl (or any client) and the service
// manager's control socket.
//
// Request: one line of words separated by blanks (space or tab), ended by LF or
// by the client closing its write side; at most kMaxRequestBytes bytes before
// the LF. A trailing CR is dropped.
//
// Answer: a sequence of frames, each a type byte, a u32 little-endian payload
// length and the payload:
//   'O'  output text of the command (what the handler printed), in order
//   'E'  a message of the service manager itself (bad request, unknown unit …)
//   'R'  the result, an int32 little-endian; always the last frame
// Results: what the unit's handler returned (1 handled, 0 handled with an answer
// that reports a failure, -1 not handled), or
// one of the service manager's own negative codes below.
//
// Everything here is a pure function or a value type; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarni::svc {

constexpr size_t kMaxRequestBytes = 4096;
constexpr char kFrameOutput = 'O';
constexpr char kFrameError = 'E';
constexpr char kFrameResult = 'R';
constexpr size_t kFrameHeaderBytes = 5;
// A client refuses a frame longer than this.
constexpr uint32_t kMaxFramePayload = 16u * 1024 * 1024;

constexpr int32_t kResultHandled = 1;
constexpr int32_t kResultAnsweredFailure = 0;
constexpr int32_t kResultNotHandled = -1;
constexpr int32_t kResultBadRequest = -2;     // empty, too long, timed out, NUL byte
constexpr int32_t kResultNoUnit = -3;         // no such unit, or it takes no commands
constexpr int32_t kResultHandlerFailed = -4;  // the handler raised an exception
constexpr int32_t kResultBusy = -5;           // too many connections at once

std::string EncodeFrame(char type, std::string_view payload);
std::string EncodeResult(int32_t result);

// The words of a request line.
std::vector<std::string> SplitWords(std::string_view line);

// Reassembles frames from the bytes of an answer as they arrive.
class FrameDecoder {
 public:
  struct Frame {
    char type = 0;
    std::string payload;
  };
  enum class Status { kFrame, kNeedMore, kBad };

  void Feed(const char* data, size_t size);
  // kFrame fills *frame; kBad on an unknown type, an oversized payload or a
  // result frame whose payload is not 4 bytes.
  Status Next(Frame* frame);
  bool Empty() const { return buffer_.empty(); }

 private:
  std::string buffer_;
};

int32_t DecodeResult(std::string_view payload);

}  // namespace zarni::svc
