/*
 * Writes whole lines and a single live status line to the two output descriptors, serialising all
 * writes with one mutex. statusFd_ records where a status line is currently shown. line() erases
 * that status before writing, so a line never lands after partial status text. status() redraws in
 * place: a carriage return, an erase to the end of the line, then text cut to the terminal's
 * width. Whether each stream takes control codes, and whether colour is on, is decided once at
 * construction.
 */
#include "cli/terminal_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kel::cli {
namespace {

// The carriage return moves to column 0, and ESC [ K erases from there to the end of the line.
constexpr std::string_view kEraseLine = "\r\033[K";

std::string_view colourCode(Tone tone) {
  switch (tone) {
    case Tone::good:
      // These are SGR colour codes; toned() closes each one with the reset code.
      return "\033[32m";
    case Tone::bad:
      return "\033[31m";
    case Tone::dim:
      return "\033[2m";
    case Tone::note:
      return "\033[33m";
    case Tone::plain:
      break;
  }
  return "";
}

std::size_t terminalWidth(int fd) {
  winsize size{};
  // Falls back to 80 columns when the descriptor is no terminal or reports width 0.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// At most `columns` characters of UTF-8 text, counting code points.
std::string_view cutToColumns(std::string_view text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "héllo" with
    // columns 3, the fourth character starts at byte 4, giving "hél".
    if ((static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) continue;
    if (seen++ == columns) return text.substr(0, index);
  }
  return text;
}

// A terminal that says what it is, and is not "dumb", takes colour and line
// erasing; an unknown one is not trusted with them.
bool takesControlCodes(int fd) {
  const char* term = std::getenv("TERM");
  return ::isatty(fd) == 1 && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

}  // namespace

Stream streamOfConsoleLine(std::string_view line) {
  // Only these exact prefixes go to standard error; every other line goes to standard output.
  return line.starts_with("[builder][WARN]") || line.starts_with("[builder][ERROR]") ? Stream::err
                                                                                     : Stream::out;
}

TerminalOutput::TerminalOutput(int outFd, int errFd)
    : outFd_(outFd),
      errFd_(errFd),
      outTty_(takesControlCodes(outFd)),
      errTty_(takesControlCodes(errFd)),
      colour_(std::getenv("NO_COLOR") == nullptr || *std::getenv("NO_COLOR") == '\0') {}

bool TerminalOutput::statusShown(Stream stream) const {
  std::lock_guard lock(mutex_);
  return statusFd_ == fdOf(stream);
}

std::string TerminalOutput::toned(std::string_view text, Tone tone, Stream stream) const {
  if (!colour_ || !isTerminal(stream) || tone == Tone::plain) return std::string(text);
  return std::string(colourCode(tone)) + std::string(text) + "\033[0m";
}

void TerminalOutput::line(std::string_view text, Stream stream) {
  std::lock_guard lock(mutex_);
  eraseStatusLocked();
  std::string whole(text);
  whole += '\n';
  writeLocked(fdOf(stream), whole);
}

void TerminalOutput::status(std::string_view text, Stream stream) {
  // On a non-terminal a status is dropped entirely, not written as a line.
  if (!isTerminal(stream)) return;
  const int fd = fdOf(stream);
  // One column short of the width, so the cursor never wraps to a new line.
  const std::size_t width = terminalWidth(fd);
  std::string shown(kEraseLine);
  // An 80-column terminal gets 79 characters; a width of 1 is kept as 1.
  shown += cutToColumns(text, width > 1 ? width - 1 : width);
  std::lock_guard lock(mutex_);
  // A status on the other stream is erased first, so at most one is ever shown. On the same
  // stream, the carriage return and erase in `shown` overwrite it.
  if (statusFd_ >= 0 && statusFd_ != fd) eraseStatusLocked();
  writeLocked(fd, shown);
  statusFd_ = fd;
}

void TerminalOutput::clearStatus() {
  std::lock_guard lock(mutex_);
  eraseStatusLocked();
}

void TerminalOutput::eraseStatusLocked() {
  // With no status shown, nothing is written.
  if (statusFd_ < 0) return;
  writeLocked(statusFd_, kEraseLine);
  statusFd_ = -1;
}

void TerminalOutput::writeLocked(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried with the same bytes.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed pipe: nothing more to say there
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace kel::cli
