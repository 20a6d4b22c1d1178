// zarnictl: sends one console command to a running ZarniDCD and prints the
// answer. Usage: zarnictl [--socket PATH] WORDS…
//
// "status" shows the service manager's registration and state, followed by the
// transcoder unit's counters (its "print status" answer, left out when the
// unit does not answer it); "status --json" gives only the unit's counters as
// one JSON object ("print status json").
//
// The socket is PATH, else $ZARNI_CONSOLE, else zarnidcd.sock beside this
// executable (where zarnidcd sits in an installation) when it is there, else
// /run/zarnidcd/zarnidcd.sock (the systemd unit's) when that is there.
// Output of the command goes to standard output, the service manager's own
// messages to standard error. Exit status: 0 handled, 1 the unit answered with a
// failure (result 0: an unknown code, a category the market does not have), not
// handled or refused, 2 usage error, 3 the console cannot be reached or answered badly.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "servicemgr/console_protocol.h"
#include "servicemgr/log_sink.h"
#include "servicemgr/program_path.h"
#include "zarni_build/package_version.h"

namespace {

using zarni::svc::FrameDecoder;

constexpr int kExitHandled = 0;
constexpr int kExitNotHandled = 1;
constexpr int kExitFailed = 1;  // the answer reports a failure
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;
// Longest silence of the service before zarnictl gives up.
constexpr int kAnswerTimeoutMs = 60000;

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: zarnictl [--socket PATH] WORDS...\n"
               "Sends one console command to the running ZarniDCD and prints its answer.\n"
               "\n"
               "  status            the registered units, their state and status reports,\n"
               "                    then the transcoder's counters\n"
               "  status --json     the transcoder's counters as one JSON object\n"
               "  stop              asks the service to exit\n"
               "  reload            reopens the log file, applies ZARNI_LOG_LEVEL and\n"
               "                    ZARNI_LOG_DETAIL of this environment and has the unit\n"
               "                    read its settings file again (systemctl reload)\n"
               "  @NAME WORDS...    the command WORDS for the unit registered as NAME\n"
               "  WORDS...          any other command goes to the transcoder unit,\n"
               "                    e.g. \"print marketinfo\" or \"print mavnow CODE\"\n"
               "\n"
               "  --socket PATH     the console socket (default: $ZARNI_CONSOLE, else\n"
               "                    zarnidcd.sock in the directory of zarnictl, else\n"
               "                    /run/zarnidcd/zarnidcd.sock of the systemd unit)\n"
               "  --help            this text\n"
               "  --version         the version\n"
               "\n"
               "Exit status: 0 handled; 1 the unit answered with a failure (e.g. an\n"
               "unknown code for print mavnow), or the command was not handled or\n"
               "was refused; 2 usage error; 3 the console cannot be reached.\n");
}

int Unreachable(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "zarnictl: cannot reach the ZarniDCD console at %s: %s\n", path.c_str(),
               reason.c_str());
  return kExitUnreachable;
}

