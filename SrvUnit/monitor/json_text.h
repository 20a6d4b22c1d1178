// JsonText: builds one JSON text from the values the monitor reports —
// objects, arrays, numbers, booleans and strings (quoted and escaped: the
// quote, the backslash and every control character; the caller hands UTF-8).
// Members and elements are separated as they are added. Not thread-safe; a
// plain builder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class JsonText {
 public:
  JsonText& BeginObject(std::string_view key = {});
  JsonText& EndObject();
  JsonText& BeginArray(std::string_view key = {});
  JsonText& EndArray();
  // A member (inside an object) or an element (inside an array: empty key).
  JsonText& Add(std::string_view key, std::string_view text);
  JsonText& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
  JsonText& Add(std::string_view key, uint64_t number);
  JsonText& Add(std::string_view key, int64_t number);
  JsonText& Add(std::string_view key, uint32_t number) { return Add(key, uint64_t{number}); }
  JsonText& Add(std::string_view key, int32_t number) { return Add(key, int64_t{number}); }
  JsonText& Add(std::string_view key, double number);
  JsonText& AddBool(std::string_view key, bool value);
  JsonText& AddNull(std::string_view key);

  const std::string& Text() const { return text_; }

  // text as a quoted JSON string.
  static std::string Quote(std::string_view text);

 private:
  void Key(std::string_view key);

  std::string text_;
  bool needComma_ = false;
};
