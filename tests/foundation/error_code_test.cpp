// The error table and the texts of the other kinds of code.
#include "foundation/error_code.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Pairs a code with its full expected text. Codes are unsigned so that they can be written in hex;
// the tests cast them to int32_t, which makes those from 0x80000000 up negative.
struct TextCase {
  uint32_t code;
  const char* text;
};

// Every row of the table; the full stop after the message's own is part of the text.
constexpr TextCase kTableRows[] = {
    {0xA0000001U, "<MString>没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。."},
    {0xA0000002U, "<MString>设置字符串字符发生错误（参数越界）。."},
    {0xA0000003U, "<MString>没有匹配的字符串。."},
    {0xA0000004U, "<MDateTime>无效的日期时间。."},
    {0xA0000005U, "<MEvent>等待时间激活状态超时。."},
    {0xA0000006U, "<MLoopGroup>没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。."},
    {0xA0000007U, "<MLoopGroup>对象没有实例化。."},
    {0xA0000008U, "<MLoopGroup>队列已满，无法加入更多的数据。."},
    {0xA0000009U, "<MLoopGroup>队列为空，无法获取数据。."},
    {0xA000000AU,
     "<MCharLoopGroup>没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。."},
    {0xA000000BU, "<MCharLoopGroup>对象没有实例化。."},
    {0xA000000CU, "<MCharLoopGroup>队列已满，无法加入更多的数据。."},
    {0xA000000DU, "<MCharLoopGroup>队列为空，无法获取数据。."},
    {0xA000000EU,
     "<MResourceRecord>没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。."},
    {0xA000000FU, "<MResourceRecord>对象没有实例化。."},
    {0xA0000010U, "<MResourceRecord>队列已满，无法加入更多的数据。."},
    {0xA0000011U, "<MResourceRecord>队列为空，无法获取数据。."},
    {0xA0000012U, "<MFile>没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。."},
    {0xA0000013U, "<MSystemInfo>没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。."},
    {0xA0000014U, "<MLzw>缓冲空间已满，无法放入更多的数据。."},
    {0xA0000015U, "<MLzw>缓冲数据已取完，无法继续获取数据。."},
    {0xA0000016U, "<MLzw>在字典中没有找到匹配的数据且无更多的字典空间。."},
    {0xA0000017U, "<MLzw>解码失败，无法匹配。."},
    {0xA0000018U, "<MIniFile>无效的INI匹配状态。."},
    {0xA0000019U, "<MIniFile>没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。."},
    {0xA000001AU, "<MLogFile>日志文件头部描述错误。."},
    {0xA000001BU, "<MLogFile>日志文件版本错误。."},
    {0xA000001CU, "<MLogFile>没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。."},
    {0xA000001DU, "<MSrvComm>连接号不存在。."},
    {0xA000001EU, "<MSrvComm>没有连接消息和数据到达消息。."},
    {0xA000001FU, "<MSrvComm>没有足够的内存可以分配（请关闭其他应用程序后，重新启动该系统）。."},
    {0xA0000020U, "<MSrvComm>已经达到了最大监听端口数量，不能再添加更多的监听端口。."},
    {0xA0000021U, "<MSrvComm>已经达到了最大禁止IP数量，不能再添加更多的检禁止IP。."},
    {0xA0000022U, "<MSrvComm>接收过程中组合数据包发生错误。."},
    {0xA0000023U, "<MSrvComm>已经达到最大连接数量。."},
    {0xA0000024U, "<MSrvComm>参数错误，不允许建立0个连接。."},
    {0xA0000025U, "<MSrvComm>对象没有实例化。."},
    {0xA0000026U, "<MRWLock>锁定对象发生错误。."},
    {0xA0000027U, "<MD5>没有足够的内存可以分配。."},
    {0xA0000028U, "<MShareMemory>对象没有实例化。."},
    {0xA0000029U, "<MShareMemory>参数错误。."},
};

// The rows run without a gap from 0xA0000001 to 0xA0000029. A failed row does not stop the loop,
// and its code is printed in hex.
TEST(ErrorCodeTest, EveryTableRowHasItsText) {
  for (const TextCase& row : kTableRows) {
    EXPECT_EQ(MErrorCode::GetText(static_cast<int32_t>(row.code)), row.text)
        << std::hex << row.code;
  }
}

