// The listener on Boost.Beast over asio: one event thread for the accepts and
// every connection's reads and writes, a pool for the answers.
#include "SrvUnit/monitor/http_listener.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <future>
#include <iterator>
#include <list>
#include <optional>
#include <thread>

#include "SrvUnit/service/log.h"
#include "foundation/open_files.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The counters are plain tallies and no other data is published through them, so relaxed order is
// enough.
constexpr auto kRelaxed = std::memory_order_relaxed;
// The wait before accepting again, both when descriptors run short and when an accept fails.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// Limits two warnings, connections at the limit and descriptors running short, each with its own
// time stamp.
constexpr std::chrono::seconds kRefusalLogEvery{60};
// The open descriptors are counted again at most this often; in between each
// accept counts as one descriptor fewer.
constexpr std::chrono::milliseconds kDescriptorCountEvery{10};
// The event thread, which any client can keep busy, yields to the day's
// threads.
constexpr int kNiceSteps = 5;

const char* StatusText(int status) {
  switch (status) {
    case 400:
      return "bad request\n";
    case 413:
      return "request body too large\n";
    case 414:
      return "request line too long\n";
    case 431:
      return "request headers too large\n";
    default:
      return "internal error\n";
  }
}

}  // namespace

// Everything the running listener owns. Start builds it and Stop destroys it, so no state carries
// over between runs except the counters, which are held by reference.
struct MHttpListener::Impl {
  struct Connection;

  explicit Impl(HttpListenerCounters& counters) : counters(counters) {}

  // Declared first so that it is destroyed last: the acceptor, the timer and the connections'
  // streams all depend on it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  // Optional because the number of threads is known only once Start has the limits.
  std::optional<asio::thread_pool> workers;
  HttpLimits limits;
  HttpHandler handler;
  HttpListenerCounters& counters;
  std::thread thread;
  bool stopping = false;                        // event thread only
  Clock::time_point lastRefusalLog{};           // event thread only
  Clock::time_point lastReserveLog{};           // event thread only
  Clock::time_point lastCount{};                // event thread only
  // Negative while the count is unknown; the reserve is not enforced then.
  int64_t freeAtCount = -1;                     // event thread only
  int64_t acceptsSinceCount = 0;                // event thread only
  std::list<std::shared_ptr<Connection>> held;  // event thread only; oldest first

  void AcceptNext();
  void Admit(tcp::socket socket);
  void NoteRefusal(const char* what);
  void CloseAll();
};

// One connection: read the request under the deadline, have it answered on
// the pool, write the answer, close. Lives on the event thread.
struct MHttpListener::Impl::Connection : std::enable_shared_from_this<Connection> {
  // The buffer can hold a header block and a body of the largest allowed sizes and no more; a
  // request that overruns it ends in buffer_overflow, answered with 413.
  Connection(Impl& owner, tcp::socket socket)
      : owner(owner),
        stream(std::move(socket)),
        buffer(owner.limits.maxHeaderBytes + owner.limits.maxBodyBytes) {}

