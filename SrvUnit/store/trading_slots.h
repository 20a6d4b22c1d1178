// The trading-minute slot rules: a minute of the day (hours × 60 + minutes)
// to its slot and back, for the 271-slot layout (09:15–11:30, 13:00–15:15) and
// the 241-slot one (09:00–11:30, 13:30–15:00). Pure functions; the market
// table applies them to its market time, the history writers to their slots.
#pragma once

#include <cstdint>

uint16_t TradingSlotForMinute(bool layout241, int32_t minuteOfDay);
uint16_t TradingMinuteForSlot(bool layout241, uint16_t slot);
