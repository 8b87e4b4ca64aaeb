/*
 * Encodes a BuildState into a binary file and reads it back. The layout is magic, format version,
 * total length, three record counts, the records, and a content hash of everything before it.
 * putRecords and the put overloads are templates that run twice over the same state. The first
 * pass uses SizeCounter to get the exact length, and the second uses Writer to produce the bytes.
 * Decoding checks the magic, version and length first, then the hash. It then reads through
 * Reader, which throws Truncated on damage. Every count must match before the maps are sealed. Any
 * failure gives nullopt rather than a partial state.
 */
#include "build_state.h"

#include "base/content_hash.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kel {
namespace {

constexpr std::string_view kMagic = "KELSTATE";
// Raise whenever the encoding or the meaning of a record changes: an older
// state is then dropped and the next build is a full one.
constexpr std::uint32_t kFormatVersion = 6;

class Writer {
 public:
  explicit Writer(std::size_t expected) { out_.reserve(expected); }
  // Writes a variable-length number, 7 bits per byte, low bits first, with the high bit meaning
  // "more follows". For example, 300 becomes 0xAC 0x02.
  void number(std::uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }
  void text(std::string_view value) {
    number(value.size());
    out_.append(value);
  }
  // Fixed-width numbers are written least significant byte first.
  void fixed32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void fixed64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void raw(std::string_view bytes) { out_.append(bytes); }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// The Writer's interface, counting bytes instead of keeping them: the
// encoding runs once through it, so that the bytes are then made in one
// block of the exact size (each doubling of a growing buffer would touch as
// much fresh memory again).
class SizeCounter {
 public:
  // Counts the same bytes as Writer::number: 0 takes 1 byte, 127 takes 1 and 300 takes 2.
  void number(std::uint64_t value) {
    do {
      ++size_;
      value >>= 7;
    } while (value != 0);
  }
  void text(std::string_view value) {
    number(value.size());
    size_ += value.size();
  }
  void fixed32(std::uint32_t) { size_ += 4; }
  void fixed64(std::uint64_t) { size_ += 8; }
  void raw(std::string_view bytes) { size_ += bytes.size(); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

struct Truncated : std::runtime_error {
  Truncated() : std::runtime_error("truncated build state") {}
};

// The fewest bytes a record takes: its key, an identity of five 8-byte
// numbers, and the rest. A count above what the bytes left could hold is
// damage, which must not reserve memory for it.
constexpr std::size_t kSmallestOutput = 8 + 40 + 8;
// The smallest piece is a key (8), an identity (40), one byte each for the offset and length
// numbers, two fixed32 CRCs (4 + 4) and one byte for tarLength.
constexpr std::size_t kSmallestPiece = 8 + 40 + 1 + 1 + 4 + 4 + 1;

// Caps a count read from the file, for use only in a reserve.
std::size_t atMost(std::uint64_t count, std::size_t limit) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, limit));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}
  // The shifts 0, 7, …, 63 allow at most 10 bytes. A tenth byte that still has the continuation
  // bit throws Truncated, and so does running out of input, through take.
  std::uint64_t number() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const auto byte = static_cast<unsigned char>(take(1)[0]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw Truncated();
  }
  std::string text() {
    const std::uint64_t size = number();
    // The size is checked against the remaining bytes before the cast to size_t. A huge count
    // therefore fails without a narrowing cast.
    if (size > in_.size()) throw Truncated();
    return std::string(take(static_cast<std::size_t>(size)));
  }
  std::uint32_t fixed32() {
    const std::string_view bytes = take(4);
    std::uint32_t value = 0;
    // Reading from the last byte back to the first undoes Writer's little-endian order.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
  }
  std::uint64_t fixed64() {
    const std::string_view bytes = take(8);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
  }
  // Returns a view into the input, which must outlive it; text copies the bytes.
  std::string_view take(std::size_t count) {
    if (count > in_.size()) throw Truncated();
    const std::string_view piece = in_.substr(0, count);
    in_.remove_prefix(count);
    return piece;
  }
  bool done() const { return in_.empty(); }
  std::size_t left() const { return in_.size(); }

 private:
  std::string_view in_;
};

// Identities and hashes are written whole: most of their bytes are set.
template <typename Out>
void put(Out& out, const FileIdentity& identity) {
  // Both Writer and SizeCounter satisfy this template, so the counted size always matches the
  // written one.
  out.fixed64(identity.device);
  out.fixed64(identity.inode);
  out.fixed64(identity.size);
  out.fixed64(static_cast<std::uint64_t>(identity.modifiedNs));
  out.fixed64(static_cast<std::uint64_t>(identity.changedNs));
}

