// `kel dev` as an author runs it: on loopback, without announcements, on a
// free port; start, edit, read the rebuilt file over HTTP, break a file and
// fix it, then Ctrl-C.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kel_process.h"
#include "support/abandoned_downloads.h"
#include "support/loopback_get.h"
#include "support/run_shell.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::KelProcess;
using test::runShell;
using test::shellQuoted;
using test::TempTree;

const std::string kKel = KEL_EXECUTABLE;
const std::string kStarterPack = std::string(KEL_SOURCE_DIR) + "/examples/starter-pack";

bool isBuildLine(const std::string& line) {
  // "14:03:27 built everything in 12 ms" or "14:03:27 rebuilt in 3 ms — ..."
  return line.size() > 9 && line[2] == ':' && line[5] == ':' &&
         (line.find(" built everything in ") == 8 || line.find(" rebuilt in ") == 8);
}

TEST(KelDev, BuildsServesRebuildsOnSaveSurvivesAnErrorAndStopsOnCtrlC) {
  TempTree tree;
  const fs::path input = tree / "pack";
  fs::copy(kStarterPack, input, fs::copy_options::recursive);
  const fs::path target = tree / "served";
  KelProcess dev(kKel, {"dev", input.string(), target.string(), "--bind", "127.0.0.1", "--port",
                        "0", "--no-announce"});

  EXPECT_EQ(dev.readLine(), "Output folder: " + target.string());
  const std::string started = "🚀 Local server started on http://localhost:";
  const std::string first = dev.readLine();
  ASSERT_EQ(first.rfind(started, 0), 0u) << dev.seen();
  const auto port = static_cast<unsigned short>(std::stoi(first.substr(started.size())));
  ASSERT_NE(dev.readUntil([](const std::string& line) { return line.starts_with("Watching "); }),
            "")
      << dev.seen();
  ASSERT_NE(dev.readUntil(isBuildLine), "") << dev.seen();
  EXPECT_NE(test::loopbackGetBody(port, "/systems.json").find("\"ember_realms\""),
            std::string::npos);

  // A save rebuilds, and the server hands out the new bytes.
  tree.write("pack/ember-realms/system/name.json", R"("Ember Realms Reforged")");
  ASSERT_NE(dev.readUntil(isBuildLine), "") << dev.seen();
  EXPECT_NE(test::loopbackGetBody(port, "/ember-realms/system.composed.json")
                .find("Ember Realms Reforged"),
            std::string::npos);

  // A broken file: its location, then every problem of the input (a second
  // broken file, a resource, shows as well), then the loop waits; the fix
  // rebuilds.
  tree.write("pack/ember-realms/resource_instances/torn.json", "{\"name\": ");
  tree.write("pack/ember-realms/system/broken.json", "{\n  \"a\" 1\n}\n");
  // A build that saw the first file only fails on it; the one that sees both
  // fails on the part file, read before the resources.
  const std::string broken = (input / "ember-realms" / "system" / "broken.json").string();
  const std::string error = "error: " + broken + ":2:7: expected ':' after an object key";
  ASSERT_EQ(
      dev.readUntil([&](const std::string& line) { return line == error || isBuildLine(line); }),
      error)
      << dev.seen();
  const std::string torn = (input / "ember-realms" / "resource_instances" / "torn.json").string();
  for (const std::string& expected :
       {torn + ":1:10: error: unexpected end of text, expected a value after ':'",
        std::string("{\"name\": "), std::string("         ^"),
        broken + ":2:7: error: expected ':' after an object key", std::string("  \"a\" 1"),
        std::string("      ^"), std::string("2 errors, 0 warnings")}) {
    EXPECT_EQ(dev.readLine(), expected) << dev.seen();
  }
  fs::remove(input / "ember-realms" / "resource_instances" / "torn.json");
  const std::string waiting = dev.readLine();
  EXPECT_TRUE(waiting.ends_with(" build failed — waiting for changes")) << waiting;
  fs::remove(input / "ember-realms" / "system" / "broken.json");
  ASSERT_NE(dev.readUntil(isBuildLine), "") << dev.seen();

  EXPECT_EQ(dev.stop(SIGINT), 0);
  EXPECT_EQ(dev.readUntil([](const std::string& line) { return line == "🛑 Server stopped."; }),
            "🛑 Server stopped.")
      << dev.seen();
  // Not a terminal: no colour, no status line.
  EXPECT_EQ(dev.seen().find('\033'), std::string::npos) << dev.seen();
  EXPECT_EQ(dev.seen().find('\r'), std::string::npos) << dev.seen();
  // Without --verbose the builder's own lines stay out.
  EXPECT_EQ(dev.seen().find("[builder] "), std::string::npos) << dev.seen();
}

