// Tar archives in the version 7 header layout with GNU long names, written
// entry by entry to a sink so that no archive image has to be held at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kel {

class TarWriter {
 public:
  using Sink = std::function<void(std::string_view)>;

  explicit TarWriter(Sink sink);

  // One entry with mode 0644, owner and group 0 and type flag '0': a header,
  // the data and zero bytes up to the next multiple of 512. A name whose
  // header bytes exceed 100 is preceded by a "././@LongLink" entry holding it
  // whole. `name` is UTF-8; a name ending in "/" stands for a folder.
  void addEntry(std::string_view name, std::string_view data, std::int64_t modificationTime);

  // The end marker: two zero blocks. No record padding follows.
  void finish();

 private:
  Sink sink_;
};

// The bytes that stand for a UTF-8 name in a header: one ISO-8859-1 byte per
// character when every character is at most U+00FF; otherwise (or when the
// name is not UTF-8) the name's own bytes, so that common tar tools restore
// the real name.
std::string tarNameBytes(std::string_view name);

}  // namespace kel
