/*
 * Derives a resource's catalogue entry and package name from its JSON document and its file name.
 * Each field takes, in order, the document's own member, then the matching stat under "stats",
 * then a fallback made from the file stem or the clock. "stats" may be an object keyed by stat
 * name or an array of objects each identified by "id". The package name joins the snake-cased
 * type, name and source, then passes through storablePackageName.
 */
#include "resource_fields_internal.h"

#include "base/name_endings.h"
#include "base/path_text.h"
#include "base/unicode_text.h"
#include "input_file.h"
#include "iso_time.h"
#include "package_name.h"
#include "snake_case.h"

#include <stdexcept>

namespace kel {
namespace {

// A member that is missing or holds null counts as absent.
const JsonValue* member(const JsonObject& object, std::string_view key) {
  const JsonValue* value = object.if_contains(key);
  // A null member thus falls through to the next source, as a missing one does.
  return (value == nullptr || value->is_null()) ? nullptr : value;
}

// An object with a non-null "value" stands for that value.
const JsonValue& unwrapped(const JsonValue& value) {
  if (const JsonObject* object = value.if_object()) {
    // {"value": 3} stands for 3, while {"value": null} stays the object itself.
    if (const JsonValue* inner = member(*object, "value")) return *inner;
  }
  return value;
}

std::optional<std::string> displayOf(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  return displayText(*value);
}

std::optional<std::string> unwrappedTextOf(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  return displayText(unwrapped(*value));
}

}  // namespace

std::string _stem(const std::filesystem::path& file) {
  return withoutJsonEndingInExactCase(fileNameOf(file));
}

const JsonValue* statNode(const JsonValue& stats, std::string_view key) {
  if (const JsonObject* object = stats.if_object()) return member(*object, key);
  if (const JsonArray* array = stats.if_array()) {
    for (const JsonValue& element : *array) {
      const JsonObject* stat = element.if_object();
      if (stat == nullptr) continue;
      const JsonValue* id = stat->if_contains("id");
      // Non-object elements are skipped and the first element whose "id" displays as `key` wins;
      // unlike the object form, a null id is compared by its display text.
      if (id != nullptr && displayText(*id) == key) return &element;
    }
  }
  return nullptr;
}

std::optional<std::string> statString(const JsonValue& stats, std::string_view key) {
  return unwrappedTextOf(statNode(stats, key));
}

std::string buildFileName(std::string_view resourceType, std::string_view name,
                          std::string_view source) {
  const std::string type = toSnakeCase(resourceType);
  const std::string snakeName = toSnakeCase(name);
  std::string result =
      type.empty() ? snakeName : (snakeName.empty() ? type : type + "_" + snakeName);
  // An empty type or name leaves the other part alone, with no separator; the source is appended
  // only when given.
  if (!source.empty()) result += "_" + toSnakeCase(source);
  // Joining can put "_" next to an underscore already ending or starting a part; collapsing merges
  // such runs.
  return collapseUnderscores(result);
}

ResourceRecord describeResource(const JsonValue& document, const std::filesystem::path& file) {
  const JsonObject* object = document.if_object();
  if (object == nullptr)
    throw InputFileError(file, file.string() + ": a resource file must hold a JSON object");

  // A static null stands in for a missing "stats", so every stat lookup on it finds nothing.
  static const JsonValue kNoStats;
  const JsonValue* statsMember = member(*object, "stats");
  const JsonValue& stats = statsMember != nullptr ? *statsMember : kNoStats;

  // Each field takes the first source that has it, in the order listed.
  // The file's name may hold any bytes; what enters the catalogue is UTF-8.
  const std::string stem = toValidUtf8(_stem(file));

  std::optional<std::string> id = displayOf(member(*object, "id"));
  if (!id) id = statString(stats, "id");
  // The id's last fallback is the snake-cased stem, while the name's keeps the stem as it is.
  if (!id) id = toSnakeCase(stem);

  std::optional<std::string> name = displayOf(member(*object, "name"));
  if (!name) name = displayOf(member(*object, "title"));
  if (!name) name = statString(stats, "name");
  if (!name) name = stem;

  // Only source and updated_at look inside a {"value": ...} wrapper; id and name display the
  // member as it stands.
  std::optional<std::string> source = unwrappedTextOf(member(*object, "source"));
  if (!source) source = statString(stats, "source");

  // Taken only when needed, and per file: each resource gets its own moment.
  std::optional<std::string> updatedAt = unwrappedTextOf(member(*object, "updated_at"));
  if (!updatedAt) updatedAt = statString(stats, "updated_at");
  // The clock is read only when neither the document nor its stats give updated_at.
  if (!updatedAt) updatedAt = localIsoTimeNow();

  // A missing or null "resource_id" makes the type "resource".
  const std::string resourceType = displayOf(member(*object, "resource_id")).value_or("resource");

  ResourceRecord record;
  // Without a source buildFileName gets "", so the name gets no source suffix.
  record.packageName = storablePackageName(buildFileName(resourceType, *name, source.value_or("")));
  record.entry["id"] = std::move(*id);
  record.entry["name"] = std::move(*name);
  // The catalogue path uses the same storable name as packageName, so it names the file written
  // for this record.
  record.entry["path"] = "resources/" + record.packageName + ".kel";
  record.entry["updated_at"] = std::move(*updatedAt);
  return record;
}

}  // namespace kel
