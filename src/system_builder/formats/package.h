// Package files (".kel": one gzip member holding pretty JSON text) and folder
// archives ("resources.kel.gzip": one gzip member holding a v7 tar archive).
#pragma once

#include "base/json.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kel {

// Reads a JSON file, re-encodes it as pretty JSON text and writes its package
// to `target`. Everything is read and compressed before `target` is touched.
void compressToKel(const std::filesystem::path& source, const std::filesystem::path& target);

// The package bytes of a document: gzip member of prettyJson(document).
std::string kelPackageOf(const JsonValue& document);

// One gzip member of `data`: deflate level 6, window 15, memory level 8,
// modification time = now.
std::string gzipMember(std::string_view data);

}  // namespace kel
