// The trading-minute slot rules.
#include "SrvUnit/store/trading_slots.h"

uint16_t TradingSlotForMinute(bool layout241, int32_t m) {
  if (layout241) {
    if (m <= 540) return 0;
    if (m <= 690) return static_cast<uint16_t>(m - 540);
    // The midday break stays on slot 150, and 13:31 (811) continues at 151.
    if (m <= 810) return 150;
    if (m <= 900) return static_cast<uint16_t>(m - 660);
    return 240;
  }
  if (m <= 555) return 0;
  if (m <= 690) return static_cast<uint16_t>(m - 555);
  if (m <= 780) return 135;
  if (m <= 915) return static_cast<uint16_t>(m - 645);
  return 270;
}

uint16_t TradingMinuteForSlot(bool layout241, uint16_t slot) {
  // Slot 150 maps back to 11:30 (690), not to a minute of the break; slot 151 gives 811.
  if (layout241) return static_cast<uint16_t>(slot <= 150 ? slot + 540 : slot + 660);
  return static_cast<uint16_t>(slot <= 135 ? slot + 555 : slot + 645);
}
