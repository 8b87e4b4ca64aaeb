#include "config/dev_config.h"

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/thread_context.h"
#include "support/console_capture.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace kel {
namespace {

namespace fs = std::filesystem;

// A private application-support directory plus a capture of console lines.
class DevConfigTest : public ::testing::Test {
 protected:
  fs::path configFile() const { return dir_ / ".kel_dev_config.json"; }
  void writeConfig(const std::string& text) const { std::ofstream(configFile()) << text; }

  test::TempTree tree_;
  const fs::path dir_ = tree_.root();
  test::ConsoleCapture capture_;
  const std::vector<std::string>& console_ = capture_.lines();
};

TEST_F(DevConfigTest, MissingFileGivesEmptyConfigurationSilentlyAndCreatesNothing) {
  EXPECT_EQ(DevConfig::load(dir_), DevConfig{});
  EXPECT_TRUE(console_.empty());
  EXPECT_FALSE(fs::exists(configFile()));
}

TEST_F(DevConfigTest, SaveWritesCompactObjectWithBothMembersInOrder) {
  DevConfig config;
  config.inputFolder = "/home/ann/packs";
  config.save(dir_);
  EXPECT_EQ(readFileBytes(configFile()),
            R"({"inputFolder":"/home/ann/packs","outputFolder":null})");

  config.inputFolder.reset();
  config.outputFolder = "/tmp/release";
  config.save(dir_);
  EXPECT_EQ(readFileBytes(configFile()), R"({"inputFolder":null,"outputFolder":"/tmp/release"})");
}

TEST_F(DevConfigTest, SaveCreatesMissingApplicationSupportDirectory) {
  const fs::path nested = dir_ / "fresh" / "kel-devtool";
  DevConfig config;
  config.outputFolder = "/out";
  config.save(nested);
  EXPECT_EQ(DevConfig::load(nested), config);
}

TEST_F(DevConfigTest, PathsRoundTripUnchanged) {
  const std::vector<std::string> paths = {
      R"(C:\Users\Zoë\packs)",       // backslashes are written doubled
      "/home/ann/Spiele \"alt\"/π",  // quotes escaped, non-ASCII written as is
      "/tmp/tab\there",              // control characters escaped
  };
  for (const auto& path : paths) {
    DevConfig config;
    config.inputFolder = path;
    config.outputFolder = path + "/out";
    config.save(dir_);
    EXPECT_EQ(DevConfig::load(dir_), config) << path;
  }
  DevConfig windows;
  windows.inputFolder = R"(C:\a\b)";
  windows.save(dir_);
  EXPECT_EQ(readFileBytes(configFile()), R"({"inputFolder":"C:\\a\\b","outputFolder":null})");
  DevConfig greek;
  greek.inputFolder = "/π";
  greek.save(dir_);
  EXPECT_EQ(readFileBytes(configFile()), R"({"inputFolder":"/π","outputFolder":null})");
}

TEST_F(DevConfigTest, ReadingIgnoresOtherMembersAndTreatsMissingAsNull) {
  writeConfig(R"({"theme":"dark","outputFolder":"/out","extra":[1,2]})");
  DevConfig expected;
  expected.outputFolder = "/out";
  EXPECT_EQ(DevConfig::load(dir_), expected);
  EXPECT_TRUE(console_.empty());
}

TEST_F(DevConfigTest, MalformedFilesGiveEmptyConfigurationAndOneConsoleLine) {
  const std::vector<std::string> malformed = {
      R"({"inputFolder":42,"outputFolder":null})",  // member of another type
      R"({"inputFolder":"/a","outputFolder":true})",
      R"(["/a","/b"])",              // not an object
      R"({"inputFolder":"/a")",      // truncated
      "{\"inputFolder\":\"\xff\"}",  // not UTF-8
      "",
  };
  for (const auto& text : malformed) {
    capture_.clear();
    writeConfig(text);
    EXPECT_EQ(DevConfig::load(dir_), DevConfig{}) << text;
    ASSERT_EQ(console_.size(), 1u) << text;
    EXPECT_EQ(console_[0].rfind("❌ Failed to parse config file: ", 0), 0u) << console_[0];
    EXPECT_GT(console_[0].size(), std::string("❌ Failed to parse config file: ").size());
    EXPECT_EQ(readFileBytes(configFile()), text) << "a failed load must leave the file alone";
  }
}

TEST_F(DevConfigTest, UnreadableFileIsAParseFailureNotACrash) {
  fs::create_directories(configFile());  // a folder where the file should be
  EXPECT_EQ(DevConfig::load(dir_), DevConfig{});
  ASSERT_EQ(console_.size(), 1u);
  EXPECT_EQ(console_[0].rfind("❌ Failed to parse config file: ", 0), 0u);
}

// Reading must never block: a FIFO or a device is refused without being
// opened. A regular file is read whatever its size.
TEST_F(DevConfigTest, OnlyARegularFileIsRead) {
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* mention;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(configFile().c_str(), 0600), 0); }, "not a regular file"},
      {"device", [&] { fs::create_symlink("/dev/zero", configFile()); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(configFile());
    capture_.clear();
    c.make();
    EXPECT_EQ(DevConfig::load(dir_), DevConfig{});
    ASSERT_EQ(console_.size(), 1u);
    EXPECT_EQ(console_[0].rfind("❌ Failed to parse config file: ", 0), 0u) << console_[0];
    EXPECT_NE(console_[0].find(c.mention), std::string::npos) << console_[0];
  }
  // A valid object larger than any configuration needs is still one.
  fs::remove(configFile());
  capture_.clear();
  const std::string longPath = "/" + std::string(2 << 20, 'a');
  std::ofstream(configFile()) << R"({"notes":")" << std::string(3 << 20, 'n')
                              << R"(","inputFolder":")" << longPath << R"("})";
  EXPECT_EQ(DevConfig::load(dir_).inputFolder, std::optional<std::string>(longPath));
  EXPECT_TRUE(console_.empty());
  // A link to a regular file is read as that file.
  fs::remove(configFile());
  std::ofstream(dir_ / "elsewhere.json") << R"({"inputFolder":"/linked"})";
  fs::create_symlink(dir_ / "elsewhere.json", configFile());
  EXPECT_EQ(DevConfig::load(dir_).inputFolder, std::optional<std::string>("/linked"));
}

