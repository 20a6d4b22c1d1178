// The HTTP endpoint on cpp-httplib: routes, answers, start and stop.
#include "SrvUnit/monitor/monitor_io.h"

#include <httplib.h>

#include <atomic>
#include <chrono>

#include "SrvUnit/config/config_io.h"
#include "SrvUnit/monitor/quote_board.h"
#include "SrvUnit/monitor/status_page.h"
#include "SrvUnit/monitor/unit_status.h"
#include "SrvUnit/service/log.h"

namespace {

constexpr int kWorkerThreads = 2;
constexpr time_t kTimeoutSeconds = 5;
constexpr size_t kMaxRequestBody = 4096;

void Answer(httplib::Response& response, const std::string& body, const char* type) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_content(body, type);
}

void Refuse(httplib::Response& response, int status, const char* text) {
  response.status = status;
  Answer(response, text, "text/plain; charset=utf-8");
}

}  // namespace

struct MMonitorIO::Server {
  httplib::Server http;
  MQuoteBoard board;
  std::atomic<bool> done{false};  // the listening thread has returned

  Server() {
    http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    http.set_read_timeout(kTimeoutSeconds, 0);
    http.set_write_timeout(kTimeoutSeconds, 0);
    http.set_payload_max_length(kMaxRequestBody);
    // One request per connection: a browser's idle keep-alive connections
    // would otherwise hold both workers and keep a scrape waiting.
    http.set_keep_alive_max_count(1);
    http.Get("/metrics", [](const httplib::Request&, httplib::Response& response) {
      Answer(response, FormatMetrics(CollectUnitStatus()),
             "text/plain; version=0.0.4; charset=utf-8");
    });
    http.Get("/status", [](const httplib::Request&, httplib::Response& response) {
      Answer(response, FormatStatusJson(CollectUnitStatus()), "application/json; charset=utf-8");
    });
    http.Get("/quotes", [this](const httplib::Request&, httplib::Response& response) {
      Answer(response, board.QuotesJson(), "application/json; charset=utf-8");
    });
    http.Get("/page", [this](const httplib::Request& request, httplib::Response& response) {
      const uint64_t after = HistoryAfterParameter(request.get_param_value("since"));
      Answer(response, StatusPageJson(board.QuotesJson(), after),
             "application/json; charset=utf-8");
    });
    http.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Security-Policy",
                          "default-src 'none'; script-src 'unsafe-inline'; "
                          "style-src 'unsafe-inline'; connect-src 'self'");
      Answer(response, StatusPageHtml(), "text/html; charset=utf-8");
    });
    const auto notAllowed = [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Allow", "GET, HEAD");
      Refuse(response, 405, "only GET and HEAD\n");
    };
    http.Post(".*", notAllowed);
    http.Put(".*", notAllowed);
    http.Patch(".*", notAllowed);
    http.Delete(".*", notAllowed);
    http.Options(".*", notAllowed);
    // What no route answered, or the server refused while reading: a short text.
    http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
      if (response.status == 404) Refuse(response, 404, "not found\n");
    });
    http.set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
          LogError(0, "<MMonitorIO>HTTP请求[%s]处理发生异常", request.path.c_str());
          Refuse(response, 500, "internal error\n");
        });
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
  auto server = std::make_unique<Server>();
  if (!server->http.bind_to_port(address, port)) {
    LogError(0, "<MMonitorIO>HTTP监控接口无法监听%s:%d，服务单元不带监控接口运行", address.c_str(),
             port);
    return -1;
  }
  server_ = std::move(server);
  port_ = port;
  thread_ = std::thread([s = server_.get()] {
    s->http.listen_after_bind();
    s->done.store(true);
  });
  LogInfo(0, "<MMonitorIO>HTTP监控接口监听%s:%d (/metrics /status /quotes /)", address.c_str(),
          port);
  return 1;
}

void MMonitorIO::Stop() {
  if (server_ == nullptr) return;
  // The server can only be stopped once it listens: the thread may not have
  // got that far yet.
  while (!server_->done.load() && !server_->http.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->http.stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  port_ = 0;
}