  void Start() {
    // Set once for the whole request, so a client that sends a byte at a time does not gain time
    // by it.
    stream.expires_at(Clock::now() + owner.limits.requestDeadline);
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(owner.limits.maxHeaderBytes));
    parser->body_limit(owner.limits.maxBodyBytes);
    http::async_read(
        stream, buffer, *parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    // Closing a connection to make room or at shutdown makes its pending read complete with an
    // error, which must not be answered.
    if (closed) return;
    if (ec == beast::error::timeout) {
      owner.counters.timedOut.fetch_add(1, kRelaxed);
      return Close();
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == http::error::partial_message) {
      return Close();  // gone before its request was whole: nobody to answer
    }
    // "GET / HTTP/1.1" with endless headers has a finished first line and gets 431; an endless
    // target never reaches its line end and gets 414.
    if (ec == http::error::header_limit) return Refuse(LineEnded() ? 431 : 414);
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return Refuse(413);
    if (ec) return Refuse(400);
    const auto& message = parser->get();
    if (message.target().size() > owner.limits.maxTargetBytes) return Refuse(414);
    // Counts header fields, since many tiny ones can fit within the byte limit.
    if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) >
        owner.limits.maxHeaderLines) {
      return Refuse(431);
    }
    // From here on Admit no longer picks this connection to make room for a new one.
    reading = false;
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.hasBody = !message.body().empty();
    head = message.method() == http::verb::head;
    // Ends the life of the message too, so the method, target, body flag and HEAD flag must have
    // been copied out above.
    parser.reset();
    // The pool thread uses only the handler and its own copy of the request. The answer is posted
    // back because the connection's other state belongs to the event thread.
    asio::post(*owner.workers, [self = shared_from_this(), request = std::move(request)] {
      HttpAnswer answer;
      try {
        // Can run on several pool threads at once when answerThreads is above 1, so the handler
        // must allow concurrent calls.
        answer = self->owner.handler(request);
      } catch (...) {
        LogError(0, "<MHttpListener>HTTP请求[%s]处理发生异常", request.target.c_str());
        answer = HttpAnswer{500, "text/plain; charset=utf-8", StatusText(500), {}};
      }
      asio::post(self->owner.io,
                 [self, answer = std::move(answer)]() mutable { self->Send(std::move(answer)); });
    });
  }

  // Whether the request line ended within what was read: a header block too
  // large, not a request line too long.
  bool LineEnded() const {
    const auto data = buffer.cdata();
    const char* begin = static_cast<const char*>(data.data());
    const std::string_view text(begin, data.size());
    return text.find("\r\n") != std::string_view::npos;
  }

  // Answers from the event thread itself, without the pool or the handler.
  void Refuse(int status) {
    reading = false;
    parser.reset();
    Send(HttpAnswer{status, "text/plain; charset=utf-8", StatusText(status), {}});
  }

  void Send(HttpAnswer answer) {
    // The connection may have been closed by shutdown while the handler was at work.
    if (closed) return;
    if (answer.status >= 100 && answer.status < 600) {
      // Counted by class of status: 200 goes to index 1, 431 to index 3. The range check above
      // keeps the index within 0 to 4.
      owner.counters.answers[answer.status / 100 - 1].fetch_add(1, kRelaxed);
    }
    response.version(11);
    response.result(static_cast<unsigned>(answer.status));
    response.set(http::field::content_type, answer.type);
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    // Set after the handler's own headers so that it wins over them: a connection serves one
    // request.
    response.set(http::field::connection, "close");
    response.body() = std::move(answer.body);
    response.prepare_payload();
    // A HEAD answer carries the headers of the full answer but no body, so the clearing must
    // follow prepare_payload, which sets the length.
    if (head) response.body().clear();  // the length stays the body's
    // A fresh deadline for the write alone; the time the handler took does not count against it.
    stream.expires_after(owner.limits.answerDeadline);
    http::async_write(stream, response,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec == beast::error::timeout) {
                          self->owner.counters.timedOut.fetch_add(1, kRelaxed);
                        }
                        self->Close();
                      });
  }

  // May be called more than once; the flag makes the later calls do nothing, so the open counter
  // goes down once per connection. The caller must hold a shared pointer of its own, because the
  // erase can drop the list's last one.
  void Close() {
    if (closed) return;
    closed = true;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
    owner.counters.open.fetch_sub(1, kRelaxed);
    owner.held.erase(place);  // may drop the last owner: nothing of this after it
  }

  Impl& owner;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  http::response<http::string_body> response;
  // This connection's position in held, which stays valid while others are added or erased. Admit
  // sets it before Start, as Close relies on it.
  std::list<std::shared_ptr<Connection>>::iterator place;
  // True until the request is whole or refused; only such connections can be evicted.
  bool reading = true;
  bool head = false;
  bool closed = false;
};

void MHttpListener::Impl::NoteRefusal(const char* what) {
  const Clock::time_point now = Clock::now();
  // A time stamp still at its default means nothing has been logged yet, so the first refusal is
  // always written.
  if (now - lastRefusalLog < kRefusalLogEvery && lastRefusalLog != Clock::time_point{}) return;
  lastRefusalLog = now;
  LogWarning(
      0, "<MHttpListener>HTTP连接已达上限%d个，%s(累计拒绝%llu个、让位%llu个；一分钟内不再提示)",
      limits.maxConnections, what, static_cast<unsigned long long>(counters.refused.load(kRelaxed)),
      static_cast<unsigned long long>(counters.evicted.load(kRelaxed)));
}

