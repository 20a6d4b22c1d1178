// The HTTP endpoint of the real process: /metrics read by the Prometheus
// client's own text parser, /status and /quotes as JSON, bad requests answered
// with 4xx while the unit goes on.
#include <signal.h>

#include "tests/whole_process/monitor/monitor_fixture.h"

namespace {

// Parses /metrics with prometheus_client and prints, per family, "TYPE name
// type help-present" and, per sample, "name{label=value,...} value".
constexpr char kParseMetrics[] = R"(import sys, urllib.request
from prometheus_client.parser import text_string_to_metric_families
text = urllib.request.urlopen(sys.stdin.read().strip(), timeout=10).read().decode()
for family in text_string_to_metric_families(text):
    print('TYPE', family.name, family.type, 'help' if family.documentation else 'nohelp')
    for sample in family.samples:
        labels = ','.join(k + '=' + v for k, v in sorted(sample.labels.items()))
        print(sample.name + '{' + labels + '}', repr(float(sample.value)))
)";

// Sends each request as raw bytes and prints the status code of each answer.
constexpr char kBadRequests[] = R"(import socket, sys
port = int(sys.stdin.read().strip())
requests = [b'POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n',
            b'DELETE /status HTTP/1.1\r\nHost: x\r\n\r\n',
            b'GET /nothing-here HTTP/1.1\r\nHost: x\r\n\r\n',
            b'GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n',
            b'THIS IS NOT HTTP\r\n\r\n',
            b'GET /' + b'a' * 9000 + b' HTTP/1.1\r\nHost: x\r\n\r\n']
for request in requests:
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    s.sendall(request)
    answer = b''
    while b'\r\n' not in answer:
        chunk = s.recv(4096)
        if not chunk: break
        answer += chunk
    s.close()
    line = answer.split(b'\r\n')[0].decode()
    print(line.split(' ')[1] if line.startswith('HTTP/') else 'none:' + line)
)";

TEST_F(MonitorProcessTest, MetricsParseAsPrometheusTextAndBadRequestsGet4xx) {
  if (!HavePrometheusParser()) {
    GTEST_SKIP() << "python3-prometheus-client is not installed for /usr/bin/python3";
  }
  Install(IndexMarketScript(4) + "waitfor " + Release() + "\n" + "push 19 " +
              QuotePayloadHex({MakeQuote(1, 36010, 3), MakeQuote(2, 36020, 4)}) + "\npush 19 " +
              QuotePayloadHex({MakeQuote(2, 36030, 2), MakeQuote(7, 36040, 5)}) + "\n",
          HttpSettings());
  StartTrading();
  ASSERT_TRUE(
      unit_.WaitForLog("<MMonitorIO>HTTP监控接口监听127.0.0.1:" + std::to_string(httpPort_)))
      << unit_.Stderr();
  WriteFile(Release(), "");
  // A frame counts as taken before it is applied: the wait is for the last
  // quote of the last frame (row 7, no row), not for the dequeue.
  ASSERT_TRUE(UnitProcess::WaitFor(
      [&] {
        auto s = FlattenJson(unit_.Root(), Get("/status"));
        return s["queue.frames_taken"] == "2" && s["store.quotes.refused.unknown_row"] == "1";
      },
      20000))
      << unit_.Stderr();

  std::string parsed;
  ASSERT_EQ(RunPython(unit_.Root(), kParseMetrics, Url("/metrics"), &parsed), 0) << parsed;
  std::map<std::string, std::string> samples;
  std::istringstream lines(parsed);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t space = line.rfind(' ');
    if (line.rfind("TYPE ", 0) == 0) {
      EXPECT_NE(line.find(" help"), std::string::npos) << "no HELP: " << line;
      EXPECT_EQ(line.find(" zarnidcd_"), 4u) << line;
      continue;
    }
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  EXPECT_EQ(samples["zarnidcd_quotes_applied_total{}"], "2.0") << parsed;
  EXPECT_EQ(samples["zarnidcd_quotes_refused_total{reason=volume_backwards}"], "1.0");
  EXPECT_EQ(samples["zarnidcd_quotes_refused_total{reason=unknown_row}"], "1.0");
  EXPECT_EQ(samples["zarnidcd_frames_queued_total{driver=0}"], "2.0");
  EXPECT_EQ(samples["zarnidcd_frames_dropped_total{driver=0}"], "0.0");
  EXPECT_EQ(samples["zarnidcd_ticks_appended_total{}"], "2.0");
  EXPECT_EQ(samples["zarnidcd_market_day_state{state=quote}"], "1.0");
  EXPECT_EQ(samples["zarnidcd_market_day_state{state=init}"], "0.0");
  EXPECT_EQ(samples["zarnidcd_queue_capacity_bytes{}"], "10240000.0");
  EXPECT_EQ(samples["zarnidcd_datagrams_failed_total{destination=127.0.0.1}"], "0.0");
  EXPECT_NE(samples.count("zarnidcd_datagrams_sent_total{destination=127.0.0.1}"), 0u);
  EXPECT_EQ(samples["zarnidcd_tl_enabled{}"], "0.0");

  // The quote list: the rows of the table, the names in UTF-8.
  auto quotes = FlattenJson(unit_.Root(), Get("/quotes"));
  EXPECT_EQ(quotes["initialised"], "true");
  EXPECT_EQ(quotes["quotes.1.code"], "IF2702");
  EXPECT_EQ(quotes["quotes.1.name"], "IF1");
  EXPECT_EQ(quotes["quotes.1.last"], "36010");
  EXPECT_EQ(quotes["quotes.1.change"], "30");
  EXPECT_EQ(quotes["quotes.1.volume"], "3");
  EXPECT_EQ(quotes.count("quotes.4.code"), 0u);

  std::string codes;
  ASSERT_EQ(RunPython(unit_.Root(), kBadRequests, std::to_string(httpPort_), &codes), 0) << codes;
  EXPECT_EQ(codes, "405\n405\n404\n404\n400\n414\n") << codes;
  // The unit goes on as before.
  auto after = FlattenJson(unit_.Root(), Get("/status"));
  EXPECT_EQ(after["store.quotes.applied"], "2");
  EXPECT_NE(Get("/").find("<table id=\"quotes\">"), std::string::npos);

  unit_.Signal(SIGTERM);
  EXPECT_EQ(unit_.WaitExit(), 0) << unit_.Stderr();
}

}  // namespace
