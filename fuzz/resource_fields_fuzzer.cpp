// Describes arbitrary resource files: an input of two or more lines holds the
// file's name (any bytes a file system allows) on its first line and the JSON
// text after it; any other input is the JSON text of "r.json". Every
// document that decodes to an object must give a catalogue entry of four
// valid UTF-8 strings whose "path" is resources/<package name>.kel, and a
// package name that the file system stores as written, that fits beside the
// atomic writer's temporary name, and that the name step leaves alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/json.h"
#include "base/unicode_text.h"
#include "system_builder/composition/package_name.h"
#include "system_builder/composition/resource_fields_internal.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = input.find('\n');
  std::string fileName = "r.json";
  std::string_view text = input;
  if (lineEnd != std::string_view::npos) {
    // A name from a listing never holds "/" or NUL.
    fileName = input.substr(0, lineEnd);
    std::erase_if(fileName, [](char c) { return c == '/' || c == '\0'; });
    text = input.substr(lineEnd + 1);
  }

  kel::JsonValue document;
  try {
    document = kel::decodeJson(text, "fuzz.json");
  } catch (const kel::JsonDecodeError&) {
    return 0;
  }
  if (!document.is_object()) return 0;
  const kel::ResourceRecord record = kel::describeResource(document, "instances/" + fileName);

  const std::string& name = record.packageName;
  check(name.find('\0') == std::string::npos && name.find('/') == std::string::npos);
  check(kel::isValidUtf8(name));
  check(name.size() + 4 <= kel::kLongestOutputFileName);
  check(kel::storablePackageName(name) == name);

  const kel::JsonObject& entry = record.entry;
  check(entry.size() == 4);
  const char* keys[] = {"id", "name", "path", "updated_at"};
  std::size_t i = 0;
  for (const auto& member : entry) {
    check(member.key() == keys[i++]);
    check(member.value().is_string());
    check(kel::isValidUtf8(std::string_view(member.value().get_string())));
  }
  check(entry.at("path").get_string() == "resources/" + name + ".kel");
  const std::string pretty = kel::prettyJson(kel::JsonValue(entry));
  check(kel::prettyJson(kel::decodeJson(pretty)) == pretty);
  return 0;
}
