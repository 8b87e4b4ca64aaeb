// Deflate blocks (RFC 1951) written without a compressor, for bytes whose
// best form is known beforehand: data that is already compressed goes in
// stored blocks, and the zero bytes that pad a tar entry take a few bits of
// the fixed code. Both leave the stream on a byte boundary and never end it.
// Internal to the builder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

// Appends `data` and then `zeros` zero bytes to a raw deflate stream that a
// sync flush ended: the flush's empty stored block becomes the first block
// and the rest follows in stored blocks of at most 65,535 bytes. With nothing
// to append the stream stays as it is.
void appendStoredBlocks(std::string& deflated, std::string_view data, std::size_t zeros = 0);

// The shortest blocks in the fixed code that stand for `count` zero bytes
// (below 512, the most a tar entry is padded with) and end on a byte
// boundary; empty for 0. The first zero is a literal, so the blocks do not
// depend on what came before them.
std::string_view zeroRunBlocks(std::size_t count);

}  // namespace kel