bool SendAll(int fd, const std::string& data) {
  size_t offset = 0;
  while (offset < data.size()) {
    ssize_t sent = ::send(fd, data.data() + offset, data.size() - offset, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    offset += static_cast<size_t>(sent);
  }
  return true;
}

// Sends request and streams the answer to standard output, or into *captured
// when it is given (the service manager's messages then too are kept back).
int Run(const std::string& path, const std::string& request, std::string* captured = nullptr) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return Unreachable(path, "the path is empty or longer than 107 bytes");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Unreachable(path, std::strerror(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    return Unreachable(path, std::strerror(error));
  }
  // A failed send still leaves the service's answer (a refusal) to be read.
  if (SendAll(fd, request)) ::shutdown(fd, SHUT_WR);

  FrameDecoder decoder;
  FrameDecoder::Frame frame;
  char chunk[65536];
  while (true) {
    FrameDecoder::Status status = decoder.Next(&frame);
    if (status == FrameDecoder::Status::kBad) {
      ::close(fd);
      return Unreachable(path, "the answer is not in the console's format");
    }
    if (status == FrameDecoder::Status::kFrame) {
      if (frame.type == zarni::svc::kFrameOutput) {
        if (captured != nullptr) {
          *captured += frame.payload;
        } else {
          std::fwrite(frame.payload.data(), 1, frame.payload.size(), stdout);
          std::fflush(stdout);
        }
      } else if (frame.type == zarni::svc::kFrameError) {
        if (captured != nullptr) continue;
        std::fprintf(stderr, "zarnictl: %s", frame.payload.c_str());
        if (frame.payload.empty() || frame.payload.back() != '\n') std::fputc('\n', stderr);
      } else {
        ::close(fd);
        int32_t result = zarni::svc::DecodeResult(frame.payload);
        if (result > 0) return kExitHandled;
        if (result == zarni::svc::kResultAnsweredFailure) return kExitFailed;
        if (captured != nullptr) return kExitNotHandled;
        if (result == zarni::svc::kResultNotHandled) {
          std::fprintf(stderr, "zarnictl: command not handled\n");
        }
        return kExitNotHandled;
      }
      continue;
    }
    pollfd wait{fd, POLLIN, 0};
    int ready = ::poll(&wait, 1, kAnswerTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ::close(fd);
      return Unreachable(path,
                         "no answer within " + std::to_string(kAnswerTimeoutMs / 1000) + " s");
    }
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      int error = got < 0 ? errno : 0;
      ::close(fd);
      return Unreachable(path, error != 0 ? std::string(std::strerror(error))
                                          : "the connection closed before the result");
    }
    decoder.Feed(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (PrintVersionOption(argc, argv, "zarnictl")) return 0;
  std::string path;
  bool havePath = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (words.empty() && (arg == "--help" || arg == "-h")) {
      Usage(stdout);
      return kExitHandled;
    }
    if (words.empty() && arg == "--socket") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zarnictl: --socket needs a path\n");
        return kExitUsage;
      }
      path = argv[++i];
      havePath = true;
      continue;
    }
    if (words.empty() && arg.rfind("--socket=", 0) == 0) {
      path = arg.substr(9);
      havePath = true;
      continue;
    }
    if (words.empty() && arg == "--") continue;
    if (words.empty() && arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      std::fprintf(stderr, "zarnictl: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return kExitUsage;
    }
    if (arg.find_first_of("\r\n") != std::string::npos) {
      std::fprintf(stderr, "zarnictl: a word may not hold a line break\n");
      return kExitUsage;
    }
    words.push_back(arg);
  }
  if (words.empty()) {
    Usage(stderr);
    return kExitUsage;
  }
  if (!havePath) path = zarni::svc::ClientConsolePath();
  if (words[0] == "status" && words.size() == 2 && words[1] == "--json") {
    return Run(path, "print status json\n");
  }
  if (words.size() == 1 && words[0] == "status") {
    const int manager = Run(path, "status\n");
    if (manager != kExitHandled) return manager;
    std::string counters;
    if (Run(path, "print status\n", &counters) == kExitHandled && !counters.empty()) {
      std::fputs("counters of the transcoder unit:\n", stdout);
      std::fwrite(counters.data(), 1, counters.size(), stdout);
    }
    return kExitHandled;
  }
  // reload hands over the log filter of this environment: under systemd
  // (ExecReload) the unit file's Environment= as it is now.
  if (words.size() == 1 && words[0] == "reload") {
    for (const char* name : {"ZARNI_LOG_LEVEL", "ZARNI_LOG_DETAIL"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0' && std::strpbrk(value, " \t\r\n") == nullptr) {
        words.push_back(std::string(name) + "=" + value);
      }
    }
  }
  std::string request;
  for (const std::string& word : words) {
    if (!request.empty()) request += ' ';
    request += word;
  }
  request += '\n';
  return Run(path, request);
}
