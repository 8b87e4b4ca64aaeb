// The outputs a build reports as changed, with the N-th file operation of the
// build failing, for every N: whatever the build got to before it failed,
// the list names exactly the files whose bytes differ from before it, which
// is what a client is told to fetch again.
#include "dev_loop/dev_build.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/file_identity.h"
#include "base/file_system.h"
#include "support/console_capture.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// The real calls, counted, with the N-th one failing with EIO.
class FailingFileSystem : public FileSystem {
 public:
  long failAt = 0;  // 1-based; 0: never
  long count = 0;

  int open(int folder, const char* path, int flags, mode_t mode) override {
    return hit() ? -1 : FileSystem::open(folder, path, flags, mode);
  }
  int stat(int folder, const char* path, struct ::stat& info, int flags) override {
    return hit() ? -1 : FileSystem::stat(folder, path, info, flags);
  }
  ssize_t read(int fd, void* into, std::size_t size, off_t at) override {
    return hit() ? -1 : FileSystem::read(fd, into, size, at);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size, off_t at) override {
    return hit() ? -1 : FileSystem::write(fd, bytes, size, at);
  }
  int names(int folder, std::vector<std::string>& into) override {
    return hit() ? -1 : FileSystem::names(folder, into);
  }
  int makeFolder(int folder, const char* path, mode_t mode) override {
    return hit() ? -1 : FileSystem::makeFolder(folder, path, mode);
  }
  int link(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
    return hit() ? -1 : FileSystem::link(fromFolder, from, toFolder, to, flags);
  }
  int rename(int fromFolder, const char* from, int toFolder, const char* to) override {
    return hit() ? -1 : FileSystem::rename(fromFolder, from, toFolder, to);
  }
  int remove(int folder, const char* path, int flags) override {
    return hit() ? -1 : FileSystem::remove(folder, path, flags);
  }
  int lock(int fd, int operation) override { return hit() ? -1 : FileSystem::lock(fd, operation); }
  int pathOf(int fd, std::string& into) override {
    return hit() ? -1 : FileSystem::pathOf(fd, into);
  }

 private:
  bool hit() {
    std::lock_guard lock(mutex_);
    if (++count != failAt) return false;
    errno = EIO;
    return true;
  }
  std::mutex mutex_;
};

struct OutputFile {
  std::string bytes;
  FileIdentity identity;
};

// Every file of the target by its "/"-separated path.
std::map<std::string, OutputFile> filesOf(const fs::path& target) {
  std::map<std::string, OutputFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().filename().string().starts_with(".kel-tmp.")) continue;
    files[entry.path().lexically_relative(target).generic_string()] = {
        TempTree::read(entry.path()), *regularFileIdentityOf(entry.path())};
  }
  return files;
}

// The files whose bytes differ, and those put in place anew, whatever their
// bytes: an archive made again within the same second as before has the
// same bytes.
struct Differences {
  std::set<std::string> bytes;
  std::set<std::string> replaced;
};

Differences differencesBetween(const std::map<std::string, OutputFile>& before,
                               const std::map<std::string, OutputFile>& after) {
  Differences differences;
  for (const auto& [file, now] : after) {
    const auto old = before.find(file);
    if (old == before.end() || old->second.bytes != now.bytes) differences.bytes.insert(file);
    if (old == before.end() || old->second.identity != now.identity)
      differences.replaced.insert(file);
  }
  return differences;
}

// Every file whose bytes changed is reported, and every file reported was
// put in place anew.
void expectReported(const DevBuildOutcome& outcome, const Differences& differences) {
  const std::set<std::string> reported(outcome.changedOutputs.begin(),
                                       outcome.changedOutputs.end());
  const std::string how = outcome.succeeded() ? "succeeded" : outcome.errorMessage;
  for (const std::string& file : differences.bytes) {
    EXPECT_TRUE(reported.contains(file)) << file << " changed unreported; " << how;
  }
  for (const std::string& file : reported) {
    EXPECT_TRUE(differences.replaced.contains(file)) << file << " reported unwritten; " << how;
  }
}

class ChangedOutputsUnderFaults : public testing::Test {
 protected:
  // A first build, then an edit of a system's name and of one resource; the
  // build after that is the one faulted.
  static void prepare(const TempTree& tree, const BuildOptions& options) {
    fs::copy(fs::path(KEL_SOURCE_DIR) / "examples" / "starter-pack", tree / "pack",
             fs::copy_options::recursive);
    buildAll(tree / "pack", tree / "out", options);
    tree.write("pack/ember-realms/system/name.json", R"("Ember Realms Reforged")");
    tree.write("pack/ember-realms/resource_instances/goblin.json",
               R"({"id": "goblin", "name": "Goblin Chief", "resource_id": "monster"})");
  }
  static BuildOptions optionsIn(const TempTree& tree) {
    BuildOptions options;
    // One thread: the N-th operation is the same one in every run.
    options.threadCount = 1;
    options.stateFolder = tree / "state";
    options.timestampGranularity = std::chrono::nanoseconds(0);
    options.onNotice = [](const std::string&) {};
    return options;
  }
};

TEST_F(ChangedOutputsUnderFaults, NameExactlyTheFilesWhoseBytesChanged) {
  test::ConsoleCapture quiet;
  FailingFileSystem files;
  long operations = 0;
  {
    TempTree tree;
    const BuildOptions options = optionsIn(tree);
    prepare(tree, options);
    const auto before = filesOf(tree / "out");
    const UsingFileSystem scope(files);
    const DevBuildOutcome outcome =
        runDevBuild(builderBuildFunction(), tree / "pack", tree / "out", options);
    operations = files.count;
    ASSERT_TRUE(outcome.succeeded()) << outcome.errorMessage;
    const Differences differences = differencesBetween(before, filesOf(tree / "out"));
    expectReported(outcome, differences);
    EXPECT_TRUE(differences.bytes.contains("ember-realms/resources.kel.gzip"));
  }
  ASSERT_GT(operations, 10);

  for (long failAt = 1; failAt <= operations; ++failAt) {
    SCOPED_TRACE("operation " + std::to_string(failAt) + " of " + std::to_string(operations));
    TempTree tree;
    const BuildOptions options = optionsIn(tree);
    prepare(tree, options);
    const auto before = filesOf(tree / "out");
    DevBuildOutcome outcome;
    {
      files.count = 0;
      files.failAt = failAt;
      const UsingFileSystem scope(files);
      outcome = runDevBuild(builderBuildFunction(), tree / "pack", tree / "out", options);
      files.failAt = 0;
    }
    expectReported(outcome, differencesBetween(before, filesOf(tree / "out")));
  }
}

}  // namespace
}  // namespace kel
