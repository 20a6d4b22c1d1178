/*
 * Turns answers into length-prefixed frames and back, and cuts a request line into words. The
 * sending side calls EncodeFrame and EncodeResult. The receiving side passes bytes to Feed as they
 * arrive and calls Next until it returns kNeedMore, since one Feed may complete several frames.
 */
#include "servicemgr/console_protocol.h"

namespace zarni::svc {

namespace {

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

uint32_t GetU32(const char* data) {
  uint32_t value = 0;
  // The cast to uint8_t keeps bytes of 0x80 and above from sign-extending into the higher bits.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(data[i]);
  return value;
}

}  // namespace

std::string EncodeFrame(char type, std::string_view payload) {
  std::string frame;
  frame.reserve(kFrameHeaderBytes + payload.size());
  frame.push_back(type);
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  frame.append(payload);
  return frame;
}

// Result 1 becomes nine bytes: 'R', then 04 00 00 00, then 01 00 00 00.
std::string EncodeResult(int32_t result) {
  std::string payload;
  PutU32(payload, static_cast<uint32_t>(result));
  return EncodeFrame(kFrameResult, payload);
}

int32_t DecodeResult(std::string_view payload) {
  if (payload.size() != 4) return kResultBadRequest;
  return static_cast<int32_t>(GetU32(payload.data()));
}

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t position = 0;
  while (position < line.size()) {
    size_t start = line.find_first_not_of(" \t", position);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    words.emplace_back(line.substr(start, end - start));
    position = end;
  }
  return words;
}

void FrameDecoder::Feed(const char* data, size_t size) { buffer_.append(data, size); }

FrameDecoder::Status FrameDecoder::Next(Frame* frame) {
  if (buffer_.size() < kFrameHeaderBytes) return Status::kNeedMore;
  char type = buffer_[0];
  uint32_t length = GetU32(buffer_.data() + 1);
  if (type != kFrameOutput && type != kFrameError && type != kFrameResult) return Status::kBad;
  // The header is judged before the payload has arrived, so an oversized length is refused without
  // collecting it. kBad consumes nothing, so each later Next returns kBad too.
  if (length > kMaxFramePayload || (type == kFrameResult && length != 4)) return Status::kBad;
  if (buffer_.size() < kFrameHeaderBytes + length) return Status::kNeedMore;
  frame->type = type;
  frame->payload.assign(buffer_, kFrameHeaderBytes, length);
  buffer_.erase(0, kFrameHeaderBytes + length);
  return Status::kFrame;
}

}  // namespace zarni::svc