TEST(KelDev, ClientsThatAbandonLargeDownloadsCostOnlyTheirConnections) {
  TempTree tree;
  const fs::path target = tree / "served";
  fs::create_directories(target);
  test::writeLargeSparseFile(target / "big.bin");  // a build never deletes it
  KelProcess dev(kKel, {"dev", kStarterPack, target.string(), "--bind", "127.0.0.1", "--port", "0",
                        "--no-announce"});
  const std::string started = "🚀 Local server started on http://localhost:";
  const std::string line =
      dev.readUntil([&](const std::string& line) { return line.starts_with(started); });
  ASSERT_FALSE(line.empty()) << dev.seen();
  const auto port = static_cast<unsigned short>(std::stoi(line.substr(started.size())));
  ASSERT_NE(dev.readUntil(isBuildLine), "") << dev.seen();

  {
    test::StalledClients stalled;
    test::abandonDownloads(port, "/big.bin", 4, stalled);
    EXPECT_NE(test::loopbackGetBody(port, "/systems.json").find("\"ember_realms\""),
              std::string::npos);
  }
  EXPECT_NE(test::loopbackGetBody(port, "/systems.json").find("\"ember_realms\""),
            std::string::npos);
  EXPECT_EQ(dev.stop(SIGINT), 0) << "ended by a signal\n" << dev.seen();
}

TEST(KelDev, WithoutTargetUsesTheWorkbenchDevOutputAndWithoutServerStopsOnSigterm) {
  TempTree tree;
  const fs::path dataHome = tree / "data";
  ASSERT_EQ(::setenv("XDG_DATA_HOME", dataHome.c_str(), 1), 0);
  KelProcess dev(kKel, {"dev", kStarterPack, "--no-serve", "--verbose"});
  ::unsetenv("XDG_DATA_HOME");
  const fs::path devOutput = dataHome / "kel-devtool" / "dev_output";
  EXPECT_EQ(dev.readLine(), "Output folder: " + devOutput.string());
  EXPECT_TRUE(dev.readLine().starts_with("Watching ")) << dev.seen();
  ASSERT_NE(dev.readUntil(isBuildLine), "") << dev.seen();
  EXPECT_TRUE(fs::exists(devOutput / "systems.kel"));
  EXPECT_NE(dev.seen().find("[builder] Systems compiled: "), std::string::npos) << dev.seen();
  EXPECT_EQ(dev.stop(SIGTERM), 0);
  EXPECT_EQ(dev.seen().find("Local server started"), std::string::npos);
}

TEST(KelDev, UsageErrorsAndHelp) {
  TempTree tree;
  struct Case {
    std::string args;
    int exitCode;
    const char* mention;
  };
  const Case cases[] = {
      {"dev --help", 0, "usage: kel dev INPUT [TARGET]"},
      {"help dev", 0, "--no-announce"},
      {"help dev", 0, "Ctrl-C"},
      {"help", 0, "dev INPUT [TARGET]"},
      {"dev", 2, "usage: kel dev"},
      {"dev a b c", 2, "usage: kel dev"},
      {"dev --port 70000 dir", 2, "error: --port needs a number"},
      {"dev --announce-to nowhere dir", 2, "error: --announce-to needs an IPv4 address"},
      {"dev --frobnicate dir", 2, "usage: kel dev"},
      {"dev " + shellQuoted((tree / "missing").string()), 1, "is not a folder"},
      // The same folder by another spelling is still INPUT itself.
      {"dev " + shellQuoted(tree.root().string()) + " " +
           shellQuoted((tree / "sub" / "..").string()) + " --no-serve",
       1, "is the INPUT folder itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto result = runShell(kKel + " " + c.args + " 2>&1");
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.out.find(c.mention), std::string::npos) << result.out;
  }
}

TEST(KelDev, APortThatIsTakenEndsWithExitOne) {
  TempTree tree;
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::listen(blocker, 1);
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  auto taken =
      runShell(kKel + " dev " + shellQuoted(kStarterPack) + " " +
               shellQuoted((tree / "out").string()) + " --no-announce --bind 127.0.0.1 --port " +
               std::to_string(ntohs(address.sin_port)) + " 2>&1");
  ::close(blocker);
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.out.find("error: bind: Address already in use"), std::string::npos) << taken.out;
}

}  // namespace
}  // namespace kel
