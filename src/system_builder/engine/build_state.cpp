/*
 * Encodes a build's remembered state as one self-checking block of bytes and decodes it back,
 * refusing anything damaged or implausible. The block is kMagic, a format version, its total
 * length and the counts of each kind of record, then the records in putRecords order, then a
 * 64-bit content hash of everything before it. encodeBuildState runs putRecords twice: once
 * through SizeCounter to learn the length and text bytes, and once through Writer to produce the
 * bytes. decodeBuildState checks the header's length against the claimed counts, then the trailing
 * hash, then decodes the records with Reader. It compares what it found with the claimed counts
 * before holdsOnlyWhatABuildGives vets names and offsets.
 */
#include "build_state.h"

#include "base/content_hash.h"
#include "base/json.h"
#include "system_builder/composition/package_name.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kel {
namespace {

// Eight bytes at the start of every state; buildStateLength refuses anything that does not begin
// with them.
constexpr std::string_view kMagic = "KELSTATE";
// Raise whenever the encoding or the meaning of a record changes: an older
// state is then dropped and the next build is a full one.
constexpr std::uint32_t kFormatVersion = 7;
// packName and packNumber both build on it: a pack's name is this prefix followed by a decimal
// number.
constexpr std::string_view kPackPrefix = "pack-";

// How many of each kind of record a state holds, and the bytes of all its
// texts: the header gives them, so that a state's length can be checked
// against what its records can need before anything else is read.
struct RecordCounts {
  std::uint64_t outputs = 0;
  std::uint64_t pieces = 0;
  std::uint64_t systems = 0;
  std::uint64_t resources = 0;
  std::uint64_t sourceItems = 0;
  std::uint64_t lines = 0;
  std::uint64_t archivePieces = 0;
  // The sum of every text's length without its length prefix, counted by SizeCounter when writing
  // and by Reader when reading.
  std::uint64_t textBytes = 0;
  bool operator==(const RecordCounts&) const = default;
};

// The most bytes a record of each kind takes, its texts' bytes aside: a
// number at most 10 bytes, an identity 40, a digest 32, a text's length 10.
constexpr std::uint64_t kNumber = 10;
constexpr std::uint64_t kIdentity = 40;
constexpr std::uint64_t kDigest = 32;
// The start of the records: the lengths of the target and pack texts, the target's device and
// inode as two fixed64 values, then the pack's length and the counts of outputs, pieces and
// systems.
constexpr std::uint64_t kMostOfTheTop = 2 * kNumber + 2 * 8 + 4 * kNumber;  // target ... counts
// An 8-byte key, the identity and the content hash: 80 bytes.
constexpr std::uint64_t kMostOfAnOutput = 8 + kIdentity + kDigest;
// Key and identity, then offset, length and tar length as numbers, and the two CRCs of 4 bytes
// each.
constexpr std::uint64_t kMostOfAPiece = 8 + kIdentity + 3 * kNumber + 2 * 4;
// Seven text lengths (the system's name and six texts of its own), six numbers (the sources,
// lines, resources and archive-pieces counts and the two flags), and two digests.
constexpr std::uint64_t kMostOfASystem = 7 * kNumber + 6 * kNumber + 2 * kDigest;
// Key and identity, the racy flag and the position, the two digests, and the lengths of the
// package name and the entry text.
constexpr std::uint64_t kMostOfAResource = 8 + kIdentity + 2 * kNumber + 2 * kDigest + 2 * kNumber;
// A path's length, the kind, and an identity, which only file items carry.
constexpr std::uint64_t kMostOfASourceItem = 2 * kNumber + kIdentity;
constexpr std::uint64_t kMostOfALine = kNumber;
constexpr std::uint64_t kMostOfAnArchivePiece = kNumber;

// The longest state that `counts` can need; more than kLargestBuildState
// when that is more.
std::uint64_t longestStateFor(const RecordCounts& counts) {
  // The header, the start of the records and the 8-byte trailing hash are present in every state.
  std::uint64_t total = kBuildStateHeaderSize + kMostOfTheTop + 8;
  const auto add = [&](std::uint64_t count, std::uint64_t each) {
    // Capping the count just above what could fit keeps count * each from overflowing while still
    // pushing total past the largest state; for example, 2^62 outputs becomes kLargestBuildState /
    // 80 + 1.
    if (count > kLargestBuildState / each) count = kLargestBuildState / each + 1;
    total += count * each;
    // Saturates at kLargestBuildState + 1, so the sum cannot overflow and a huge claim still reads
    // as larger than the largest state.
    total = std::min(total, kLargestBuildState + 1);
  };
  add(counts.outputs, kMostOfAnOutput);
  add(counts.pieces, kMostOfAPiece);
  add(counts.systems, kMostOfASystem);
  add(counts.resources, kMostOfAResource);
  add(counts.sourceItems, kMostOfASourceItem);
  add(counts.lines, kMostOfALine);
  add(counts.archivePieces, kMostOfAnArchivePiece);
  // Each text byte counts once, on top of the length prefixes already counted above.
  add(counts.textBytes, 1);
  return total;
}

class Writer {
 public:
  explicit Writer(std::size_t expected) { out_.reserve(expected); }
  // Base-128, low seven bits first, with the top bit set while more bytes follow: 300 is written
  // as 0xAC 0x02, and a 64-bit value takes at most 10 bytes.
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
  void fixed32(std::uint32_t value) {
    // Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void fixed64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void digest(const ContentDigest& value) {
    // The digest's raw bytes with no length prefix, since every digest is the same size.
    out_.append(reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size());
  }
  void raw(std::string_view bytes) { out_.append(bytes); }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// The Writer's interface, counting bytes and texts instead of keeping them:
// the encoding runs once through it, so that the header's counts are known
// and the bytes are then made in one block of the exact size (each doubling
// of a growing buffer would touch as much fresh memory again).
class SizeCounter {
 public:
  void number(std::uint64_t value) {
    // A do-while loop, so that zero still takes one byte, as Writer::number writes it.
    do {
      ++size_;
      value >>= 7;
    } while (value != 0);
  }
  void text(std::string_view value) {
    number(value.size());
    size_ += value.size();
    // Only the text itself counts toward textBytes, not its length prefix, which matches
    // Reader::text.
    textBytes_ += value.size();
  }
  void fixed32(std::uint32_t) { size_ += 4; }
  void fixed64(std::uint64_t) { size_ += 8; }
  void digest(const ContentDigest& value) { size_ += value.bytes.size(); }
  void raw(std::string_view bytes) { size_ += bytes.size(); }
  std::size_t size() const { return size_; }
  std::uint64_t textBytes() const { return textBytes_; }

