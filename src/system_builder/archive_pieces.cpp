/*
 * Builds a gzip file of a tar archive from separately deflated pieces. archivePieceOf turns one
 * entry into tar bytes and deflates them with Z_SYNC_FLUSH, so pieces can follow one another in a
 * single deflate stream. PieceArchiveWriter writes the gzip header on construction and takes
 * pieces with add, or byte ranges of another file with addFrom. It keeps a running CRC and length
 * for the gzip trailer. finish must come last: it appends the end marker with Z_FINISH, then the
 * trailer, and commits.
 */
#include "archive_pieces.h"

#include "deflater.h"
#include "tar_writer.h"

namespace kel {
namespace {

// The tar end marker, deflated as the final block of the stream.
const ArchivePiece& endMarker() {
  // The marker is built once on first use. Initialising a function-local static is thread-safe in
  // C++.
  static const ArchivePiece piece = [] {
    // The 1024 zero bytes are the two 512-byte blocks that end a tar archive.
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
  // These buffers are reused by every call on the same thread. The lambda needs no capture because
  // thread_local variables have static storage duration.
  thread_local std::string tar;
  thread_local Deflater deflater;
  tar.clear();
  TarWriter writer([](std::string_view bytes) { tar.append(bytes); });
  writer.addEntry(name, data, modificationTime);

  ArchivePiece piece;
  deflater.reset();
  // The reserve allows the raw size plus 0.1% plus 64 bytes, as room for data that does not
  // compress.
  piece.deflated.reserve(tar.size() + tar.size() / 1000 + 64);
  deflater.compress(tar, Z_SYNC_FLUSH, piece.deflated);
  piece.crc = crcOf(0, tar);
  piece.tarLength = tar.size();
  return piece;
}

PieceArchiveWriter::PieceArchiveWriter(AtomicFile& out) : out_(out) {
  out_.append(gzipHeader());
}

void PieceArchiveWriter::count(std::uint32_t crc, std::uint64_t tarLength) {
  // combineCrc takes the length of the new part, so the CRC of the whole tar follows without
  // reading earlier bytes again.
  crc_ = combineCrc(crc_, crc, tarLength);
  tarLength_ += tarLength;
}

void PieceArchiveWriter::add(const ArchivePiece& piece) {
  copyPending();
  out_.append(piece.deflated);
  count(piece.crc, piece.tarLength);
}

void PieceArchiveWriter::addFrom(int file, std::uint64_t offset, std::uint64_t length,
                                 std::uint32_t crc, std::uint64_t tarLength) {
  // Contiguous ranges of the same file merge into one copy. (f, 0, 100) followed by (f, 100, 50)
  // becomes one copy of 150 bytes from offset 0. A gap or a different file flushes the pending
  // range first.
  if (file != pendingFile_ || offset != pendingEnd_) {
    copyPending();
    pendingFile_ = file;
    pendingStart_ = pendingEnd_ = offset;
  }
  pendingEnd_ += length;
  count(crc, tarLength);
}

void PieceArchiveWriter::copyPending() {
  // A negative pendingFile_ means no range is pending.
  if (pendingFile_ < 0) return;
  out_.appendFrom(pendingFile_, pendingStart_, pendingEnd_ - pendingStart_);
  pendingFile_ = -1;
}

FileIdentity PieceArchiveWriter::finish() {
  // Calling add copies any pending range before the end marker, so the bytes keep their order.
  add(endMarker());
  std::string trailer;
  appendGzipTrailer(trailer, crc_, tarLength_);
  out_.append(trailer);
  return out_.commit();
}

}  // namespace kel
