// The answers of the print commands, built from the store's locked queries.
#include <cstdio>
#include <cstring>
#include <string>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/host/command_io.h"
#include "SrvUnit/host/live_settings.h"
#include "SrvUnit/host/settings_reload.h"
#include "SrvUnit/monitor/unit_status.h"
#include "SrvUnit/service/log.h"
#include "SrvUnit/store/data_io.h"
#include "foundation/text.h"

// Turns store queries, the unit's status and a comparison of settings into text for the console
// that asked. The market and quote answers fill a local record from the store, then format it; if
// the store refuses, they print a failure line and return false, which OnCommand turns into its
// result code. The status and reload answers have no failure result.
bool MCommandIO::AnswerMarketInfo(int32_t console, int32_t category) {
  DataIO& store = TheDataIO();
  // A negative category asks for the market as a whole; OnCommand passes -1 when no number was
  // typed.
  if (category < 0) {
    MarketInfo info{};
    if (store.GetMarketInfo(&info, nullptr, -1) < 0) {
      PrintLine(console, "获取股指期货转码机市场信息失败\n");
      return false;
    }
    const std::string text = FormatTextN(
        kLogBufferSize,
        "市场编号:[%d]\n市场状态:[%d]\n本市场商品总数:[%d]\r\n本市场类别的总数:[%d]\n"
        "本市场所在时区:[% d]\r\n本市场当前日期:[%d]\n本市场当前时间:[%d]\r\n校验码:[%d]\r\n",
        info.marketNumber, info.marketState, info.instrumentCount, info.categoryCount,
        static_cast<uint8_t>(info.timeZone), info.marketDate, info.marketTime, info.checkCode);
    PrintLine(console, text.c_str());
    return true;
  }
  CategoryInfo entry{};
  if (store.GetMarketInfo(nullptr, &entry, category) < 0) {
    PrintLine(console, "获取股指期货转码机市场类别信息失败[类别数错误]\n");
    return false;
  }
  // The zero-filled ninth byte ends the name even when an 8-byte field is full and has no
  // terminator.
  char name[9] = {};
  std::memcpy(name, entry.name, sizeof entry.name);
  const std::string text =
      FormatTextN(kLogBufferSize, "市场类别名称:[%s]    类别属性:[%d]    价格的放大倍数:[%d]\n",
                  name, entry.attribute, entry.priceMagnification);
  PrintLine(console, text.c_str());
  return true;
}