FileIdentity getIdentity(Reader& in) {
  FileIdentity identity;
  identity.device = in.fixed64();
  identity.inode = in.fixed64();
  identity.size = in.fixed64();
  identity.modifiedNs = static_cast<std::int64_t>(in.fixed64());
  identity.changedNs = static_cast<std::int64_t>(in.fixed64());
  return identity;
}

template <typename Out>
void put(Out& out, const ResourceMemory& resource) {
  put(out, resource.input);
  // Flags are numbers 0 or 1; the reader treats any nonzero value as true.
  out.number(resource.racy ? 1 : 0);
  out.fixed64(resource.inputHash);
  out.text(resource.packageName);
  out.fixed64(resource.textHash);
  out.text(resource.entryText);
}

ResourceMemory getResource(Reader& in) {
  ResourceMemory resource;
  resource.input = getIdentity(in);
  resource.racy = in.number() != 0;
  resource.inputHash = in.fixed64();
  resource.packageName = in.text();
  resource.textHash = in.fixed64();
  resource.entryText = in.text();
  return resource;
}

template <typename Out>
void put(Out& out, const SystemMemory& system) {
  out.text(system.sourceFolder);
  out.number(system.sources.size());
  for (const SourceItem& item : system.sources) {
    out.text(item.path);
    out.number(item.kind);
    // The identity is present only for file items, and getSystem tests the same condition. Writing
    // and reading must keep the same order of fields.
    if (item.kind == SourceItem::file) put(out, item.identity);
  }
  out.number(system.sourcesRacy ? 1 : 0);
  out.number(system.lines.size());
  for (const std::string& line : system.lines) out.text(line);
  out.number(system.hasData ? 1 : 0);
  out.text(system.id);
  out.text(system.name);
  out.text(system.abbreviation);
  out.text(system.version);
  out.text(system.minAppVersion);
  out.number(system.documentHash);
  out.number(system.resources.size());
  for (const auto& [file, resource] : system.resources) {
    out.fixed64(file);
    put(out, resource);
  }
  out.number(system.resourceOrder);
  out.number(system.catalogueHash);
  out.number(system.archivePieces.size());
  for (const std::uint64_t offset : system.archivePieces) out.number(offset);
}

SystemMemory getSystem(Reader& in) {
  SystemMemory system;
  system.sourceFolder = in.text();
  for (std::uint64_t n = in.number(); n > 0; --n) {
    SourceItem item;
    item.path = in.text();
    const std::uint64_t kind = in.number();
    // An unknown kind is treated as damage and reported with the same exception as a short read.
    if (kind > SourceItem::looping) throw Truncated();
    item.kind = static_cast<SourceItem::Kind>(kind);
    if (item.kind == SourceItem::file) item.identity = getIdentity(in);
    system.sources.push_back(std::move(item));
  }
  system.sourcesRacy = in.number() != 0;
  for (std::uint64_t n = in.number(); n > 0; --n) system.lines.push_back(in.text());
  system.hasData = in.number() != 0;
  system.id = in.text();
  system.name = in.text();
  system.abbreviation = in.text();
  system.version = in.text();
  system.minAppVersion = in.text();
  system.documentHash = in.number();
  const std::uint64_t resources = in.number();
  // The reservation is capped at 1 << 20, so a damaged count cannot ask for an outsized allocation
  // before the reads fail.
  system.resources.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(resources, 1 << 20)));
  for (std::uint64_t n = resources; n > 0; --n) {
    const NameKey file = in.fixed64();
    system.resources.put(file, getResource(in));
  }
  system.resourceOrder = in.number();
  system.catalogueHash = in.number();
  for (std::uint64_t n = in.number(); n > 0; --n) system.archivePieces.push_back(in.number());
  return system;
}

}  // namespace

NameKey nameKey(std::string_view name) {
  return contentHash(name);
}

// Everything after the header.
template <typename Out>
void putRecords(Out& out, const BuildState& state) {
  out.text(state.target);
  out.fixed64(state.targetDevice);
  out.fixed64(state.targetInode);
  out.text(state.pack);
  out.number(state.packLength);
  out.number(state.outputs.size());
  for (const auto& [path, output] : state.outputs) {
    out.fixed64(path);
    put(out, output.identity);
    out.fixed64(output.contentHash);
  }
  out.number(state.pieces.size());
  for (const auto& [path, piece] : state.pieces) {
    out.fixed64(path);
    put(out, piece.file);
    out.number(piece.offset);
    out.number(piece.length);
    out.fixed32(piece.crc);
    out.fixed32(piece.packedCrc);
    out.number(piece.tarLength);
  }
  out.number(state.systems.size());
  for (const auto& [name, system] : state.systems) {
    out.text(name);
    put(out, system);
  }
}

