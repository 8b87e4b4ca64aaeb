// The decoder behind decodeJson, open to one kind of listener: `Marks` hears
// of every token as the values are built, so that a caller who wants to know
// where each value was written can follow along. decodeJson itself uses
// NoMarks, whose calls compile to nothing.
//
// Boost 1.81 rounds some float literals wrongly, so every float literal is
// re-read with std::from_chars. Objects are assembled here so that a
// repeated key keeps its first position and takes the last value. On a
// syntax error the handler's state tells what was expected at that point.
#pragma once

#include "base/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel {

// Where the parser stood when it stopped: what the next token had to be.
enum class DecodeExpect { Value, KeyOrEnd, Colon, MemberEnd, ValueOrEnd, ElementEnd, Nothing };

// What a Marks listener is told, in text order. Members of an object arrive
// after its last value: `member(i, slot, key, shadowed)` says that the i-th
// value of the object went to member `slot` under `key`, and `shadowed` is the
// earlier value of a repeated key (null for a key met for the first time),
// which the listener may take before the later one replaces it.
struct NoMarks {
  static constexpr bool kEnabled = false;
  void open() {}
  void key() {}
  void scalar() {}
  void closeArray(std::size_t) {}
  void beginObject(std::size_t) {}
  void member(std::size_t, std::size_t, std::string_view, JsonValue*) {}
  void endObject() {}
};

// The full description of a decode failure at byte `pos` of `text`.
[[noreturn]] void _throwDecodeError(const boost::system::error_code& ec, std::string_view text,
                                    std::size_t pos, DecodeExpect expect, std::string_view source);

template <class Marks>
class ValueBuilder {
 public:
  using error_code = boost::system::error_code;
  constexpr static std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit ValueBuilder(Marks& marks) : marks_(marks) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) {
    marks_.open();
    frames_.push_back({true, values_.size(), keys_.size()});
    expect_ = DecodeExpect::KeyOrEnd;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    Frame frame = frames_.back();
    frames_.pop_back();
    boost::json::object object(storage_);
    std::size_t count = values_.size() - frame.firstValue;
    object.reserve(count);
    if constexpr (Marks::kEnabled) {
      marks_.beginObject(count);
      for (std::size_t i = 0; i < count; ++i) {
        const std::string& key = keys_[frame.firstKey + i];
        auto [it, inserted] = object.emplace(key, nullptr);
        marks_.member(i, static_cast<std::size_t>(it - object.begin()), key,
                      inserted ? nullptr : &it->value());
        it->value() = std::move(values_[frame.firstValue + i]);
      }
      marks_.endObject();
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        object.insert_or_assign(keys_[frame.firstKey + i],
                                std::move(values_[frame.firstValue + i]));
      }
    }
    values_.resize(frame.firstValue);
    keys_.resize(frame.firstKey);
    return push(boost::json::value(std::move(object), storage_));
  }
  bool on_array_begin(error_code&) {
    marks_.open();
    frames_.push_back({false, values_.size(), keys_.size()});
    expect_ = DecodeExpect::ValueOrEnd;
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    Frame frame = frames_.back();
    frames_.pop_back();
    boost::json::array array(storage_);
    array.reserve(values_.size() - frame.firstValue);
    for (std::size_t i = frame.firstValue; i < values_.size(); ++i) {
      array.push_back(std::move(values_[i]));
    }
    marks_.closeArray(values_.size() - frame.firstValue);
    values_.resize(frame.firstValue);
    return push(boost::json::value(std::move(array), storage_));
  }
  bool on_key_part(boost::json::string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_key(boost::json::string_view part, std::size_t, error_code&) {
    marks_.key();
    text_.append(part.data(), part.size());
    keys_.emplace_back(std::move(text_));
    text_.clear();
    expect_ = DecodeExpect::Colon;
    return true;
  }
  bool on_string_part(boost::json::string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_string(boost::json::string_view part, std::size_t, error_code&) {
    marks_.scalar();
    text_.append(part.data(), part.size());
    boost::json::value value(boost::json::string_view(text_.data(), text_.size()), storage_);
    text_.clear();
    return push(std::move(value));
  }
  bool on_number_part(boost::json::string_view part, error_code&) {
    number_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t value, boost::json::string_view, error_code&) {
    marks_.scalar();
    number_.clear();
    return push(boost::json::value(value, storage_));
  }
  bool on_uint64(std::uint64_t, boost::json::string_view part, error_code& ec) {
    // Integers beyond the signed 64-bit range are floats.
    return on_double(0.0, part, ec);
  }
  bool on_double(double, boost::json::string_view part, error_code& ec) {
    number_.append(part.data(), part.size());
    double value = 0.0;
    auto [end, err] = std::from_chars(number_.data(), number_.data() + number_.size(), value);
    bool tiny = err == std::errc::result_out_of_range && isTinyLiteral(number_);
    if ((err != std::errc() && !tiny) || end != number_.data() + number_.size()) {
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    if (tiny) value = number_.front() == '-' ? -0.0 : 0.0;
    number_.clear();
    marks_.scalar();
    return push(boost::json::value(value, storage_));
  }
  bool on_bool(bool value, error_code&) {
    marks_.scalar();
    return push(boost::json::value(value, storage_));
  }
  bool on_null(error_code&) {
    marks_.scalar();
    return push(boost::json::value(nullptr, storage_));
  }
  bool on_comment_part(boost::json::string_view, error_code&) { return true; }
  bool on_comment(boost::json::string_view, error_code&) { return true; }

  boost::json::value takeResult() { return std::move(values_.back()); }
  DecodeExpect expect() const { return expect_; }

 private:
  struct Frame {
    bool isObject;
    std::size_t firstValue;
    std::size_t firstKey;
  };

  bool push(boost::json::value value) {
    values_.push_back(std::move(value));
    if (frames_.empty()) {
      expect_ = DecodeExpect::Nothing;
    } else {
      expect_ = frames_.back().isObject ? DecodeExpect::MemberEnd : DecodeExpect::ElementEnd;
    }
    return true;
  }

  // An out-of-range literal whose exponent is negative rounds to zero.
  static bool isTinyLiteral(const std::string& literal) {
    auto e = literal.find_first_of("eE");
    return e != std::string::npos && e + 1 < literal.size() && literal[e + 1] == '-';
  }

  Marks& marks_;
  // One arena per document: decoding allocates many small nodes that all
  // live exactly as long as the document.
  boost::json::storage_ptr storage_ =
      boost::json::make_shared_resource<boost::json::monotonic_resource>();
  std::vector<Frame> frames_;
  std::vector<boost::json::value> values_;
  std::vector<std::string> keys_;
  std::string text_;
  std::string number_;
  DecodeExpect expect_ = DecodeExpect::Value;
};

// decodeJson, telling `marks` of every token on the way.
template <class Marks>
JsonValue _decodeJsonMarked(std::string_view text, std::string_view source, Marks& marks) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw JsonDecodeError(std::string(source), 1, 1,
                          "unexpected byte-order mark (save the file as UTF-8 without BOM)");
  }
  boost::json::parse_options options;
  options.max_depth = 1000;
  boost::json::basic_parser<ValueBuilder<Marks>> parser(options, marks);
  boost::system::error_code ec;
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && consumed < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    _throwDecodeError(ec, text, std::min(consumed, text.size()), parser.handler().expect(), source);
  }
  return parser.handler().takeResult();
}

}  // namespace kel
