// Folder archives made of pieces, one per tar entry (its long-name entry
// when it needs one, header, data and padding). A piece holds the headers
// deflated by a fresh compressor at the archive settings and ended on a byte
// boundary by a sync flush, then the data as stored blocks: the files of the
// folder are packages, already compressed, and a second deflate would only
// spend time to keep them the same size. The padding follows as a few bits
// of the fixed code. So the archive is the gzip header, the pieces of its
// entries one after another, the deflated end marker and a trailer whose CRC
// is combined from the pieces' CRCs: one deflate stream that any inflater
// reads. An entry that did not change keeps its piece; only new entries are
// made.
#pragma once

#include "base/atomic_file.h"
#include "base/file_identity.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

struct ArchivePiece {
  std::string deflated;         // not final: more deflate data may follow
  std::uint32_t crc = 0;        // CRC-32 of the entry's tar bytes
  std::uint64_t tarLength = 0;  // how many tar bytes the piece stands for
};

// The piece of one tar entry named `name` (UTF-8; a trailing "/" makes it a
// folder entry; every backslash stands for "/") holding `data`, made at
// `modificationTime`.
ArchivePiece archivePieceOf(std::string_view name, std::string_view data,
                            std::int64_t modificationTime);

// Writes one archive into an AtomicFile, piece by piece.
class PieceArchiveWriter {
 public:
  explicit PieceArchiveWriter(AtomicFile& out);

  void add(const ArchivePiece& piece) { add(piece.deflated, piece.crc, piece.tarLength); }
  // A piece's deflated bytes, standing for `tarLength` tar bytes with CRC `crc`.
  void add(std::string_view deflated, std::uint32_t crc, std::uint64_t tarLength);

  // Appends the end marker and the trailer and names the file.
  FileIdentity finish();

 private:
  AtomicFile& out_;
  std::string buffer_;  // small pieces are written together
  std::uint32_t crc_ = 0;
  std::uint64_t tarLength_ = 0;
};

}  // namespace kel
