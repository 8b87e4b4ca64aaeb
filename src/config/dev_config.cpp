#include "config/dev_config.h"

#include "base/console.h"
#include "base/file_io.h"
#include "base/json.h"

#include <stdexcept>
#include <string>

namespace kel {
namespace {

constexpr char kConfigFileName[] = ".kel_dev_config.json";

std::optional<std::string> optionalPathMember(const JsonObject& object, const char* key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    throw std::runtime_error(std::string("\"") + key + "\" must be a string or null");
  }
  return std::string(value->get_string());
}

JsonValue pathValue(const std::optional<std::string>& path) {
  return path ? JsonValue(*path) : JsonValue(nullptr);
}

}  // namespace

std::filesystem::path DevConfig::_getConfigFile(const std::filesystem::path& appSupportDir) {
  return appSupportDir / kConfigFileName;
}

DevConfig DevConfig::fromJsonText(const std::string& text, const std::string& source) {
  const JsonValue value = decodeJson(text, source);
  if (!value.is_object()) {
    throw std::runtime_error("the configuration is not a JSON object");
  }
  DevConfig config;
  config.inputFolder = optionalPathMember(value.get_object(), "inputFolder");
  config.outputFolder = optionalPathMember(value.get_object(), "outputFolder");
  return config;
}

DevConfig DevConfig::load(const std::filesystem::path& appSupportDir) {
  const auto file = _getConfigFile(appSupportDir);
  if (!std::filesystem::exists(file)) {
    return DevConfig{};
  }
  try {
    // Only a regular file is read, and its type is checked on the opened
    // file, never on the path: a FIFO or a device put there at any moment
    // would block or never end. Any size is read (the window reads off its
    // GUI thread).
    const std::optional<std::string> text = readRegularFile(file);
    if (!text) throw std::runtime_error(file.string() + " is not a regular file");
    return fromJsonText(*text, file.string());
  } catch (const std::exception& error) {
    consoleLine(std::string("❌ Failed to parse config file: ") + error.what());
    return DevConfig{};
  }
}

std::string DevConfig::toJsonText() const {
  JsonObject object;
  object["inputFolder"] = pathValue(inputFolder);
  object["outputFolder"] = pathValue(outputFolder);
  return compactJson(object);
}

void DevConfig::save(const std::filesystem::path& appSupportDir) const {
  writeFileAtomic(_getConfigFile(appSupportDir), toJsonText());
}

}  // namespace kel