bool MCommandIO::AnswerQuote(int32_t console, const char* code) {
  char shortCode[7] = {};
  // Only the first six characters count: "IF24061" is looked up, and shown, as "IF2406".
  for (int i = 0; i < 6 && code[i] != '\0'; ++i) shortCode[i] = code[i];
  QuoteRecord r{};
  if (TheDataIO().GetQuote(shortCode, &r) < 0) {
    FormatPrintLn(console, "\n获取股指期货[%s]信息失败[商品代码错误]\n", shortCode);
    return false;
  }
  char text[4096];
  std::size_t used = 0;
  auto append = [&](const char* format, auto... values) {
    if (used < sizeof text) {
      // snprintf returns the length it wanted, not what it wrote. With used at 4000 and a 200-byte
      // line, used becomes 4200 and is set back to 4095; later calls then have room for the
      // terminator alone.
      int n = std::snprintf(text + used, sizeof text - used, format, values...);
      if (n > 0) used += static_cast<std::size_t>(n);
      if (used >= sizeof text) used = sizeof text - 1;
    }
  };
  // The values end in a variadic call, so each must have exactly the type its format names; the
  // braces also refuse a narrowing conversion at compile time.
  append("\n商品类别:[%u] 商品代码:[%s] 今日收盘价格:[%d] 今日结算价格:[%d]\r\n",
         static_cast<unsigned>(r.category), shortCode, int32_t{r.closePrice},
         int32_t{r.settlePrice});
  append("昨日收盘价格:[%d] 今日开盘价格:[%d] 最高价格:[%d] 最低价格:[%d]\r\n", int32_t{r.preClose},
         int32_t{r.openPrice}, int32_t{r.highPrice}, int32_t{r.lowPrice});
  append("最新价格:[%d]   成交总量:[%.2f]   成交总金额:[%.2f]\r\n", int32_t{r.lastPrice},
         DecodeCount(r.volume), static_cast<double>(r.amount));
  // Levels count from 0 in the record and from 1 in the labels, so index 4 is printed as level 5.
  append("委买价格:[%d]   委买量:[%d]\r\n", r.BidPrice(0), r.BidVolume(0));
  append("买2价:[%d] 买2量:[%d]\t买3价:[%d] 买3量:[%d]\r\n", r.BidPrice(1), r.BidVolume(1),
         r.BidPrice(2), r.BidVolume(2));
  append("买4价:[%d] 买4量:[%d]\t买5价:[%d] 买5量:[%d]\r\n", r.BidPrice(3), r.BidVolume(3),
         r.BidPrice(4), r.BidVolume(4));
  append("委卖价格:[%d]   委卖量:[%d]\r\n", r.AskPrice(0), r.AskVolume(0));
  append("卖2价:[%d] 卖2量:[%d]\t卖3价:[%d] 卖3量:[%d]\r\n", r.AskPrice(1), r.AskVolume(1),
         r.AskPrice(2), r.AskVolume(2));
  append("卖4价:[%d] 卖4量:[%d]\t卖5价:[%d] 卖5量:[%d]\r\n", r.AskPrice(3), r.AskVolume(3),
         r.AskPrice(4), r.AskVolume(4));
  append("模拟净值:[%d] 外盘量:[%.2f] 内盘量:[%.2f]\r\n", static_cast<int>(r.simNetValue),
         DecodeCount(r.outerVolume), DecodeCount(r.innerVolume));
  append("持仓量:[%.2f] 现量:[%.2f]\r\n", DecodeCount(r.openInterest),
         DecodeCount(r.currentVolume));
  text[used] = '\0';
  PrintLine(console, text);
  return true;
}

void MCommandIO::AnswerStatus(int32_t console, bool json) {
  const UnitStatus status = CollectUnitStatus();
  const std::string text = json ? FormatStatusJson(status) : FormatStatusText(status);
  // In pieces that each fit the print buffer; the console joins them.
  constexpr std::size_t kPiece = 1024;
  // A text of 2500 bytes goes out as 1024, 1024 and 452 bytes.
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    PrintText(console, text.substr(at, kPiece).c_str());
  }
}

void MCommandIO::AnswerReload(int32_t console) {
  const std::string path = MConfigIO::SettingsPath();
  // The comparison is with the settings read at start, not with the last reload, so a change that
  // needs a restart is reported again at each reload until then.
  const std::vector<std::string> changed =
      StartSettings().ChangedKeys(MSettingsSnapshot::Read(path));
  const bool live = ApplyLiveSettings(console, path);
  std::size_t waiting = 0;
  for (const std::string& key : changed) {
    // Live sections are left to ApplyLiveSettings and do not count as waiting for a restart.
    if (IsLiveSettingsSection(key)) continue;
    ++waiting;
    FormatPrintLn(console, "设置%s已改变：重启服务后生效(systemctl restart zarnidcd)", key.c_str());
    LogWarning(0, "<MCommandIO>重新读取设置文件：设置%s已改变，重启服务后生效", key.c_str());
  }
  if (live || waiting > 0) return;
  // If keys did change, they all belong to live sections and are already in force, as on a second
  // reload after a live change.
  if (changed.empty()) {
    FormatPrintLn(console, "设置文件%s与启动时相同", path.c_str());
    LogInfo(0, "<MCommandIO>重新读取设置文件%s：与启动时相同", path.c_str());
  } else {
    FormatPrintLn(console, "设置文件%s与运行中的设置相同", path.c_str());
    LogInfo(0, "<MCommandIO>重新读取设置文件%s：与运行中的设置相同", path.c_str());
  }
}
