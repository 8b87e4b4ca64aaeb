// The HTML page that answers a request for a folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kel {

struct ListingEntry {
  std::string name;  // the entry's file name as the file system gives it
  bool isFolder = false;
};

// The folder's direct children in enumeration order, links followed (a link
// to a folder counts as a folder), hidden entries included. Throws
// std::filesystem::filesystem_error when the folder cannot be read.
std::vector<ListingEntry> listServedFolder(const std::string& folderPath);

// Every byte outside A-Z a-z 0-9 - _ . ! ~ * ' ( ) as "%" and two upper-case
// hex digits ("My System" gives "My%20System").
std::string componentEncode(std::string_view name);

// Replaces & < > " ' by character references.
std::string htmlEscape(std::string_view text);

// The listing page: a heading line, one line per entry and a closing line,
// each ended by "\n". `requestPath` is the dot-segment-free request path with
// its escapes; the page shows it HTML-escaped, so a crafted request cannot
// inject markup.
std::string directoryListingHtml(std::string_view requestPath,
                                 const std::vector<ListingEntry>& entries);

}  // namespace kel
