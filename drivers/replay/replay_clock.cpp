/*
 * Walks a clock frame record by record, raw from byte 1 when the first byte is 0xFF, otherwise
 * bit-coded from bit 8, and returns the time of the last whole record.
 */
#include "drivers/replay/replay_clock.h"

#include "zarni/frames.h"

int32_t LastClockTime(const uint8_t* payload, uint32_t length) {
  // The upper bound keeps length * 8 within 32 bits.
  if (payload == nullptr || length == 0 || length > 0x0FFFFFFF) return 0;
  ClockLayout layout;
  int32_t last = 0;
  const bool plain = payload[0] == 0xFF;
  const uint32_t pad = plain ? 0 : payload[0];
  // Ten bytes with a first byte of 3 give a limit of 77 bits.
  const uint32_t limit = plain ? length * 8 : (pad >= length * 8 ? 0 : length * 8 - pad);
  uint32_t pos = plain ? 1 : 8;
  for (;;) {
    const uint32_t before = pos;
    const bool whole = layout.ForEachCodec([&](auto& codec) {
      codec.SetBuffer(payload, limit);
      return plain ? codec.ReadRaw(pos) >= 0 : codec.Decode(pos) > 0;
    });
    if (!whole || pos == before) return last;
    last = layout.Time();
    if (plain && pos >= length) return last;
  }
}
