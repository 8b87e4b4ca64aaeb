/*
 * Builds the deflated pieces of a folder archive and writes them as one gzip member.
 * archivePieceOf renders one entry through TarWriter into a thread-local buffer, deflates only the
 * header bytes with a sync flush, then adds the data and padding without a compressor.
 * PieceArchiveWriter starts with the gzip header, folds each piece's CRC and length into running
 * totals, and finish adds the end-marker piece before the trailer.
 */
#include "archive_pieces.h"

#include "deflate_blocks.h"
#include "deflater.h"
#include "tar_writer.h"

#include <algorithm>
#include <string>

namespace kel {
namespace {

// The tar end marker, deflated as the final block of the stream.
const ArchivePiece& endMarker() {
  // Built once per process: 1024 zero bytes, finished with Z_FINISH so this piece closes the
  // deflate stream the earlier pieces left open.
  static const ArchivePiece piece = [] {
    const std::string zeros(1024, '\0');
    ArchivePiece made;
    Deflater deflater;
    deflater.compress(zeros, Z_FINISH, made.deflated);
    made.crc = crcOf(0, zeros);
    made.tarLength = zeros.size();
    return made;
  }();
  return piece;
}

}  // namespace

ArchivePiece archivePieceOf(std::string_view name, std::string_view data,
                            std::int64_t modificationTime) {
  thread_local std::string tar;
  thread_local Deflater deflater;
  tar.clear();
  TarWriter writer([](std::string_view bytes) { tar.append(bytes); });
  std::string tarName(name);
  std::replace(tarName.begin(), tarName.end(), '\\', '/');
  writer.addEntry(tarName, data, modificationTime);
  // Example: 700 data bytes give (512 - 188) % 512 = 324 padding bytes, and 1024 give 0; what
  // remains before data and padding is the header, with any long-name entry.
  const std::size_t padding = (512 - data.size() % 512) % 512;
  const std::string_view headers =
      std::string_view(tar).substr(0, tar.size() - data.size() - padding);

  ArchivePiece piece;
  deflater.reset();
  piece.deflated.reserve(headers.size() / 4 + data.size() + data.size() / 8000 + 64);
  deflater.compress(headers, Z_SYNC_FLUSH, piece.deflated);
  // The zeros go with the data when that is no longer than their own blocks.
  const std::string_view zeros = zeroRunBlocks(padding);
  const bool zerosStored = padding <= zeros.size();
  appendStoredBlocks(piece.deflated, data, zerosStored ? padding : 0);
  if (!zerosStored) piece.deflated += zeros;
  piece.crc = crcOf(0, tar);
  piece.tarLength = tar.size();
  return piece;
}

PieceArchiveWriter::PieceArchiveWriter(AtomicFile& out) : out_(out) {
  buffer_ = gzipHeader();
}

void PieceArchiveWriter::add(std::string_view deflated, std::uint32_t crc,
                             std::uint64_t tarLength) {
  crc_ = combineCrc(crc_, crc, tarLength);
  tarLength_ += tarLength;
  constexpr std::size_t kWriteSize = 1 << 20;
  // A piece of at least 1 MiB always flushes the buffer here first, so writing it directly below
  // keeps the output in order.
  if (buffer_.size() + deflated.size() > kWriteSize) {
    out_.append(buffer_);
    buffer_.clear();
  }
  if (deflated.size() >= kWriteSize) {
    out_.append(deflated);
  } else {
    buffer_ += deflated;
  }
}

FileIdentity PieceArchiveWriter::finish() {
  add(endMarker());
  appendGzipTrailer(buffer_, crc_, tarLength_);
  out_.append(buffer_);
  buffer_.clear();
  return out_.commit();
}

}  // namespace kel
