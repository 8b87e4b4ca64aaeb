// Hostile bytes where a build keeps its memory. The first byte picks where
// they go:
//   0: the whole state file, decoded as it stands;
//   1: the record counts and the records of a state whose magic, version,
//      length and hash are made true, so that the decoder itself is reached;
//   2: the piece pack of a real target, after which a build into it must
//      still give archives that hold exactly their folders.
// Decoding must never crash, and a state that decodes must encode to one
// that decodes the same; a damaged pack must only mean pieces made again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include <unistd.h>

#include "base/console.h"
#include "base/content_hash.h"
#include "support/gunzip.h"
#include "system_builder/engine/build.h"
#include "system_builder/engine/build_state.h"

namespace {

namespace fs = std::filesystem;

void put64(std::string& out, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A state of `rest` (the record counts and text bytes, then the records)
// after the magic, the format version and the length, with the length and
// the hash made true.
std::string stateAround(std::string_view rest) {
  std::string bytes = "KELSTATE";
  bytes += std::string("\x07\x00\x00\x00", 4);
  bytes += std::string(8, '\0');
  bytes += rest;
  bytes += std::string(8, '\0');
  put64(bytes, 12, bytes.size());
  put64(bytes, bytes.size() - 8,
        kel::contentHash(std::string_view(bytes).substr(0, bytes.size() - 8)));
  return bytes;
}

void checkDecoding(std::string_view bytes) {
  std::optional<kel::BuildState> state = kel::decodeBuildState(bytes);
  if (!state) return;
  const std::string again = kel::encodeBuildState(*state);
  std::optional<kel::BuildState> decoded = kel::decodeBuildState(again);
  if (!decoded || kel::encodeBuildState(*decoded) != again) std::abort();
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names and data of a tar image's regular files.
std::map<std::string, std::string> tarFiles(const std::string& tar) {
  std::map<std::string, std::string> files;
  std::string longName;
  for (std::size_t at = 0; at + 512 <= tar.size();) {
    const std::string_view header(tar.data() + at, 512);
    if (header.find_first_not_of('\0') == std::string_view::npos) break;
    const std::uint64_t size =
        std::strtoull(std::string(header.substr(124, 12)).c_str(), nullptr, 8);
    const char type = header[156];
    const std::string data = tar.substr(at + 512, size);
    std::string name =
        longName.empty() ? std::string(header.substr(0, header.find('\0'))) : longName;
    longName.clear();
    if (type == 'L') {
      longName = data.substr(0, data.find('\0'));
    } else if ((type == '0' || type == '\0') && !name.ends_with('/')) {
      files[name] = data;
    }
    at += 512 + (size + 511) / 512 * 512;
  }
  return files;
}

struct Fixture {
  fs::path root;
  fs::path pack;
  kel::BuildOptions options;
};

Fixture& fixture() {
  static Fixture made = [] {
    Fixture f;
    f.root = fs::temp_directory_path() / ("kel-state-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(f.root);
    const auto write = [&](const std::string& relative, const std::string& text) {
      fs::create_directories((f.root / relative).parent_path());
      std::ofstream(f.root / relative, std::ios::binary) << text;
    };
    write("in/a/system.kel.json", R"({"id": "a", "name": "A"})");
    for (int i = 0; i < 4; ++i) {
      write("in/a/resources/r" + std::to_string(i) + ".json",
            R"({"resource_id": "r", "name": "N)" + std::to_string(i) + R"(", "v": )" +
                std::to_string(i * 7919) + "}");
    }
    f.options.stateFolder = f.root / "cache";
    f.options.onNotice = [](const std::string&) {};
    kel::setConsoleSink([](std::string_view) {});
    kel::buildAll(f.root / "in", f.root / "T", f.options);
    for (const auto& entry : fs::recursive_directory_iterator(f.root / "cache")) {
      if (entry.path().filename().string().starts_with("pack-")) f.pack = entry.path();
    }
    if (f.pack.empty()) std::abort();
    return f;
  }();
  return made;
}

void checkPack(std::string_view bytes) {
  Fixture& f = fixture();
  // Touch a resource, so that the archive is joined again from the pack.
  static int round = 0;
  std::ofstream(f.root / "in/a/resources/r0.json", std::ios::binary)
      << R"({"resource_id": "r", "name": "N0", "v": )" << ++round << "}";
  std::ofstream(f.pack, std::ios::binary | std::ios::trunc) << bytes;
  kel::buildAll(f.root / "in", f.root / "T", f.options);
  const std::map<std::string, std::string> archived =
      tarFiles(kel::test::gunzip(readAll(f.root / "T/a/resources.kel.gzip")));
  std::map<std::string, std::string> onDisk;
  for (const auto& entry : fs::directory_iterator(f.root / "T/a/resources"))
    onDisk["resources/" + entry.path().filename().string()] = readAll(entry.path());
  if (archived != onDisk) {  // a wrong reuse
    for (const auto& [name, data] : archived)
      std::fprintf(stderr, "archived %s %zu\n", name.c_str(), data.size());
    for (const auto& [name, data] : onDisk)
      std::fprintf(stderr, "on disk %s %zu\n", name.c_str(), data.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      checkDecoding(bytes);
      break;
    case 1:
      checkDecoding(stateAround(bytes));
      break;
    default:
      checkPack(bytes);
      break;
  }
  return 0;
}
