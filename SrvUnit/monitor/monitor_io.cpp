// The HTTP endpoint: its routes and answers, served by MHttpListener.
#include "SrvUnit/monitor/monitor_io.h"

#include <chrono>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/monitor/quote_board.h"
#include "SrvUnit/monitor/status_page.h"
#include "SrvUnit/monitor/unit_status.h"
#include "SrvUnit/service/log.h"

namespace {

// The value of `name` in a query string (a=1&b=2), or "" when it has none.
std::string QueryValue(const std::string& query, const std::string& name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    at = end + 1;
  }
  return "";
}

// Descriptors the process keeps free for the day's files: below this the
// endpoint takes no new connection.
constexpr int64_t kDescriptorReserve = 64;

HttpAnswer Answer(std::string body, const char* type) {
  HttpAnswer answer;
  answer.type = type;
  answer.body = std::move(body);
  answer.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  return answer;
}

HttpAnswer Refuse(int status, const char* text) {
  HttpAnswer answer = Answer(text, "text/plain; charset=utf-8");
  answer.status = status;
  return answer;
}

}  // namespace

struct MMonitorIO::Routes {
  MQuoteBoard board;
  std::chrono::milliseconds quotesAge{250};

  HttpAnswer Serve(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      HttpAnswer answer = Refuse(405, "only GET and HEAD\n");
      answer.headers.emplace_back("Allow", "GET, HEAD");
      return answer;
    }
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/metrics") {
      return Answer(FormatMetrics(CollectUnitStatus()), "text/plain; version=0.0.4; charset=utf-8");
    }
    if (path == "/status") {
      return Answer(FormatStatusJson(CollectUnitStatus()), "application/json; charset=utf-8");
    }
    if (path == "/quotes")
      return Answer(*board.QuotesJson(quotesAge), "application/json; charset=utf-8");
    if (path == "/page") {
      const std::size_t query = request.target.find('?');
      const std::string since =
          query == std::string::npos ? "" : QueryValue(request.target.substr(query + 1), "since");
      return Answer(StatusPageJson(*board.QuotesJson(quotesAge), HistoryAfterParameter(since)),
                    "application/json; charset=utf-8");
    }
    if (path == "/") {
      HttpAnswer answer = Answer(StatusPageHtml(), "text/html; charset=utf-8");
      answer.headers.emplace_back("Content-Security-Policy",
                                  "default-src 'none'; script-src 'unsafe-inline'; "
                                  "style-src 'unsafe-inline'; connect-src 'self'");
      return answer;
    }
    return Refuse(404, "not found\n");
  }
};

MMonitorIO& TheMonitorIO() {
  static MMonitorIO* instance = new MMonitorIO();  // lives until the process ends
  return *instance;
}

MMonitorIO::MMonitorIO() = default;

MMonitorIO::~MMonitorIO() { Stop(); }

int32_t MMonitorIO::Start() {
  const MConfigIO& config = ConfigIO();
  if (config.GetHttpPort() <= 0) return 0;
  return StartAt(config.GetHttpAddress(), config.GetHttpPort());
}

int32_t MMonitorIO::StartAt(const std::string& address, int32_t port) {
  Stop();
  const MConfigIO& config = ConfigIO();
  auto routes = std::make_shared<Routes>();
  routes->quotesAge = std::chrono::milliseconds(config.GetQuotesRefreshMs());
  HttpLimits limits;
  limits.maxConnections = config.GetHttpMaxConnections();
  limits.descriptorReserve = kDescriptorReserve;
  std::string error;
  if (port <= 0 || port > 65535 ||
      !listener_.Start(
          address, static_cast<uint16_t>(port), limits,
          [routes](const HttpRequest& request) { return routes->Serve(request); }, &error)) {
    LogError(0, "<MMonitorIO>HTTP监控接口无法监听%s:%d[%s]，服务单元不带监控接口运行",
             address.c_str(), port, error.c_str());
    return -1;
  }
  routes_ = std::move(routes);
  port_ = port;
  LogInfo(0, "<MMonitorIO>HTTP监控接口监听%s:%d (/metrics /status /quotes /)，最多%d个连接",
          address.c_str(), port, limits.maxConnections);
  return 1;
}

void MMonitorIO::Stop() {
  listener_.Stop();
  routes_.reset();
  port_ = 0;
}
