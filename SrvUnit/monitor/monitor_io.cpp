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
  // A missing '&' makes `end` the query's size, and `at` then steps one past it, which ends the
  // loop.
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    // In "a=1&since=42" the second pair has eq 5 and gives "42". The first match wins, and the
    // value is returned as sent, without percent-decoding.
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    at = end + 1;
  }
  return "";
}

// Descriptors the process keeps free for the day's files: below this the
// endpoint takes no new connection.
constexpr int64_t kDescriptorReserve = 64;

// Assigns the whole header list, so a route appends its own headers afterwards. no-store keeps
// stale figures out of caches.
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

// Each started listener gets its own set, so a restart begins with a fresh board and the quotes'
// change times are empty until rows change again.
struct MMonitorIO::Routes {
  MQuoteBoard board;
  std::chrono::milliseconds quotesAge{250};

  HttpAnswer Serve(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      HttpAnswer answer = Refuse(405, "only GET and HEAD\n");
      answer.headers.emplace_back("Allow", "GET, HEAD");
      return answer;
    }
    // Without a '?' find gives npos and substr keeps the whole target; "/status?x=1" is served as
    // "/status".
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
      // A missing or malformed `since` becomes 0, which asks for all samples kept; "since=42" asks
      // for 43 onwards.
      const std::size_t query = request.target.find('?');
      const std::string since =
          query == std::string::npos ? "" : QueryValue(request.target.substr(query + 1), "since");
      return Answer(StatusPageJson(*board.QuotesJson(quotesAge), HistoryAfterParameter(since)),
                    "application/json; charset=utf-8");
    }
    if (path == "/") {
      HttpAnswer answer = Answer(StatusPageHtml(), "text/html; charset=utf-8");
      // connect-src 'self' lets the page fetch its refresh from /page; anything it would load
      // beyond inline script and style is blocked until this policy allows it.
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

int32_t MMonitorIO::Start() { return Start(ConfigIO().GetMonitorSettings()); }

int32_t MMonitorIO::StartAt(const std::string& address, int32_t port) {
  MonitorSettings settings = ConfigIO().GetMonitorSettings();
  settings.httpAddress = address;
  settings.httpPort = port;
  return Start(settings);
}

int32_t MMonitorIO::Start(const MonitorSettings& settings) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The old listener is freed before the bind, unlike in Apply, so a failure here leaves nothing
  // serving and port_ at 0.
  StopLocked();
  if (settings.httpPort <= 0) return 0;
  std::string error;
  if (!StartSpare(settings, &error)) {
    LogError(0, "<MMonitorIO>HTTP监控接口无法监听%s:%d[%s]，服务单元不带监控接口运行",
             settings.httpAddress.c_str(), settings.httpPort, error.c_str());
    return -1;
  }
  // Flipped only after success: with active_ 0 the spare was listeners_[1], which now becomes the
  // active one.
  active_ = 1 - active_;
  settings_ = settings;
  port_ = settings.httpPort;
  LogInfo(0, "<MMonitorIO>HTTP监控接口监听%s:%d (/metrics /status /quotes /)，最多%d个连接",
          settings.httpAddress.c_str(), settings.httpPort, settings.maxConnections);
  return 1;
}

// The caller holds mutex_ and flips active_ itself once the start has succeeded.
bool MMonitorIO::StartSpare(const MonitorSettings& settings, std::string* error) {
  auto routes = std::make_shared<Routes>();
  routes->quotesAge = std::chrono::milliseconds(settings.quotesRefreshMs);
  HttpLimits limits;
  limits.maxConnections = settings.maxConnections;
  limits.descriptorReserve = kDescriptorReserve;
  // Checked before the cast to uint16_t, which would turn 70000 into 4464.
  if (settings.httpPort <= 0 || settings.httpPort > 65535) {
    *error = "端口超出范围";
    return false;
  }
  // The handler shares ownership of the routes, which keeps them alive after this function
  // returns.
  return listeners_[1 - active_].Start(
      settings.httpAddress, static_cast<uint16_t>(settings.httpPort), limits,
      [routes](const HttpRequest& request) { return routes->Serve(request); }, error);
}

int32_t MMonitorIO::Apply(const MonitorSettings& next, const std::string& changes) {
  std::lock_guard<std::mutex> hold(mutex_);
  // settings_ counts only while port_ is above 0; after a stop it still holds the former values.
  const bool serving = port_.load() > 0;
  MonitorSettings now = serving ? settings_ : MonitorSettings();
  MonitorSettings wanted = next;
  // Cleared on both sides, so a change of hopLatency alone compares equal and restarts nothing.
  now.hopLatency = wanted.hopLatency = false;  // not the endpoint's
  if (!serving && wanted.httpPort <= 0) return kApplyUnchanged;
  if (serving && wanted == now) return kApplyUnchanged;
  if (wanted.httpPort <= 0) {
    StopLocked();
    LogInfo(0, "<MMonitorIO>按新设置停止HTTP监控接口(%s)", changes.c_str());
    return kApplied;
  }
  std::string error;
  bool started = StartSpare(wanted, &error);
  // A new maxConnections alone, for example, keeps address and port, so the old listener itself
  // can be what blocks the first bind.
  const bool sameSocket =
      serving && now.httpPort == wanted.httpPort && now.httpAddress == wanted.httpAddress;
  bool oldStopped = false;
  if (!started && sameSocket) {
    // The address and port in use cannot be bound twice: free them first.
    listeners_[active_].Stop();
    oldStopped = true;
    started = StartSpare(wanted, &error);
  }
  if (started) {
    if (!oldStopped) listeners_[active_].Stop();
    active_ = 1 - active_;
    settings_ = next;
    port_ = wanted.httpPort;
    LogInfo(0, "<MMonitorIO>按新设置重启HTTP监控接口(%s)：监听%s:%d，最多%d个连接", changes.c_str(),
            wanted.httpAddress.c_str(), wanted.httpPort, wanted.maxConnections);
    return kApplied;
  }
  // The old listener is already closed, so its settings are bound again in the spare slot. On
  // success only active_ moves: the port is the same, so port_ still holds.
  if (oldStopped) {
    std::string again;
    if (!StartSpare(settings_, &again)) {
      port_ = 0;
      LogError(0,
               "<MMonitorIO>HTTP监控接口无法按新设置监听%s:%d[%s]，原设置%s:%d也无法再监听[%s]："
               "服务单元不带监控接口运行",
               wanted.httpAddress.c_str(), wanted.httpPort, error.c_str(),
               settings_.httpAddress.c_str(), settings_.httpPort, again.c_str());
      return kApplyRefused;
    }
    active_ = 1 - active_;
  }
  if (serving) {
    LogError(0, "<MMonitorIO>HTTP监控接口无法按新设置监听%s:%d[%s]：保留原设置，仍监听%s:%d",
             wanted.httpAddress.c_str(), wanted.httpPort, error.c_str(),
             settings_.httpAddress.c_str(), settings_.httpPort);
  } else {
    LogError(0, "<MMonitorIO>HTTP监控接口无法按新设置监听%s:%d[%s]：仍不带监控接口运行",
             wanted.httpAddress.c_str(), wanted.httpPort, error.c_str());
  }
  return kApplyRefused;
}

void MMonitorIO::Stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  StopLocked();
}

// Start and Apply call this with mutex_ held; Stop would lock it a second time. Either slot can be
// the spare next, so active_ stays.
void MMonitorIO::StopLocked() {
  listeners_[0].Stop();
  listeners_[1].Stop();
  port_ = 0;
}