// The upper bits choose the kind of text. Codes below 0x80000000 are unknown, those from there to
// 0x9FFFFFFF are system errors, and those from 0xA0000000 up are looked up in the table. Small
// negative codes land in the last group: -2 is 0xFFFFFFFE. Misses there print the whole signed
// code, while system errors without a description print only the part above 0x80000000, so
// 0x9FFFFFFF shows 536870911.
TEST(ErrorCodeTest, OtherKindsOfCode) {
  // 0xA0000000 and 0xA000002A sit directly before the first row and after the last, so they catch
  // a lookup that is off by one. The Linux texts are those of the system's own English messages.
  const TextCase cases[] = {
      // Module codes fall in the table's range and miss it.
      {static_cast<uint32_t>(-2),
       "<MErrorCode>没有匹配的自定义错误代码(-2)，请与软件提供商联系，谢谢。"},
      {static_cast<uint32_t>(-7979),
       "<MErrorCode>没有匹配的自定义错误代码(-7979)，请与软件提供商联系，谢谢。"},
      {0xA0000000u,
       "<MErrorCode>没有匹配的自定义错误代码(-1610612736)，请与软件提供商联系，谢谢。"},
      {0xA000002Au,
       "<MErrorCode>没有匹配的自定义错误代码(-1610612694)，请与软件提供商联系，谢谢。"},
      // Not error codes; 0 is also the end mark's code, which never matches.
      {0, "<MErrorCode>未知的错误类型和错误代码(0)."},
      {1, "<MErrorCode>未知的错误类型和错误代码(1)."},
      {0x7FFFFFFFu, "<MErrorCode>未知的错误类型和错误代码(2147483647)."},
      // System errors.
      {0x80000002u, "<Linux>No such file or directory."},
      {0x8000000Du, "<Linux>Permission denied."},
      {0x9FFFFFFFu, "<MErrorCode>无法获取Windows错误代码的描述信息(536870911)."},
      {0x80000000u + 100000u, "<MErrorCode>无法获取Windows错误代码的描述信息(100000)."},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(MErrorCode::GetText(static_cast<int32_t>(c.code)), c.text) << std::hex << c.code;
  }
}

TEST(ErrorCodeTest, SystemErrorCodes) {
  // The errno is placed on top of 0x80000000: ENOENT is 2 on Linux, which gives 0x80000002.
  EXPECT_EQ(static_cast<uint32_t>(MErrorCode::FromErrno(ENOENT)), 0x80000002u);
  // errno is set right before the call that reads it, since any library call in between could
  // overwrite it.
  errno = EACCES;
  EXPECT_EQ(MErrorCode::FromLastError(), MErrorCode::FromErrno(EACCES));
  // The top bit makes the signed value negative, so a caller can recognise a failure by its sign.
  EXPECT_LT(MErrorCode::FromErrno(EACCES), 0);
  // Back to the errno; anything that is not a system-error code gives 0.
  EXPECT_EQ(MErrorCode::ToErrno(MErrorCode::FromErrno(ECONNREFUSED)), ECONNREFUSED);
  // A negative sign is not enough to make a system error: -1 is 0xFFFFFFFF and falls in the
  // table's range, so ToErrno has to check the range and not just the top bit.
  for (const int32_t other : {0, 1, -1, -9999, kErrNoMemory})
    EXPECT_EQ(MErrorCode::ToErrno(other), 0);
}

// Each named code gives its own row's text.
TEST(ErrorCodeTest, NamedCodesGiveTheirTexts) {
  // Row numbers are written out here and not derived from the constants, so a constant that moves
  // to another row shows up as a wrong text.
  const struct {
    int32_t code;
    uint32_t row;
  } cases[] = {{kErrNoMemory, 0xA0000001u},     {kErrStringRange, 0xA0000002u},
               {kErrNoMatch, 0xA0000003u},      {kErrBadDateTime, 0xA0000004u},
               {kErrEventTimeout, 0xA0000005u}, {kErrIniState, 0xA0000018u},
               {kErrIniNoMemory, 0xA0000019u}};
  for (const auto& c : cases) {
    // Stays null if the table above has no such row. Codes there are unique, so the search can run
    // to the end without changing its result.
    const TextCase* row = nullptr;
    for (const TextCase& candidate : kTableRows) {
      if (candidate.code == c.row) row = &candidate;
    }
    // ASSERT leaves the test at once, which keeps the next line from following a null pointer; the
    // remaining cases are then not run.
    ASSERT_NE(row, nullptr) << std::hex << c.row;
    // Compares with the text held in the table above, so each message is spelled out only once in
    // these tests.
    EXPECT_EQ(MErrorCode::GetText(c.code), row->text) << std::hex << c.row;
  }
}

}  // namespace