 private:
  std::size_t size_ = 0;
  std::uint64_t textBytes_ = 0;
};

// Thrown by Reader on any read past the end or any malformed number, and by getSystem for an
// unknown kind; decodeBuildState turns it into no state.
struct Truncated : std::runtime_error {
  Truncated() : std::runtime_error("truncated build state") {}
};

// The fewest bytes a record takes: its key, an identity of five 8-byte
// numbers, and the rest. A count above what the bytes left could hold is
// damage, which must not reserve memory for it.
constexpr std::size_t kSmallestOutput = 8 + kIdentity + kDigest;
// An offset and a length of one byte each, the two 4-byte CRCs and a one-byte tar length.
constexpr std::size_t kSmallestPiece = 8 + kIdentity + 1 + 1 + 4 + 4 + 1;
// The racy flag, the two digests, one-byte name and entry lengths and a one-byte position: 116
// bytes.
constexpr std::size_t kSmallestResource = 8 + kIdentity + 1 + kDigest + 1 + kDigest + 1 + 1;

// Caps a claimed count before reserving: a claim of a billion resources with 1000 bytes left
// reserves only 1000 / 116 = 8.
std::size_t atMost(std::uint64_t count, std::size_t limit) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, limit));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}
  std::uint64_t number() {
    std::uint64_t value = 0;
    // At most ten bytes are read; a tenth byte whose top bit is still set is refused.
    for (int shift = 0; shift < 64; shift += 7) {
      const auto byte = static_cast<unsigned char>(take(1)[0]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw Truncated();
  }
  std::string text() {
    const std::uint64_t size = number();
    // Checked before take, so a length beyond the input, even one too large for size_t, is refused
    // before a cast could wrap it.
    if (size > in_.size()) throw Truncated();
    textBytes_ += size;
    return std::string(take(static_cast<std::size_t>(size)));
  }
  std::uint32_t fixed32() {
    const std::string_view bytes = take(4);
    std::uint32_t value = 0;
    // The bytes are folded in from the last one down, which undoes Writer's little-endian order.
    for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
  }
  std::uint64_t fixed64() {
    const std::string_view bytes = take(8);
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
  }
  ContentDigest digest() {
    ContentDigest value;
    std::memcpy(value.bytes.data(), take(value.bytes.size()).data(), value.bytes.size());
    return value;
  }
  std::string_view take(std::size_t count) {
    // Every read goes through take, so no read can run past the end of the input.
    if (count > in_.size()) throw Truncated();
    const std::string_view piece = in_.substr(0, count);
    in_.remove_prefix(count);
    return piece;
  }
  bool done() const { return in_.empty(); }
  std::size_t left() const { return in_.size(); }
  std::uint64_t textBytes() const { return textBytes_; }

 private:
  std::string_view in_;
  std::uint64_t textBytes_ = 0;
};

// Identities and hashes are written whole: most of their bytes are set.
template <typename Out>
void put(Out& out, const FileIdentity& identity) {
  out.fixed64(identity.device);
  out.fixed64(identity.inode);
  out.fixed64(identity.size);
  // The nanosecond times are signed; the casts carry their bit patterns through unchanged, and
  // getIdentity undoes them.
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

// Writes a resource's fields in the order getResource reads them, with the racy flag as 0 or 1.
template <typename Out>
void put(Out& out, const ResourceMemory& resource) {
  put(out, resource.input);
  out.number(resource.racy ? 1 : 0);
  out.digest(resource.inputHash);
  out.text(resource.packageName);
  out.digest(resource.packageHash);
  out.text(resource.entryText);
  out.number(resource.position);
}

ResourceMemory getResource(Reader& in) {
  ResourceMemory resource;
  resource.input = getIdentity(in);
  // Any nonzero number reads as true.
  resource.racy = in.number() != 0;
  resource.inputHash = in.digest();
  resource.packageName = in.text();
  resource.packageHash = in.digest();
  resource.entryText = in.text();
  resource.position = in.number();
  return resource;
}

template <typename Out>
void put(Out& out, const SystemMemory& system) {
  out.text(system.sourceFolder);
  out.number(system.sources.size());
  for (const SourceItem& item : system.sources) {
    out.text(item.path);
    out.number(item.kind);
    // Only file items carry an identity, so the kind must be read before the reader knows whether
    // one follows.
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
  out.digest(system.documentHash);
  out.number(system.resources.size());
  for (const auto& [file, resource] : system.resources) {
    out.fixed64(file);
    put(out, resource);
  }
  out.digest(system.catalogueHash);
  out.number(system.archivePieces.size());
  for (const std::uint64_t offset : system.archivePieces) out.number(offset);
}

// Reads a system in put's order and adds what it finds to counts, so that decodeRecords can
// compare the totals with the header's claims.
SystemMemory getSystem(Reader& in, RecordCounts& counts) {
  SystemMemory system;
  system.sourceFolder = in.text();
  for (std::uint64_t n = in.number(); n > 0; --n) {
    SourceItem item;
    item.path = in.text();
    const std::uint64_t kind = in.number();
    // A kind beyond looping, the last known one, is refused as damage through Truncated.
    if (kind > SourceItem::looping) throw Truncated();
    item.kind = static_cast<SourceItem::Kind>(kind);
    if (item.kind == SourceItem::file) item.identity = getIdentity(in);
    system.sources.push_back(std::move(item));
    ++counts.sourceItems;
  }
  system.sourcesRacy = in.number() != 0;
  for (std::uint64_t n = in.number(); n > 0; --n) {
    system.lines.push_back(in.text());
    ++counts.lines;
  }
  system.hasData = in.number() != 0;
  system.id = in.text();
  system.name = in.text();
  system.abbreviation = in.text();
  system.version = in.text();
  system.minAppVersion = in.text();
  system.documentHash = in.digest();
  const std::uint64_t resources = in.number();
  // The reservation is capped by what the remaining bytes could hold; sources, lines and archive
  // pieces are not reserved and grow only as records are actually read.
  system.resources.reserve(atMost(resources, in.left() / kSmallestResource));
  for (std::uint64_t n = resources; n > 0; --n) {
    const NameKey file = in.fixed64();
    system.resources.put(file, getResource(in));
    ++counts.resources;
  }
  system.catalogueHash = in.digest();
  for (std::uint64_t n = in.number(); n > 0; --n) {
    system.archivePieces.push_back(in.number());
    ++counts.archivePieces;
  }
  return system;
}

// Everything after the header.
template <typename Out>
void putRecords(Out& out, const BuildState& state) {
  // The order here is the order in which decodeRecords reads.
  out.text(state.target);
  out.fixed64(state.targetDevice);
  out.fixed64(state.targetInode);
  out.text(state.pack);
  out.number(state.packLength);
  out.number(state.outputs.size());
  for (const auto& [path, output] : state.outputs) {
    out.fixed64(path);
    put(out, output.identity);
    out.digest(output.contentHash);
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

// textBytes comes from the size pass, since that pass sees every text.
RecordCounts countsOf(const BuildState& state, std::uint64_t textBytes) {
  RecordCounts counts;
  counts.outputs = state.outputs.size();
  counts.pieces = state.pieces.size();
  counts.systems = state.systems.size();
  for (const auto& [name, system] : state.systems) {
    counts.resources += system.resources.size();
    counts.sourceItems += system.sources.size();
    counts.lines += system.lines.size();
    counts.archivePieces += system.archivePieces.size();
  }
  counts.textBytes = textBytes;
  return counts;
}

template <typename Out>
void putCounts(Out& out, const RecordCounts& counts) {
  // Always eight fixed64 values in this order, so the counts take a fixed 64 bytes of the header.
  for (const std::uint64_t count :
       {counts.outputs, counts.pieces, counts.systems, counts.resources, counts.sourceItems,
        counts.lines, counts.archivePieces, counts.textBytes})
    out.fixed64(count);
}

RecordCounts getCounts(Reader& in) {
  RecordCounts counts;
  for (std::uint64_t* count :
       {&counts.outputs, &counts.pieces, &counts.systems, &counts.resources, &counts.sourceItems,
        &counts.lines, &counts.archivePieces, &counts.textBytes})
    *count = in.fixed64();
  return counts;
}

// Any exception from decodeJson means the text is not JSON.
bool isJsonText(const std::string& text) {
  try {
    decodeJson(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Whether every name and offset of a decoded state is one this builder
// gives: the pack's name, the package names (each a file inside its
// resources folder), the pieces inside the part of the pack the state
// vouches for, and the catalogue members' JSON texts. Anything else did not
// come from a build, and is never opened or used.
bool holdsOnlyWhatABuildGives(const BuildState& state) {
  // An empty pack name is allowed. Any other name must read back as a pack number of one or more,
  // which means it has exactly the form packName gives.
  if (!state.pack.empty() && packNumber(state.pack) == 0) return false;
  for (const auto& [path, piece] : state.pieces) {
    // Written so that no sum can overflow: with packLength 100, a piece at offset 90 may be at
    // most 10 bytes long, so a length of 20 is refused.
    if (piece.offset > state.packLength || piece.length > state.packLength - piece.offset)
      return false;
  }
  for (const auto& [name, system] : state.systems) {
    for (const auto& [file, resource] : system.resources) {
      if (!isStorablePackageName(resource.packageName)) return false;
    }
    for (const std::string* text : {&system.abbreviation, &system.version, &system.minAppVersion})
      if (!isJsonText(*text)) return false;
  }
  return true;
}

std::optional<BuildState> decodeRecords(std::string_view records, const RecordCounts& claimed) {
  Reader in(records);
  RecordCounts counts;
  BuildState state;
  state.target = in.text();
  state.targetDevice = in.fixed64();
  state.targetInode = in.fixed64();
  state.pack = in.text();
  state.packLength = in.number();
  counts.outputs = in.number();
  // Each top-level count is checked against the claim before anything is reserved or read for it.
  if (counts.outputs != claimed.outputs) return std::nullopt;
  state.outputs.reserve(atMost(counts.outputs, in.left() / kSmallestOutput));
  for (std::uint64_t n = counts.outputs; n > 0; --n) {
    const NameKey path = in.fixed64();
    OutputMemory output;
    output.identity = getIdentity(in);
    output.contentHash = in.digest();
    state.outputs.put(path, output);
  }
  counts.pieces = in.number();
  if (counts.pieces != claimed.pieces) return std::nullopt;
  state.pieces.reserve(atMost(counts.pieces, in.left() / kSmallestPiece));
  for (std::uint64_t n = counts.pieces; n > 0; --n) {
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
  counts.systems = in.number();
  if (counts.systems != claimed.systems) return std::nullopt;
  for (std::uint64_t n = counts.systems; n > 0; --n) {
    std::string name = in.text();
    // Systems are read in sequence, each adding its resources, sources, lines and archive pieces
    // to counts.
    state.systems.emplace(std::move(name), getSystem(in, counts));
  }
  // The reader's total covers every text it read, so it must also match the header's claim.
  counts.textBytes = in.textBytes();
  // Bytes left over, any count that differs from the header, or fewer entries than records read
  // (as when a key repeats) all cause the state to be refused.
  if (!in.done() || counts != claimed || state.systems.size() != counts.systems ||
      state.outputs.size() != counts.outputs || state.pieces.size() != counts.pieces)
    return std::nullopt;
  // Sealed, as encodeBuildState does before writing.
  state.outputs.seal();
  state.pieces.seal();
  for (auto& [name, system] : state.systems) system.resources.seal();
  // Checked last, on a state whose structure is already complete.
  if (!holdsOnlyWhatABuildGives(state)) return std::nullopt;
  return state;
}

}  // namespace

NameKey nameKey(std::string_view name) {
  // The content hash of a name is its key in the state's maps; outputs, pieces and resources are
  // stored under these 64-bit keys, not under their paths.
  return contentHash(name);
}

ContentDigest packageDigest(std::string_view package) {
  constexpr std::size_t kGzipHeader = 10;
  // The first 10 bytes, a gzip header with its time, are left out, so packages that differ only in
  // that time get the same digest; a package shorter than that is digested as an empty text.
  return contentDigest(package.substr(std::min(package.size(), kGzipHeader)));
}

std::string packName(std::uint64_t number) {
  return std::string(kPackPrefix) + std::to_string(number);
}

std::uint64_t packNumber(std::string_view name) {
  // "pack-12" gives 12; "pack-012", "pack-", "pack-1a" and every name without the prefix give 0,
  // which means no pack.
  if (!name.starts_with(kPackPrefix)) return 0;
  const std::string_view digits = name.substr(kPackPrefix.size());
  // As packName writes it: no sign, no leading zero, no more than fits.
  if (digits.empty() || digits.size() > 19 || digits[0] == '0') return 0;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

std::string encodeBuildState(BuildState& state) {
  // Sealed before both passes, so the size pass and the writing pass see the same contents.
  state.outputs.seal();
  state.pieces.seal();
  for (auto& [name, system] : state.systems) system.resources.seal();
  SizeCounter records;
  putRecords(records, state);
  // Header, records and the 8-byte trailing hash: the exact final size, reserved as one block.
  const std::size_t length = kBuildStateHeaderSize + records.size() + 8;
  Writer out(length);
  out.raw(kMagic);
  out.fixed32(kFormatVersion);
  out.fixed64(length);
  putCounts(out, countsOf(state, records.textBytes()));
  putRecords(out, state);
  // The trailer hashes every byte before it, header included.
  out.fixed64(contentHash(out.bytes()));
  return std::move(out.bytes());
}

std::optional<std::uint64_t> buildStateLength(std::string_view header) {
  // Needs only the header, so a caller can learn how much to read before reading the rest.
  if (header.size() < kBuildStateHeaderSize || header.substr(0, kMagic.size()) != kMagic)
    return std::nullopt;
  Reader in(header.substr(kMagic.size()));
  if (in.fixed32() != kFormatVersion) return std::nullopt;
  const std::uint64_t length = in.fixed64();
  // A length beyond the largest state, or beyond what the claimed counts could need, means the
  // header does not describe a real state.
  if (length > kLargestBuildState || length > longestStateFor(getCounts(in))) return std::nullopt;
  return length;
}

std::optional<BuildState> decodeBuildState(std::string_view bytes) {
  // The length is checked before the hash, so that no more than the header
  // of a file that is not what it claims is ever read.
  const std::optional<std::uint64_t> length = buildStateLength(bytes);
  // The input must be exactly the claimed length, and at least a header plus a trailer.
  if (!length || *length != bytes.size() || bytes.size() < kBuildStateHeaderSize + 8)
    return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  Reader trailer(bytes.substr(bytes.size() - 8));
  // A hash mismatch refuses the state before any record is decoded.
  if (trailer.fixed64() != contentHash(body)) return std::nullopt;
  try {
    // Skips kMagic, the 4-byte version and the 8-byte length to reach the counts.
    Reader header(body.substr(kMagic.size() + 4 + 8));
    const RecordCounts claimed = getCounts(header);
    return decodeRecords(body.substr(kBuildStateHeaderSize), claimed);
  } catch (const std::exception&) {
    // Truncated, or damage that asks for more memory than there is.
    return std::nullopt;
  }
}

}  // namespace kel
