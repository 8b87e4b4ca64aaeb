#include "deflate_blocks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kel {
namespace {

constexpr std::size_t kMaxStoredLength = 65535;
constexpr std::size_t kMaxZeroRun = 511;
// The end of a sync flush: an empty stored block's length and its complement.
constexpr std::string_view kEmptyStoredLength{"\x00\x00\xFF\xFF", 4};

void appendLength(std::string& out, std::size_t length) {
  const auto value = static_cast<std::uint16_t>(length);
  const auto complement = static_cast<std::uint16_t>(~value);
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(complement & 0xFF));
  out.push_back(static_cast<char>(complement >> 8));
}

// Bits in deflate order: the first bit is the lowest of the first byte.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  // Huffman codes go out from their highest bit.
  void code(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  std::string take() {
    if (used_ != 0) throw std::logic_error("deflate blocks end between bytes");
    return std::move(bytes_);
  }

 private:
  void bit(std::uint32_t value) {
    if (used_ == 0) bytes_.push_back('\0');
    bytes_.back() = static_cast<char>(static_cast<unsigned char>(bytes_.back()) | (value << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string bytes_;
  int used_ = 0;
};

// Match lengths 3..258 in the fixed code: symbol 257 + index, its base
// length and extra bits.
constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

std::size_t lengthIndex(int length) {
  std::size_t index = 28;
  while (kLengthBase[index] > length) --index;
  return index;
}

// Symbols 257..279 take seven bits, 280..284 eight.
int lengthCodeBits(std::size_t index) {
  return index < 280 - 257 ? 7 : 8;
}

// Bits of a match of `length` at distance 1 (distance code 0, five bits).
int matchBits(int length) {
  const std::size_t index = lengthIndex(length);
  return lengthCodeBits(index) + kLengthExtra[index] + 5;
}

void writeMatch(BitWriter& out, int length) {
  const std::size_t index = lengthIndex(length);
  const auto symbol = static_cast<std::uint32_t>(257 + index);
  if (symbol < 280) {
    out.code(symbol - 256, 7);
  } else {
    out.code(0xC0 + symbol - 280, 8);
  }
  out.bits(static_cast<std::uint32_t>(length - kLengthBase[index]), kLengthExtra[index]);
  out.code(0, 5);
}

constexpr int kBlockStartBits = 3;  // not final, fixed code
constexpr int kLiteralZeroBits = 8;
constexpr int kEndOfBlockBits = 7;

void writeBlockStart(BitWriter& out) {
  out.bits(0, 1);
  out.bits(1, 2);
}

void writeEndOfBlock(BitWriter& out) {
  out.code(0, 7);
}

// For every run length after the first literal zero and every remainder of
// its bit count modulo 8: the fewest bits, and the step (1 for a literal,
// otherwise a match length) that ends such a cover.
struct ZeroRunPlan {
  static constexpr int kNone = std::numeric_limits<int>::max();
  std::vector<std::array<int, 8>> bits;
  std::vector<std::array<int, 8>> step;
};

ZeroRunPlan planZeroRuns() {
  ZeroRunPlan plan;
  plan.bits.assign(kMaxZeroRun, {});
  plan.step.assign(kMaxZeroRun, {});
  for (auto& row : plan.bits) row.fill(ZeroRunPlan::kNone);
  plan.bits[0][0] = 0;
  for (std::size_t covered = 1; covered < kMaxZeroRun; ++covered) {
    const auto consider = [&](int stepLength, int stepBits) {
      for (int rest = 0; rest < 8; ++rest) {
        const int before = plan.bits[covered - static_cast<std::size_t>(stepLength)]
                                    [static_cast<std::size_t>(rest)];
        if (before == ZeroRunPlan::kNone) continue;
        const int total = before + stepBits;
        const auto remainder = static_cast<std::size_t>(total % 8);
        int& best = plan.bits[covered][remainder];
        if (total < best) {
          best = total;
          plan.step[covered][remainder] = stepLength;
        }
      }
    };
    consider(1, kLiteralZeroBits);
    for (int length = 3; length <= std::min<int>(258, static_cast<int>(covered)); ++length)
      consider(length, matchBits(length));
  }
  return plan;
}

std::string zeroRunBlocksOf(std::size_t count, const ZeroRunPlan& plan) {
  if (count == 0) return {};
  // One block: its start, a literal zero, the rest as matches or literals,
  // its end; then as many empty blocks (ten bits each) as bring the stream
  // to a byte boundary.
  const int fixedBits = kBlockStartBits + kLiteralZeroBits + kEndOfBlockBits;
  int bestTotal = ZeroRunPlan::kNone;
  int bestRest = 0;
  int bestEmpty = 0;
  for (int rest = 0; rest < 8; ++rest) {
    const int covering = plan.bits[count - 1][static_cast<std::size_t>(rest)];
    if (covering == ZeroRunPlan::kNone) continue;
    for (int empty = 0; empty < 4; ++empty) {
      const int total = fixedBits + covering + 10 * empty;
      if (total % 8 == 0 && total < bestTotal) {
        bestTotal = total;
        bestRest = rest;
        bestEmpty = empty;
      }
    }
  }
  std::vector<int> steps;
  for (std::size_t covered = count - 1; covered > 0;) {
    const int step = plan.step[covered][static_cast<std::size_t>(bestRest)];
    steps.push_back(step);
    const int stepBits = step == 1 ? kLiteralZeroBits : matchBits(step);
    bestRest = ((bestRest - stepBits) % 8 + 8) % 8;
    covered -= static_cast<std::size_t>(step);
  }
  BitWriter out;
  writeBlockStart(out);
  out.code(0x30, 8);  // the literal 0
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (*step == 1) {
      out.code(0x30, 8);
    } else {
      writeMatch(out, *step);
    }
  }
  writeEndOfBlock(out);
  for (int i = 0; i < bestEmpty; ++i) {
    writeBlockStart(out);
    writeEndOfBlock(out);
  }
  return out.take();
}

}  // namespace

void appendStoredBlocks(std::string& deflated, std::string_view data, std::size_t zeros) {
  std::size_t left = data.size() + zeros;
  if (left == 0) return;
  if (deflated.size() < kEmptyStoredLength.size() ||
      std::string_view(deflated).substr(deflated.size() - kEmptyStoredLength.size()) !=
          kEmptyStoredLength)
    throw std::logic_error("stored blocks must follow a sync flush");
  deflated.resize(deflated.size() - kEmptyStoredLength.size());
  deflated.reserve(deflated.size() + left + 5 * (left / kMaxStoredLength + 1));
  bool first = true;
  while (left > 0) {
    const std::size_t length = std::min(left, kMaxStoredLength);
    if (!first) deflated.push_back('\0');  // not final, stored; the rest of the byte aligns
    first = false;
    appendLength(deflated, length);
    const std::size_t fromData = std::min(length, data.size());
    deflated.append(data.substr(0, fromData));
    data.remove_prefix(fromData);
    deflated.append(length - fromData, '\0');
    left -= length;
  }
}

std::string_view zeroRunBlocks(std::size_t count) {
  if (count > kMaxZeroRun) throw std::out_of_range("zero run too long for one tar padding");
  static const std::vector<std::string> blocks = [] {
    const ZeroRunPlan plan = planZeroRuns();
    std::vector<std::string> made;
    for (std::size_t count = 0; count <= kMaxZeroRun; ++count)
      made.push_back(zeroRunBlocksOf(count, plan));
    return made;
  }();
  return blocks[count];
}

}  // namespace kel
