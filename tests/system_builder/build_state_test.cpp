// The build state's bytes: what goes in comes out, the header tells the
// length of the whole, and any change to the bytes is refused.
#include "system_builder/build/build_state.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

BuildState sampleState() {
  BuildState state;
  state.target = "/work/out";
  state.targetDevice = 7;
  state.targetInode = 1234567;
  state.pack = "pack-3";
  state.packLength = 1 << 20;
  state.outputs.put(nameKey("systems.json"), OutputMemory{{1, 2, 3, 4, 5}, 0xABCDEF});
  state.pieces.put(nameKey("alpha/resources/a.kel"),
                   PieceMemory{{6, 7, 8, 9, 10}, 300, 4000, 0x1234, 0x5678, 5120});
  SystemMemory& system = state.systems["alpha"];
  system.sourceFolder = "/work/in/alpha";
  system.sources = {{"system", SourceItem::folder, {}},
                    {"system/a.json", SourceItem::file, {1, 1, 1, 1, 1}}};
  system.lines = {"[builder] Using resource instances dir: x", "[builder] ✅ ünïcode"};
  system.hasData = true;
  system.id = "alpha";
  system.name = "Alpha";
  system.documentHash = ~0ULL;  // the longest number
  ResourceMemory resource;
  resource.packageName = "spell_fire";
  resource.entryText = "    {\"id\": \"fire\"}";
  system.resources.put(nameKey("fire.json"), resource);
  system.archivePieces = {0, 300, 1ULL << 40};
  return state;
}

TEST(BuildState, EncodesToExactlyTheLengthItsHeaderGivesAndDecodesBack) {
  BuildState state = sampleState();
  const std::string bytes = encodeBuildState(state);
  EXPECT_EQ(buildStateLength(bytes), bytes.size());
  EXPECT_EQ(bytes.capacity(), bytes.size());  // made in one block of the exact size
  std::optional<BuildState> decoded = decodeBuildState(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(encodeBuildState(*decoded), bytes);
  EXPECT_EQ(decoded->pieces.find(nameKey("alpha/resources/a.kel"))->packedCrc, 0x5678u);
  EXPECT_EQ(decoded->systems.at("alpha").archivePieces, state.systems.at("alpha").archivePieces);
}

TEST(BuildState, AnyChangedByteOrLengthIsRefused) {
  BuildState state = sampleState();
  const std::string bytes = encodeBuildState(state);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(decodeBuildState(changed)) << "byte " << at;
  }
  EXPECT_FALSE(decodeBuildState(bytes + '\0'));
  EXPECT_FALSE(decodeBuildState(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(buildStateLength(bytes.substr(0, kBuildStateHeaderSize - 1)));
}

}  // namespace
}  // namespace kel
