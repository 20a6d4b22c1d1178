// The console commands answered from a real store: the words, the answers and
// the results the service manager sees.
#include "SrvUnit/host/command_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/store_fixture.h"

namespace {

// Drives CommandIO over the store that StoreFixture sets up. StartMarket fills that store for the
// day from a simulated script, and Run then sends one command and gathers what ServiceCapture
// recorded, so StartMarket must come before a command that expects market data.
class CommandTest : public StoreFixture {
 protected:
  // Runs one command; returns its result and the text printed to the console.
  int32_t Run(std::vector<std::string> words, std::string* printed) {
    ServiceCapture::Clear();
    std::vector<char*> pointers;
    // The pointers lead into the strings of words, which is taken by value so that it can be
    // written to and outlives the call.
    for (std::string& w : words) pointers.push_back(w.data());
    const int32_t result =
        CommandIO().OnCommand(7, pointers.data(), static_cast<int32_t>(pointers.size()));
    printed->clear();
    for (const std::string& line : ServiceCapture::Lines()) {
      if (line.rfind("print ", 0) == 0) *printed += line.substr(6);
    }
    return result;
  }

  void StartMarket(int categories) {
    std::string script = IndexMarketScript(4);
    if (categories != 3) {
      // The script already holds three categories. For 12, the count becomes 12, the loop adds X3
      // to X11, and the 8 becomes -8, which MarketInformation expects back as the unsigned byte
      // 256 - 8 = 248.
      script.replace(script.find(" 1 4 3 8 "), 9, " 1 4 " + std::to_string(categories) + " -8 ");
      for (int c = 3; c < categories; ++c) script += "category X" + std::to_string(c) + " 2 1\n";
    }
    Settings();
    StartDriver(script);
    ASSERT_EQ(Store().InitDay(), 1);
  }
};

TEST_F(CommandTest, WordsThatDoNotParse) {
  std::string out;
  EXPECT_EQ(Run({"Print", "marketinfo"}, &out), -1);
  EXPECT_EQ(out, "无法解析命令\n");
  EXPECT_EQ(Run({"print"}, &out), -1);
  EXPECT_EQ(out, "无法解析打印命令\n");
  EXPECT_EQ(Run({"print", "other"}, &out), -1);
  EXPECT_EQ(out, "无法解析打印命令\n");
  // Without an instrument code the result is -1 but nothing is printed, unlike the failures above.
  EXPECT_EQ(Run({"print", "mavnow"}, &out), -1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(CommandIO().OnCommand(7, nullptr, 0), -1);
}

TEST_F(CommandTest, MarketInformation) {
  StartMarket(12);
  std::string out;
  ASSERT_EQ(Run({"print", "marketinfo"}, &out), 1);
  EXPECT_NE(out.find("本市场商品总数:[4]\r\n本市场类别的总数:[12]"), std::string::npos) << out;
  EXPECT_NE(out.find("本市场所在时区:[ 248]"), std::string::npos) << out;
  EXPECT_NE(out.find("校验码:[77]"), std::string::npos) << out;
  ASSERT_EQ(Run({"print", "marketinfo", "1", "2"}, &out), 1);  // four words: the summary
  EXPECT_NE(out.find("市场编号:[1]"), std::string::npos) << out;

  ASSERT_EQ(Run({"print", "marketinfo", "1"}, &out), 1);
  EXPECT_EQ(out, "市场类别名称:[IF]    类别属性:[1]    价格的放大倍数:[10]\n");
  // Category numbers count from 0, so with 12 categories the last is 11 and 12 is the first one
  // out of range.
  ASSERT_EQ(Run({"print", "marketinfo", "12"}, &out), kCommandAnsweredFailure);
  EXPECT_EQ(out, "获取股指期货转码机市场类别信息失败[类别数错误]\n");
}

TEST_F(CommandTest, QuoteOfOneInstrument) {
  StartMarket(3);
  // The expected texts below follow from these arguments: bids step down by 2 from 36100 (36098,
  // 36096, 36094) with volumes 5, 6, 7, and the open interest is 1000 + 12.
  DecodedQuote q = MakeQuote(1, 36100, 12);
  ASSERT_EQ(Store().UpdateQuote(q), 1);
  std::string out;
  ASSERT_EQ(Run({"print", "mavnow", "IF2702XY"}, &out), 1);  // cut to its first six characters
  EXPECT_EQ(out.rfind("\n商品类别:[1] 商品代码:[IF2702] 今日收盘价格:[0] 今日结算价格:[0]\r\n", 0),
            0u)
      << out;
  EXPECT_NE(out.find("最新价格:[36100]   成交总量:[12.00]"), std::string::npos) << out;
  EXPECT_NE(out.find("委买价格:[36098]   委买量:[5]\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("买2价:[36096] 买2量:[6]\t买3价:[36094] 买3量:[7]\r\n"), std::string::npos);
  EXPECT_NE(out.find("持仓量:[1012.00]"), std::string::npos) << out;

  ASSERT_EQ(Run({"print", "mavnow", "XX9999"}, &out), kCommandAnsweredFailure);
  EXPECT_EQ(out, "\n获取股指期货[XX9999]信息失败[商品代码错误]\n");
}

}  // namespace
