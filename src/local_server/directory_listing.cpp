/*
 * Builds the HTML page for a folder request. listServedFolder reads the folder's entries, and
 * directoryListingHtml turns each one into a link whose visible name and href name are
 * percent-encoded by componentEncode. The heading and every href begin with the HTML-escaped
 * request path, joined to the name by a slash unless the path already ends in one.
 */
#include "local_server/directory_listing_internal.h"

#include <filesystem>

namespace kel {
namespace {

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
}

}  // namespace

std::vector<ListingEntry> listServedFolder(const std::string& folderPath) {
  std::vector<ListingEntry> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folderPath)) {
    std::error_code ignored;  // a dangling link is listed as a file
    auto name = entry.path().filename().string();
    // An empty filename is listed as "unknown"; is_directory takes the error code so that a failed
    // check yields false instead of throwing.
    entries.push_back({name.empty() ? "unknown" : std::move(name), entry.is_directory(ignored)});
  }
  return entries;
}

std::string componentEncode(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (isUnreserved(c)) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      // High nibble first, then low: a space (0x20) gives "%20" and byte 0xE9 gives "%E9".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string directoryListingHtml(std::string_view requestPath,
                                 const std::vector<ListingEntry>& entries) {
  const auto shownPath = htmlEscape(requestPath);
  // "/docs" and "a.txt" give "/docs/a.txt"; "/docs/" gives the same without a doubled slash.
  const std::string_view separator = requestPath.ends_with('/') ? "" : "/";
  std::string page = "<html><body><h3>📁 Directory listing for " + shownPath + "</h3><ul>\n";
  for (const auto& entry : entries) {
    // One encoding serves both the href and the link text: the characters that could end the
    // double-quoted attribute or start markup (" < > &) are not unreserved, so they always come
    // out as percent escapes.
    const auto shownName = componentEncode(entry.name);
    page += "<li><a href=\"";
    page += shownPath;
    page += separator;
    page += shownName;
    if (entry.isFolder) page += '/';
    page += "\">";
    page += entry.isFolder ? "📁 " : "📄 ";
    page += shownName;
    page += "</a></li>\n";
  }
  page += "</ul></body></html>\n";
  return page;
}

}  // namespace kel
