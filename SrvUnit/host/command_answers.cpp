// The answers of the print commands, built from the store's locked queries.
#include "SrvUnit/host/command_io.h"
#include "SrvUnit/host/log.h"

void MCommandIO::AnswerMarketInfo(int32_t console, int32_t category) {
  if (category < 0) {
    PrintLine(console, "获取股指期货转码机市场信息失败\n");
  } else {
    PrintLine(console, "获取股指期货转码机市场类别信息失败[类别数错误]\n");
  }
}

void MCommandIO::AnswerQuote(int32_t console, const char* code) {
  char shortCode[7] = {};
  for (int i = 0; i < 6 && code[i] != '\0'; ++i) shortCode[i] = code[i];
  FormatPrintLn(console, "\n获取股指期货[%s]信息失败[商品代码错误]\n", shortCode);
}
