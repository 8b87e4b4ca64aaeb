// What a command writes to a terminal: whole lines on standard output or
// standard error, and one live status line that the next line (or the end of
// the work) erases. Safe to use from several threads. Where a stream is not
// a terminal, or one whose TERM is unset or "dumb", there is no status and no
// colour: plain lines only. NO_COLOR, set and not empty, turns colour off.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kel::cli {

enum class Stream { out, err };
enum class Tone { plain, good, bad, dim, note };

// Where a builder console line belongs: its warnings and errors
// ("[builder][WARN] ...", "[builder][ERROR] ...") on standard error, the
// others on standard output.
Stream streamOfConsoleLine(std::string_view line);

class TerminalOutput {
 public:
  // Decides from the descriptors themselves, TERM and NO_COLOR what they are.
  TerminalOutput(int outFd = 1, int errFd = 2);

  bool statusShown(Stream stream) const;
  // A terminal that takes a live status line (and colour, unless NO_COLOR).
  bool isTerminal(Stream stream) const { return stream == Stream::out ? outTty_ : errTty_; }
  // `text` in `tone` where colour is on, else as it is.
  std::string toned(std::string_view text, Tone tone, Stream stream) const;

  void line(std::string_view text, Stream stream = Stream::out);
  // Shown on `stream` only when it is a terminal; cut to the terminal's width.
  void status(std::string_view text, Stream stream = Stream::out);
  void clearStatus();

 private:
  void eraseStatusLocked();
  void writeLocked(int fd, std::string_view bytes);
  int fdOf(Stream stream) const { return stream == Stream::out ? outFd_ : errFd_; }

  int outFd_;
  int errFd_;
  bool outTty_;
  bool errTty_;
  bool colour_;
  mutable std::mutex mutex_;
  int statusFd_ = -1;  // where a status is shown, -1: none
};

}  // namespace kel::cli