// The file is a regular one when looked for, and a FIFO by the time it is
// opened (swapped in by another program): the type is checked on what was
// opened, so the read is refused instead of waiting for a writer for ever.
TEST_F(DevConfigTest, AFifoSwappedInAfterTheFileWasFoundIsRefusedWithoutBlocking) {
  writeConfig(R"({"inputFolder":"/packs"})");
  const fs::path fifo = dir_ / "swap.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  class SwapInFifo : public FileSystem {
   public:
    SwapInFifo(fs::path file, fs::path fifo) : file_(std::move(file)), fifo_(std::move(fifo)) {}
    int open(int folder, const char* path, int flags, mode_t mode) override {
      if (path == file_.native() && fs::exists(fifo_)) fs::rename(fifo_, file_);
      return FileSystem::open(folder, path, flags, mode);
    }

   private:
    fs::path file_, fifo_;
  } swapping(configFile(), fifo);
  const UsingFileSystem scope(swapping);
  // On a thread of its own, writing to this test's console.
  DevConfig loaded;
  loaded.inputFolder = "unchanged";
  auto loading =
      std::async(std::launch::async, withThreadContext([&] { loaded = DevConfig::load(dir_); }));
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the blocked open go, so that the failure does not hang the run.
    std::ofstream release(configFile());
    FAIL() << "loading waited on the FIFO";
  }
  loading.get();
  EXPECT_EQ(loaded, DevConfig{});
  ASSERT_EQ(console_.size(), 1u);
  EXPECT_NE(console_[0].find("not a regular file"), std::string::npos) << console_[0];
  EXPECT_FALSE(fs::exists(fifo));  // it was swapped in, so the case did happen
}

TEST_F(DevConfigTest, SaveReplacesMalformedFileWithValidObject) {
  writeConfig(R"({"inputFolder":42})");
  DevConfig config = DevConfig::load(dir_);
  config.inputFolder = "/new";
  config.save(dir_);
  EXPECT_EQ(readFileBytes(configFile()), R"({"inputFolder":"/new","outputFolder":null})");
}

}  // namespace
}  // namespace kel
