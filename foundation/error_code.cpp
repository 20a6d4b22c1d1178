// The error table and the texts of every kind of code.
#include "foundation/error_code.h"

#include <cerrno>
#include <cstring>

#include "foundation/text.h"

namespace {

// One row pairs a code, kept unsigned so that GetText can compare it directly with its unsigned
// copy of the argument, with the two strings printed as <className>message. The rows hold plain
// pointers to string literals, so the table needs no set-up at run time.
struct ErrorRow {
  uint32_t code;
  const char* className;
  const char* message;
};

constexpr const char* kNoMemoryText =
    "没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。";
constexpr const char* kNotInstantiated = "对象没有实例化。";
constexpr const char* kQueueFull = "队列已满，无法加入更多的数据。";
constexpr const char* kQueueEmpty = "队列为空，无法获取数据。";

// Kept whole and in this order; searched from the top; the last row is the end mark.
constexpr ErrorRow kErrorTable[] = {
    {0xA0000001, "MString", kNoMemoryText},
    {0xA0000002, "MString", "设置字符串字符发生错误（参数越界）。"},
    {0xA0000003, "MString", "没有匹配的字符串。"},
    {0xA0000004, "MDateTime", "无效的日期时间。"},
    {0xA0000005, "MEvent", "等待时间激活状态超时。"},
    {0xA0000006, "MLoopGroup", kNoMemoryText},
    {0xA0000007, "MLoopGroup", kNotInstantiated},
    {0xA0000008, "MLoopGroup", kQueueFull},
    {0xA0000009, "MLoopGroup", kQueueEmpty},
    {0xA000000A, "MCharLoopGroup", kNoMemoryText},
    {0xA000000B, "MCharLoopGroup", kNotInstantiated},
    {0xA000000C, "MCharLoopGroup", kQueueFull},
    {0xA000000D, "MCharLoopGroup", kQueueEmpty},
    {0xA000000E, "MResourceRecord", kNoMemoryText},
    {0xA000000F, "MResourceRecord", kNotInstantiated},
    {0xA0000010, "MResourceRecord", kQueueFull},
    {0xA0000011, "MResourceRecord", kQueueEmpty},
    {0xA0000012, "MFile", kNoMemoryText},
    {0xA0000013, "MSystemInfo", kNoMemoryText},
    {0xA0000014, "MLzw", "缓冲空间已满，无法放入更多的数据。"},
    {0xA0000015, "MLzw", "缓冲数据已取完，无法继续获取数据。"},
    {0xA0000016, "MLzw", "在字典中没有找到匹配的数据且无更多的字典空间。"},
    {0xA0000017, "MLzw", "解码失败，无法匹配。"},
    {0xA0000018, "MIniFile", "无效的INI匹配状态。"},
    {0xA0000019, "MIniFile", kNoMemoryText},
    {0xA000001A, "MLogFile", "日志文件头部描述错误。"},
    {0xA000001B, "MLogFile", "日志文件版本错误。"},
    {0xA000001C, "MLogFile", kNoMemoryText},
    {0xA000001D, "MSrvComm", "连接号不存在。"},
    {0xA000001E, "MSrvComm", "没有连接消息和数据到达消息。"},
    {0xA000001F, "MSrvComm", kNoMemoryText},
    {0xA0000020, "MSrvComm", "已经达到了最大监听端口数量，不能再添加更多的监听端口。"},
    {0xA0000021, "MSrvComm", "已经达到了最大禁止IP数量，不能再添加更多的检禁止IP。"},
    {0xA0000022, "MSrvComm", "接收过程中组合数据包发生错误。"},
    {0xA0000023, "MSrvComm", "已经达到最大连接数量。"},
    {0xA0000024, "MSrvComm", "参数错误，不允许建立0个连接。"},
    {0xA0000025, "MSrvComm", kNotInstantiated},
    {0xA0000026, "MRWLock", "锁定对象发生错误。"},
    {0xA0000027, "MD5", "没有足够的内存可以分配。"},
    {0xA0000028, "MShareMemory", kNotInstantiated},
    {0xA0000029, "MShareMemory", "参数错误。"},
    {0, "MErrorCode", "错误代码定义表结束标志"},
};
// 41 codes, 0xA0000001 to 0xA0000029 (0x29 is 41), plus the end mark make 42. Adding or removing a
// row stops the build until this number is changed too.
static_assert(sizeof(kErrorTable) / sizeof(kErrorTable[0]) == 42);

}  // namespace

// The sum is done unsigned because 0x80000000 does not fit a signed 32-bit integer. Errno 2
// becomes 0x80000002, which reads as -2147483646.
int32_t MErrorCode::FromErrno(int err) {
  return static_cast<int32_t>(0x80000000u + static_cast<uint32_t>(err));
}

// Undoes FromErrno for values from 0x80000000 up to 0x9FFFFFFF: 0x80000002 gives 2. Table codes,
// small negative module codes and non-negative values give 0.
int MErrorCode::ToErrno(int32_t code) {
  const uint32_t value = static_cast<uint32_t>(code);
  return value >= 0x80000000u && value < 0xA0000000u ? static_cast<int>(value - 0x80000000u) : 0;
}

// Call this right after the failing call, since another library call in between may overwrite
// errno.
int32_t MErrorCode::FromLastError() { return FromErrno(errno); }

// Sorts the code by its unsigned value, highest range first, and each range ends in its own
// fallback text, so every code gets some answer.
std::string MErrorCode::GetText(int32_t code) {
  const uint32_t value = static_cast<uint32_t>(code);
  // A small negative code lands here as well: -5 reads as 0xFFFFFFFB, matches no row and gets the
  // generic text with the number -5. The end mark's code 0 cannot match in this range.
  if (value >= 0xA0000000u) {
    for (const ErrorRow& row : kErrorTable) {
      if (row.code == value) return FormatText("<%s>%s.", row.className, row.message);
    }
    return FormatText("<MErrorCode>没有匹配的自定义错误代码(%d)，请与软件提供商联系，谢谢。", code);
  }
  if (value >= 0x80000000u) {
    const uint32_t number = value - 0x80000000u;
    char buffer[256] = {};
    // The GNU strerror_r returns the text, possibly a static one instead of buffer.
    const char* description = nullptr;
    if (number <= 0x7FFFFFFFu)
      description = strerror_r(static_cast<int>(number), buffer, sizeof buffer);
    // For a number it does not know, glibc answers "Unknown error N" instead of failing, so the
    // 13-character prefix is what sends such numbers to the fallback below.
    if (description != nullptr && description[0] != '\0' &&
        std::strncmp(description, "Unknown error", 13) != 0) {
      return FormatText("<Linux>%s.", description);
    }
    return FormatText("<MErrorCode>无法获取Windows错误代码的描述信息(%d).",
                      static_cast<int>(number));
  }
  // Only non-negative values get this far, for example the success result 1.
  return FormatText("<MErrorCode>未知的错误类型和错误代码(%d).", code);
}
