/*
 * Writes tar entries through a caller-supplied sink: a 512-byte header per entry, then the data,
 * then zero padding to a block multiple. Names become Latin-1 bytes when every non-ASCII character
 * fits, and a name over 100 bytes is preceded by a ././@LongLink entry of type L whose data is the
 * full name. finish sends the two zero blocks that end an archive.
 */
#include "tar_writer.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace kel {
namespace {

constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kNameFieldSize = 100;
using HeaderBlock = std::array<unsigned char, kBlockSize>;

void putText(HeaderBlock& header, std::size_t offset, std::size_t fieldSize,
             std::string_view text) {
  // Cut to the field; a text that fills it has no terminating NUL.
  const std::size_t count = std::min(text.size(), fieldSize);
  for (std::size_t i = 0; i < count; ++i) header[offset + i] = static_cast<unsigned char>(text[i]);
}

// fieldSize - 1 octal digits, left-padded with '0'; the NUL after them is
// already in the zeroed header.
void putOctal(HeaderBlock& header, std::size_t offset, std::size_t fieldSize, std::uint64_t value,
              const char* what) {
  std::uint64_t rest = value;
  // Digits are filled from the last position backwards, so for an 8-byte field 0644 becomes
  // "0000644"; bits still left in rest mean more than fieldSize - 1 digits were needed.
  for (std::size_t i = fieldSize - 1; i-- > 0;) {
    header[offset + i] = static_cast<unsigned char>('0' + (rest & 7));
    rest >>= 3;
  }
  if (rest != 0)
    throw std::runtime_error(std::string("tar: ") + what + " " + std::to_string(value) +
                             " does not fit in its header field");
}

HeaderBlock makeHeader(std::string_view nameBytes, std::uint64_t mode, std::uint64_t size,
                       std::uint64_t modificationTime, char typeFlag) {
  HeaderBlock header{};
  putText(header, 0, kNameFieldSize, nameBytes);
  putOctal(header, 100, 8, mode, "mode");
  putOctal(header, 108, 8, 0, "owner id");
  putOctal(header, 116, 8, 0, "group id");
  putOctal(header, 124, 12, size, "size");
  putOctal(header, 136, 12, modificationTime, "modification time");
  header[156] = static_cast<unsigned char>(typeFlag);

  // The checksum is summed while its own field holds spaces, then written as
  // six digits, NUL and a space.
  for (std::size_t i = 148; i < 156; ++i) header[i] = ' ';
  // The sum of 512 unsigned bytes stays at most 512 * 255 = 130560, which fits the six octal
  // digits written below (up to 777777).
  std::uint64_t sum = 0;
  for (unsigned char byte : header) sum += byte;
  for (std::size_t i = 148; i < 156; ++i) header[i] = 0;
  putOctal(header, 148, 7, sum, "checksum");
  header[155] = ' ';
  return header;
}

std::string_view viewOf(const HeaderBlock& block) {
  return {reinterpret_cast<const char*>(block.data()), block.size()};
}

std::string_view zeroPadding(std::size_t dataSize) {
  static const std::array<char, kBlockSize> zeros{};
  // The outer modulo turns a size already on a block boundary, including 0, into no padding rather
  // than a full zero block.
  return {zeros.data(), (kBlockSize - dataSize % kBlockSize) % kBlockSize};
}

}  // namespace

std::string tarNameBytes(std::string_view name) {
  std::string latin1;
  latin1.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      latin1.push_back(static_cast<char>(byte));
      continue;
    }
    // U+0080..U+00FF are exactly the two-byte sequences C2 xx and C3 xx.
    const bool latin1Pair = (byte == 0xC2 || byte == 0xC3) && i + 1 < name.size() &&
                            (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80;
    // Any other non-ASCII sequence leaves the whole name as its UTF-8 bytes.
    if (!latin1Pair) return std::string(name);
    // Example: C3 A9 gives ((0xC3 & 3) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
    latin1.push_back(static_cast<char>(((byte & 0x03) << 6) | (name[i + 1] & 0x3F)));
    ++i;
  }
  return latin1;
}

TarWriter::TarWriter(Sink sink) : sink_(std::move(sink)) {}

void TarWriter::addEntry(std::string_view name, std::string_view data,
                         std::int64_t modificationTime) {
  if (modificationTime < 0) modificationTime = 0;  // a clock before 1970 cannot be written in octal
  const std::string nameBytes = tarNameBytes(name);
  // The long-name entry's size field holds the name length and its data the full name; the regular
  // header after it still gets only the first 100 bytes.
  if (nameBytes.size() > kNameFieldSize) {
    const HeaderBlock longName = makeHeader("././@LongLink", 0, nameBytes.size(), 0, 'L');
    sink_(viewOf(longName));
    sink_(nameBytes);
    sink_(zeroPadding(nameBytes.size()));
  }
  const HeaderBlock header =
      makeHeader(nameBytes, 0644, data.size(), static_cast<std::uint64_t>(modificationTime), '0');
  sink_(viewOf(header));
  sink_(data);
  sink_(zeroPadding(data.size()));
}

void TarWriter::finish() {
  static const std::array<char, 2 * kBlockSize> endMarker{};
  sink_({endMarker.data(), endMarker.size()});
}

}  // namespace kel
