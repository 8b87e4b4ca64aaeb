// What a build remembers about one target folder, so that the next build can
// reuse what certainly did not change: for each system what it was composed
// from and what that gave, for each resource file what it was read as and
// what it turned into, for each output file the identity it had when written
// (or last checked) and a hash of its content, and for each file of a
// resources folder the compressed archive piece made of it.
//
// Every record stands on its own: an input identity is taken before the
// input is read, an output identity after the output is whole under its
// name. So any mix of records from one build and the build before is still
// true, and a build that fails half way can keep what it learned.
#pragma once

#include "base/content_digest.h"
#include "base/file_identity.h"
#include "record_table.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kel {

struct OutputMemory {
  FileIdentity identity;
  // Of the JSON text (for system.kel, systems.kel and resources.kel: the
  // text inside); for a resource package its packageDigest; all zero for an
  // archive, which its pieces vouch for.
  ContentDigest contentHash;
};

// One piece of a resources folder archive, kept in the state's piece pack.
struct PieceMemory {
  FileIdentity file;  // the identity of the file whose bytes it holds
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;        // CRC-32 of the tar bytes it stands for
  std::uint32_t packedCrc = 0;  // CRC-32 of its deflated bytes, checked before they are used
  std::uint64_t tarLength = 0;
  bool operator==(const PieceMemory&) const = default;
};

// Something a system's composition looked at: a folder, a JSON file, or a
// name that is neither (absent or of another kind).
struct SourceItem {
  enum Kind : std::uint8_t { absent = 0, folder = 1, file = 2, other = 3, looping = 4 };
  std::string path;  // relative to the system source folder, "/"-separated
  Kind kind = absent;
  FileIdentity identity;  // of files only
  bool operator==(const SourceItem&) const = default;
};

struct ResourceMemory {
  FileIdentity input;
  bool racy = false;           // changed so close to being read that its identity proves nothing
  ContentDigest inputHash;     // of the bytes read
  std::string packageName;     // the package is resources/<packageName>.kel
  ContentDigest packageHash;   // of the package's content (see packageDigest)
  std::uint64_t position = 0;  // in the listing of the instances folder, from 0
  // The catalogue entry as it stands in resources.json's text, indented and
  // without the separating comma, so that the catalogue can be put together
  // again without a JSON value per entry.
  std::string entryText;
};

// Records are found by a 64-bit hash of their path or file name: far less to
// read and keep than the names themselves, and two names of one build
// sharing a hash is beyond any practical chance. A record is used only for a
// file whose identity it names, so even names made to share a hash cannot
// pass one file's record off for another's. Tables are sealed (sorted) when
// encoded and when decoded.
using NameKey = std::uint64_t;
NameKey nameKey(std::string_view name);

struct SystemMemory {
  std::string sourceFolder;  // the system source folder's path as given to the build
  std::vector<SourceItem> sources;
  bool sourcesRacy = false;
  std::vector<std::string> lines;  // console lines of the composition
  bool hasData = false;            // the document had members
  std::string id;                  // display texts; empty when missing
  std::string name;
  // Compact JSON of the catalogue members taken over unchanged ("null" when missing).
  std::string abbreviation = "null";
  std::string version = "null";
  std::string minAppVersion = "null";
  ContentDigest documentHash;
  RecordTable<ResourceMemory> resources;     // by resource file name
  ContentDigest catalogueHash;               // of resources.json's text
  std::vector<std::uint64_t> archivePieces;  // pack offsets of the archive's pieces, in order
};

struct BuildState {
  std::string target;  // the canonical target folder
  // The target folder itself: a state made for another folder that happens
  // to have the same path now is never used.
  std::uint64_t targetDevice = 0;
  std::uint64_t targetInode = 0;
  std::string pack;              // file name of the piece pack in the state's folder; empty: none
  std::uint64_t packLength = 0;  // how much of the pack the records vouch for
  RecordTable<OutputMemory> outputs;            // by path in the target, "/"-separated
  RecordTable<PieceMemory> pieces;              // likewise
  std::map<std::string, SystemMemory> systems;  // by system source folder name
};

// The digest of a resource package's content: of its bytes after the gzip
// header (which holds the time it was made), so of its deflated JSON text.
// The compression is the same for the same text and inflation gives the
// text back, so one text has one digest and two texts never share one; and
// the deflated text is a fraction of the text's size to digest.
ContentDigest packageDigest(std::string_view package);

// The name of the piece pack numbered `number` (from 1): "pack-" and the
// number in decimal.
std::string packName(std::uint64_t number);
// The number of a pack name as packName gives it; 0 for any other name.
std::uint64_t packNumber(std::string_view name);

// The state as bytes: a header (a magic, a format version, the length of the
// whole, the count of each kind of record and the bytes of all texts), the
// records and a 64-bit hash of all of it.
std::string encodeBuildState(BuildState& state);  // seals its tables

// So much of the state's start tells how long the whole must be.
constexpr std::size_t kBuildStateHeaderSize = 8 + 4 + 8 + 8 * 8;
// No state is ever longer: a target of a million resources needs about half
// of it (some 500 bytes each). A longer file is refused unread, however true
// its header.
constexpr std::uint64_t kLargestBuildState = std::uint64_t{1} << 30;
// The length the header at the start of `bytes` gives; nothing when it is not
// the header of a state of this format, or when the length is more than its
// counts of records and text bytes can need or than kLargestBuildState.
std::optional<std::uint64_t> buildStateLength(std::string_view header);
// Nothing when the bytes are torn, damaged, of another format version or not
// a build state at all, or when any name or offset in it is not one this
// builder gives: a pack name, a package name, a piece outside the pack.
std::optional<BuildState> decodeBuildState(std::string_view bytes);

}  // namespace kel
