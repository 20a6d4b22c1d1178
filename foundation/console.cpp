// Key polling on the controlling terminal.
//
// Begin puts standard input into non-canonical mode without echo, with reads
// that return at once (VMIN 0, VTIME 0); signals stay on, so Ctrl-C still
// reaches the process. A key that the terminal sends as an escape sequence
// (arrows, function keys: ESC '[' … or ESC 'O' x) is read whole and reported
// as one key that is not ESC, so only the ESC key itself reads as 27.
#include "foundation/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kEscape = 27;
// An escape sequence is reported as this base plus its final byte.
constexpr int kSequenceKey = 0x100;

// The next byte already waiting on fd, or -1.
int ReadWaitingByte(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) return -1;
  unsigned char byte = 0;
  if (read(fd, &byte, 1) != 1) return -1;
  return byte;
}

}  // namespace

struct MConsoleKeys::Impl {
  bool active = false;
  termios saved{};
  int pending = -1;  // a byte read after ESC that belongs to the next key
};

bool MConsoleKeys::CanReadKeys() {
  if (isatty(STDIN_FILENO) != 1) return false;
  // A background process that changed the modes of its controlling terminal
  // would be stopped (SIGTTOU). A terminal that is not the controlling one
  // has no foreground to be in (tcgetpgrp fails).
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

bool MConsoleKeys::TerminalInterruptReaches() {
  const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;  // no controlling terminal
  const bool foreground = tcgetpgrp(fd) == getpgrp();
  close(fd);
  return foreground;
}

MConsoleKeys::MConsoleKeys() : impl_(std::make_unique<Impl>()) {}

MConsoleKeys::~MConsoleKeys() { End(); }

void MConsoleKeys::Begin() {
  if (impl_->active || !CanReadKeys()) return;
  if (tcgetattr(STDIN_FILENO, &impl_->saved) != 0) return;
  termios raw = impl_->saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  impl_->active = true;
  impl_->pending = -1;
}

void MConsoleKeys::End() {
  if (!impl_->active) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &impl_->saved);
  impl_->active = false;
}

int MConsoleKeys::PollKey() {
  if (!impl_->active) return -1;
  int key = impl_->pending;
  impl_->pending = -1;
  if (key < 0) key = ReadWaitingByte(STDIN_FILENO);
  if (key != kEscape) return key;
  // A sequence arrives in one piece; ESC followed by anything else is the ESC
  // key, and the byte after it is kept for the next poll.
  const int next = ReadWaitingByte(STDIN_FILENO);
  if (next == 'O') {
    const int final = ReadWaitingByte(STDIN_FILENO);
    return kSequenceKey + (final < 0 ? next : final);
  }
  if (next == '[') {
    int last = next;
    // Parameter and intermediate bytes, then one final byte 0x40 … 0x7E.
    for (int byte = ReadWaitingByte(STDIN_FILENO); byte >= 0;
         byte = ReadWaitingByte(STDIN_FILENO)) {
      last = byte;
      if (byte >= 0x40 && byte <= 0x7E) break;
    }
    return kSequenceKey + last;
  }
  impl_->pending = next;
  return kEscape;
}