std::string encodeBuildState(BuildState& state) {
  // Encoding takes a non-const state because it seals these maps first, the same as
  // decodeBuildState does after reading.
  state.outputs.seal();
  state.pieces.seal();
  for (auto& [name, system] : state.systems) system.resources.seal();
  SizeCounter records;
  putRecords(records, state);
  // The total is the 44-byte header written below, plus the records, plus the 8-byte trailing
  // hash. The length is stored so that a reader can compare it with the file size.
  const std::size_t length = kBuildStateHeaderSize + records.size() + 8;
  Writer out(length);
  out.raw(kMagic);
  out.fixed32(kFormatVersion);
  out.fixed64(length);
  out.fixed64(state.outputs.size());
  out.fixed64(state.pieces.size());
  out.fixed64(state.systems.size());
  putRecords(out, state);
  // The hash covers the header and records, everything but itself.
  out.fixed64(contentHash(out.bytes()));
  return std::move(out.bytes());
}

// Reads only the magic, version and length. A caller can therefore learn the expected size from
// the first bytes of a file.
std::optional<std::uint64_t> buildStateLength(std::string_view header) {
  if (header.size() < kBuildStateHeaderSize || header.substr(0, kMagic.size()) != kMagic)
    return std::nullopt;
  Reader in(header.substr(kMagic.size()));
  if (in.fixed32() != kFormatVersion) return std::nullopt;
  return in.fixed64();
}

std::optional<BuildState> decodeBuildState(std::string_view bytes) {
  // The length is checked before the hash, so that no more than the header
  // of a file that is not what it claims is ever read.
  const std::optional<std::uint64_t> length = buildStateLength(bytes);
  // The length must equal the actual size exactly, and the size must hold at least a header and a
  // hash.
  if (!length || *length != bytes.size() || bytes.size() < kBuildStateHeaderSize + 8)
    return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  Reader trailer(bytes.substr(bytes.size() - 8));
  // Any changed byte, including in the header, fails this check.
  if (trailer.fixed64() != contentHash(body)) return std::nullopt;
  try {
    // Skips the magic, version and length that were already checked.
    Reader in(body.substr(kMagic.size() + 4 + 8));
    const std::uint64_t outputs = in.fixed64();
    const std::uint64_t pieces = in.fixed64();
    const std::uint64_t systems = in.fixed64();
    BuildState state;
    state.target = in.text();
    state.targetDevice = in.fixed64();
    state.targetInode = in.fixed64();
    state.pack = in.text();
    state.packLength = in.number();
    // The count inside the records must repeat the header's count.
    if (in.number() != outputs) return std::nullopt;
    // The reserve is capped by what the remaining bytes could hold. With 560 bytes left, at most
    // 560 / 56 = 10 outputs are reserved.
    state.outputs.reserve(atMost(outputs, in.left() / kSmallestOutput));
    for (std::uint64_t n = outputs; n > 0; --n) {
      const NameKey path = in.fixed64();
      OutputMemory output;
      output.identity = getIdentity(in);
      output.contentHash = in.fixed64();
      state.outputs.put(path, output);
    }
    if (in.number() != pieces) return std::nullopt;
    state.pieces.reserve(atMost(pieces, in.left() / kSmallestPiece));
    for (std::uint64_t n = pieces; n > 0; --n) {
      const NameKey path = in.fixed64();
      PieceMemory piece;
      piece.file = getIdentity(in);
      piece.offset = in.number();
      piece.length = in.number();
      piece.crc = in.fixed32();
      piece.packedCrc = in.fixed32();
      piece.tarLength = in.number();
      state.pieces.put(path, piece);
    }
    if (in.number() != systems) return std::nullopt;
    for (std::uint64_t n = systems; n > 0; --n) {
      std::string name = in.text();
      // emplace keeps the first of two systems with the same name. The size check below then
      // rejects the file.
      state.systems.emplace(std::move(name), getSystem(in));
    }
    // Trailing bytes, or fewer map entries than the counts claim, reject the whole state.
    if (!in.done() || state.systems.size() != systems || state.outputs.size() != outputs ||
        state.pieces.size() != pieces)
      return std::nullopt;
    state.outputs.seal();
    state.pieces.seal();
    for (auto& [name, system] : state.systems) system.resources.seal();
    return state;
  } catch (const Truncated&) {
    return std::nullopt;
  }
}

}  // namespace kel
