// Text forms of JSON values: display text, pretty JSON text, compact JSON.
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kel {
namespace {

void appendDouble(std::string& out, double value) {
  // Both zeros are handled here because -0.0 == 0.0; signbit keeps the sign.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // Shortest digits that read back as the same number, as d.ddde±x.
  char buffer[64];
  // With no precision, to_chars gives the shortest digits that read back exactly. The absolute
  // value is used because the sign is written separately. For example, 1234.5 gives "1.2345e+03",
  // so digits is "12345", exponent 3 and count 5.
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
  int count = static_cast<int>(digits.size());

  if (value < 0) out += '-';
  if (exponent >= -6 && exponent < 21) {
    // Integral values are padded with zeros and end in ".0". For example, 1e20 gives digits "1",
    // exponent 20, and 20 zeros.
    if (exponent >= count - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
      // For 0.00125, digits "125" and exponent -3 give "0." followed by two zeros and then "125".
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  // Outside exponents -6..20 the form is d.ddd, then 'e' and an unpadded signed exponent. For
  // example, 1.5e-7 gives "1.5e-7".
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  // An exponent of 0 is always in the plain range, so '-' here always means a negative exponent.
  out += exponent > 0 ? '+' : '-';
  out += std::to_string(std::abs(exponent));
}

void appendNumberOrLiteral(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case boost::json::kind::int64:
      out += std::to_string(value.get_int64());
      break;
    case boost::json::kind::uint64:
      out += std::to_string(value.get_uint64());
      break;
    case boost::json::kind::double_:
      appendDouble(out, value.get_double());
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    // null and any kind not listed above both print as "null".
    default:
      out += "null";
      break;
  }
}

// Display text and compact JSON share one shape and differ in punctuation.
struct FlatStyle {
  bool quoteStrings;
  std::string_view elementSeparator;
  std::string_view keySeparator;
};
// Display style leaves strings and keys unquoted and adds spaces. Compact style escapes them
// through appendJsonString and adds no spaces.
constexpr FlatStyle kDisplayStyle{false, ", ", ": "};
constexpr FlatStyle kCompactStyle{true, ",", ":"};

void appendFlat(std::string& out, const JsonValue& value, const FlatStyle& style) {
  auto appendText = [&](std::string_view text) {
    if (style.quoteStrings) {
      appendJsonString(out, text);
    } else {
      out += text;
    }
  };
  switch (value.kind()) {
    case boost::json::kind::string:
      appendText(value.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const JsonValue& element : value.get_array()) {
        if (!first) out += style.elementSeparator;
        first = false;
        appendFlat(out, element, style);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out += style.elementSeparator;
        first = false;
        appendText(member.key());
        out += style.keySeparator;
        appendFlat(out, member.value(), style);
      }
      out += '}';
      break;
    }
    default:
      appendNumberOrLiteral(out, value);
  }
}

void appendIndent(std::string& out, int depth) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void appendPretty(std::string& out, const JsonValue& value, int depth) {
  switch (value.kind()) {
    case boost::json::kind::string:
      appendJsonString(out, value.get_string());
      break;
    case boost::json::kind::array: {
      const JsonArray& array = value.get_array();
      // Empty containers stay on one line rather than opening an indented block.
      if (array.empty()) {
        out += "[]";
        break;
      }
      out += "[\n";
      for (std::size_t i = 0; i < array.size(); ++i) {
        appendIndent(out, depth + 1);
        appendPretty(out, array[i], depth + 1);
        // Every element but the last is followed by a comma. The closing bracket goes on its own
        // line at the parent's depth.
        out += i + 1 < array.size() ? ",\n" : "\n";
      }
      appendIndent(out, depth);
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      const JsonObject& object = value.get_object();
      if (object.empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      std::size_t i = 0;
      for (const auto& member : object) {
        appendIndent(out, depth + 1);
        appendJsonString(out, member.key());
        out += ": ";
        appendPretty(out, member.value(), depth + 1);
        out += ++i < object.size() ? ",\n" : "\n";
      }
      appendIndent(out, depth);
      out += '}';
      break;
    }
    default:
      appendNumberOrLiteral(out, value);
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plainStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII and every byte of 0x80 or above, including UTF-8 sequences, are copied in
    // runs and never escaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The pending plain run is flushed before the escape, so the output keeps the text's order.
    out.append(text, plainStart, i - plainStart);
    plainStart = i + 1;
    out += '\\';
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '\b':
        out += 'b';
        break;
      case '\t':
        out += 't';
        break;
      case '\n':
        out += 'n';
        break;
      case '\f':
        out += 'f';
        break;
      case '\r':
        out += 'r';
        break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // This copies the plain run after the last escape, or the whole text if nothing needed escaping.
  out.append(text, plainStart, std::string_view::npos);
  out += '"';
}

std::string doubleText(double value) {
  std::string out;
  appendDouble(out, value);
  return out;
}

std::string displayText(const JsonValue& value) {
  std::string out;
  appendFlat(out, value, kDisplayStyle);
  return out;
}

void appendPrettyJson(std::string& out, const JsonValue& value) {
  appendPretty(out, value, 0);
}

std::string prettyJson(const JsonValue& value) {
  std::string out;
  // No trailing newline is added after the closing bracket.
  appendPretty(out, value, 0);
  return out;
}

std::string compactJson(const JsonValue& value) {
  std::string out;
  appendFlat(out, value, kCompactStyle);
  return out;
}

}  // namespace kel
