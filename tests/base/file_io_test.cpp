/*
 * Checks that writeFileAtomic creates missing folders and replaces the whole content, and that a
 * failed rename keeps the old data and removes the temporary. It also checks that read errors
 * carry the full path. readRegularFile must return no content, without blocking, for FIFOs,
 * devices, folders and sockets, but throw for a missing file or a dangling link. fileNameOf must
 * drop trailing separators.
 */
#include "base/file_io.h"
#include "base/path_text.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include "base/file_descriptor.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

using test::TempTree;

TEST(FileIo, WriteCreatesFoldersAndReplacesWholeContent) {
  TempTree tree;
  auto file = tree / "a/b/c.kel";
  writeFileAtomic(file, std::string(100000, 'x'));
  // 100000 bytes, then five: reading back only "short" shows the new content replaced the file
  // rather than overwriting its start.
  writeFileAtomic(file, "short");
  EXPECT_EQ(readFileBytes(file), "short");
  // Only c.kel may remain in a/b, so no temporary is left after either write.
  for (const auto& entry : std::filesystem::directory_iterator(tree / "a/b")) {
    EXPECT_EQ(entry.path().filename(), "c.kel");
  }
}

// Every name the file system stores is written, and replaced: the temporary
// name of a replacement does not hold it.
TEST(FileIo, LongestOutputNameIsWrittenAndReplaced) {
  TempTree tree;
  const auto file = tree / std::string(kLongestOutputFileName, 'n');
  writeFileAtomic(file, "first");
  writeFileAtomic(file, "second");
  EXPECT_EQ(readFileBytes(file), "second");
  // One byte past NAME_MAX cannot be stored, so the write must fail with a filesystem_error.
  EXPECT_THROW(writeFileAtomic(tree / std::string(NAME_MAX + 1, 'n'), "x"),
               std::filesystem::filesystem_error);
}

TEST(FileIo, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempTree tree;
  tree.mkdir("out/target.json");  // a folder where the file should go: the rename fails
  tree.write("out/target.json/inside", "old");
  EXPECT_THROW(writeFileAtomic(tree / "out/target.json", "new"), std::filesystem::filesystem_error);
  // The folder standing in the way and its content are untouched.
  EXPECT_EQ(TempTree::read(tree / "out/target.json/inside"), "old");
  // Nothing with the temporary prefix remains, so the failed write removed its temporary.
  for (const auto& entry : std::filesystem::directory_iterator(tree / "out")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kel-tmp.")) << entry.path();
  }
}

TEST(FileIo, ReadErrorsNameTheFile) {
  TempTree tree;
  tree.mkdir("folder");
  // A missing file and a folder both have to throw, and the message must contain the full path.
  for (const char* name : {"missing.json", "folder"}) {
    try {
      readFileBytes(tree / name);
      // Reached only if the read did not throw.
      ADD_FAILURE() << name;
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_NE(std::string(error.what()).find((tree / name).string()), std::string::npos)
          << error.what();
    }
  }
}

// Nothing but a regular file is read, and nothing waits: a FIFO without a
// writer and a link to /dev/zero come back at once with no content.
TEST(FileIo, ReadRegularFileReadsOnlyRegularFiles) {
  TempTree tree;
  tree.write("file.json", "{}");
  tree.write("empty.json", "");
  std::filesystem::create_symlink(tree / "file.json", tree / "link.json");
  // With no writer, a plain blocking open of this FIFO for reading would wait, so mishandling it
  // hangs the test instead of failing it.
  ASSERT_EQ(::mkfifo((tree / "fifo.json").c_str(), 0644), 0);
  // Reading /dev/zero never reaches an end, so it too must be refused before reading.
  std::filesystem::create_symlink("/dev/zero", tree / "zero.json");
  tree.mkdir("folder.json");
  FileDescriptor socketFd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (tree / "socket.json").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(socketFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"file.json", "{}"},           {"empty.json", ""},          {"link.json", "{}"},
      {"fifo.json", std::nullopt},   {"zero.json", std::nullopt}, {"folder.json", std::nullopt},
      {"socket.json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The link to file.json reads through to "{}"; every other non-regular entry yields nullopt
    // rather than throwing.
    EXPECT_EQ(readRegularFile(tree / c.name), c.expected);
  }
}

TEST(FileIo, ReadRegularFileErrorsNameTheFile) {
  TempTree tree;
  std::filesystem::create_symlink(tree / "missing.json", tree / "dangling.json");
  // Unlike the non-regular entries above, a missing file and a dangling link throw, naming the
  // path.
  for (const char* name : {"missing.json", "dangling.json"}) {
    try {
      readRegularFile(tree / name);
      ADD_FAILURE() << name;
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_NE(std::string(error.what()).find((tree / name).string()), std::string::npos)
          << error.what();
    }
  }
}

TEST(FileIo, FileNameOfIgnoresTrailingSeparators) {
  EXPECT_EQ(fileNameOf("a/b/"), "b");
  // std::filesystem::path would give an empty filename for a trailing separator; fileNameOf gives
  // the last real component.
  EXPECT_EQ(fileNameOf("a/b//"), "b");
  EXPECT_EQ(fileNameOf("b"), "b");
}

}  // namespace
}  // namespace kel