// Keeps one accept or one retry wait pending at a time; each completion calls it again until
// stopping is set.
void MHttpListener::Impl::AcceptNext() {
  if (stopping) return;
  const Clock::time_point at = Clock::now();
  if (at - lastCount >= kDescriptorCountEvery || lastCount == Clock::time_point{}) {
    lastCount = at;
    freeAtCount = FreeDescriptors();
    acceptsSinceCount = 0;
  }
  // An estimate between counts. With 40 free at the count and a reserve of 38, accepts go ahead at
  // 40, 39 and 38, and at 37 the listener waits, leaving new clients in the system's queue.
  const int64_t free = freeAtCount >= 0 ? freeAtCount - acceptsSinceCount : -1;
  if (free >= 0 && free < limits.descriptorReserve) {
    counters.reserveWaits.fetch_add(1, kRelaxed);
    const Clock::time_point now = Clock::now();
    if (now - lastReserveLog >= kRefusalLogEvery || lastReserveLog == Clock::time_point{}) {
      lastReserveLog = now;
      LogWarning(0, "<MHttpListener>进程可用文件描述符仅剩%lld个(保留%lld个)：暂停接受HTTP连接",
                 static_cast<long long>(free), static_cast<long long>(limits.descriptorReserve));
    }
    retry.expires_after(kAcceptRetry);
    retry.async_wait([this](beast::error_code ec) {
      if (!ec) {
        // Forgets the last count, so the retry decides on the real number and not on the estimate.
        lastCount = Clock::time_point{};  // counted afresh
        AcceptNext();
      }
    });
    return;
  }
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a passing network fault: try again shortly,
      // never in a tight loop.
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](beast::error_code wait) {
        if (!wait) AcceptNext();
      });
      return;
    }
    ++acceptsSinceCount;
    Admit(std::move(socket));
    AcceptNext();
  });
}

// Makes room when the limit is reached. With a limit of 3 and A being answered while B and C are
// still sending, a new D passes over A, closes B and leaves A, C, D. If all three were being
// answered, D would be refused.
void MHttpListener::Impl::Admit(tcp::socket socket) {
  if (held.size() >= static_cast<std::size_t>(limits.maxConnections)) {
    auto oldest = held.begin();
    while (oldest != held.end() && !(*oldest)->reading) ++oldest;
    if (oldest == held.end()) {
      counters.refused.fetch_add(1, kRelaxed);
      beast::error_code ignored;
      socket.close(ignored);
      NoteRefusal("新连接被拒绝");
      return;
    }
    counters.evicted.fetch_add(1, kRelaxed);
    NoteRefusal("最早的未完成请求让位给新连接");
    std::shared_ptr<Connection> keep = *oldest;  // Close drops the list's reference
    keep->Close();
  }
  // Refused connections do not get this far, so they are not in accepted; one evicted later stays
  // counted.
  counters.accepted.fetch_add(1, kRelaxed);
  counters.open.fetch_add(1, kRelaxed);
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  held.push_back(connection);
  connection->place = std::prev(held.end());
  connection->Start();
}

// Runs on the event thread. The flag is set first so that accept and retry handlers already queued
// do not start another accept.
void MHttpListener::Impl::CloseAll() {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
  // Close erases the entry from held, so the loop takes the front each time and does not iterate.
  while (!held.empty()) {
    std::shared_ptr<Connection> keep = held.front();
    keep->Close();
  }
}

MHttpListener::MHttpListener() = default;

MHttpListener::MHttpListener(HttpListenerCounters* shared) : counters_(shared) {}

MHttpListener::~MHttpListener() { Stop(); }

// Binds and listens on the caller's thread, so an address that does not parse or a port in use is
// reported at once through error. A listener already running is stopped first, and stays stopped
// if this start fails.
bool MHttpListener::Start(const std::string& address, uint16_t port, const HttpLimits& limits,
                          HttpHandler handler, std::string* error) {
  Stop();
  auto impl = std::make_unique<Impl>(*counters_);
  impl->limits = limits;
  impl->handler = std::move(handler);
  beast::error_code ec;
  const auto ip = asio::ip::make_address_v4(address, ec);
  const tcp::endpoint endpoint(ip, port);
  // Each step runs only if those before it succeeded, so ec keeps the first failure.
  if (!ec) impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error != nullptr) *error = ec.message();
    return false;
  }
  // Asked of the socket, because port 0 lets the system choose one.
  port_ = impl->acceptor.local_endpoint().port();
  impl->workers.emplace(static_cast<std::size_t>(std::max(1, limits.answerThreads)));
  impl_ = std::move(impl);
  // Called before the thread exists, so the members reserved for the event thread are still
  // touched by one thread at a time.
  impl_->AcceptNext();
  impl_->thread = std::thread([i = impl_.get()] {
    LowerThreadPriority(kNiceSteps);
    i->io.run();
  });
  return true;
}

// Must not be called from the event thread or from a handler: it waits for both the event loop and
// the pool and would wait for itself.
void MHttpListener::Stop() {
  if (impl_ == nullptr) return;
  std::promise<void> closed;
  asio::post(impl_->io, [this, &closed] {
    impl_->CloseAll();
    closed.set_value();
  });
  // The posted handler refers to the local promise, so this wait also keeps the promise alive
  // until it has been used.
  closed.get_future().wait();
  // Answers being made finish first; what they post back finds its
  // connection closed.
  impl_->workers->join();
  // Comes after the pool has been joined, so no worker can still post to the loop or use the
  // connection's owner when impl_ is destroyed below.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
  port_ = 0;
}
