/*
 * Appends JSON to one growing string, with a single flag that tells whether the next value needs a
 * comma before it. Values and opening brackets go through Key, which writes that comma and the
 * optional name; opening clears the flag and closing sets it. Nesting is not checked, so the
 * caller must pair the Begin and End calls.
 */
#include "SrvUnit/monitor/json_text.h"

#include <cmath>
#include <cstdio>

std::string JsonText::Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    // A plain char may be signed, and UTF-8 bytes from 0x80 up would then be negative and be
    // escaped as control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void JsonText::Key(std::string_view key) {
  if (needComma_) text_ += ',';
  if (!key.empty()) {
    text_ += Quote(key);
    text_ += ':';
  }
  needComma_ = true;
}

JsonText& JsonText::BeginObject(std::string_view key) {
  Key(key);
  text_ += '{';
  needComma_ = false;
  return *this;
}

JsonText& JsonText::EndObject() {
  text_ += '}';
  needComma_ = true;
  return *this;
}

JsonText& JsonText::BeginArray(std::string_view key) {
  Key(key);
  text_ += '[';
  needComma_ = false;
  return *this;
}

JsonText& JsonText::EndArray() {
  text_ += ']';
  needComma_ = true;
  return *this;
}

JsonText& JsonText::Add(std::string_view key, std::string_view text) {
  Key(key);
  text_ += Quote(text);
  return *this;
}

JsonText& JsonText::Add(std::string_view key, uint64_t number) {
  Key(key);
  text_ += std::to_string(number);
  return *this;
}

JsonText& JsonText::Add(std::string_view key, int64_t number) {
  Key(key);
  text_ += std::to_string(number);
  return *this;
}

JsonText& JsonText::Add(std::string_view key, double number) {
  Key(key);
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(number)) {
    text_ += "null";
    return *this;
  }
  char buffer[32];
  // 17 significant digits let a double be read back exactly.
  std::snprintf(buffer, sizeof buffer, "%.17g", number);
  text_ += buffer;
  return *this;
}

JsonText& JsonText::AddBool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonText& JsonText::AddNull(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}
