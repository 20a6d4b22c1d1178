// The day's record transform of the broadcast: bytes 7–14 of every record are
// either XORed with an 8-byte day key or rotated as one 64-bit number,
// depending on the date. The sender applies it after the checksum is set; a
// receiver undoes it with the same installation key and date. docs/broadcast.md
// gives the rules with a worked example; the sender and zarnilisten share this
// code.
//
// It is an obfuscation fixed per installation, not encryption: on rotation
// days the key plays no part at all.
//
// Pure functions on values; thread-safe. Needs nothing but the standard library.
#pragma once

#include <cstdint>
#include <string>

// "ZarniDCD" in ASCII: the installation key when [BroadCastConfig] InstallKey
// is absent.
constexpr uint8_t kDefaultInstallKey[8] = {0x5A, 0x61, 0x72, 0x6E, 0x69, 0x44, 0x43, 0x44};
// Rotation transform: bytes 7–14 as a big-endian 64-bit number, rotated left.
constexpr int kTransformRotateBits = 21;

enum class TransformKind : uint8_t { kXor = 0, kRotate = 1 };

struct RecordTransform {
  int32_t date = 0;  // yyyymmdd the transform was chosen for
  TransformKind kind = TransformKind::kXor;
  uint8_t dayKey[8] = {};
};

// Day of the week of a Gregorian date yyyymmdd: 0 Sunday … 6 Saturday.
int32_t WeekdayOf(int32_t yyyymmdd);
// The date `days` days after (or before) a valid date yyyymmdd.
int32_t AddDays(int32_t yyyymmdd, int32_t days);
// Whether yyyymmdd names a real Gregorian date of the years 1–9999.
bool IsValidDate(int32_t yyyymmdd);

// XOR when month + day + weekday of the date is even, rotation when it is odd.
TransformKind TransformKindFor(int32_t yyyymmdd);
// Day key byte i = rotate-left-within-the-byte((S[i] + digit character i) mod
// 256, 1 + yyyymmdd mod 7), the digits of the date written as eight decimals.
void BuildDayKey(int32_t yyyymmdd, const uint8_t installKey[8], uint8_t dayKey[8]);
RecordTransform ChooseRecordTransform(int32_t yyyymmdd, const uint8_t installKey[8]);

// On a whole 128-byte record: bytes 7–14 are changed, nothing else.
void ApplyTransform(const RecordTransform& transform, uint8_t* record);
void UndoTransform(const RecordTransform& transform, uint8_t* record);

// Exactly 16 hexadecimal digits (either case), blanks around them allowed.
bool ParseInstallKey(const std::string& text, uint8_t key[8]);
