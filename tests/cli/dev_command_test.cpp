// `kel dev` as an author runs it: on loopback, without announcements, on a
// free port; start, edit, read the rebuilt file over HTTP, break a file and
// fix it, save as an autosaving editor does, then Ctrl-C.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kel_process.h"
#include "local_server/http_test_client.h"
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
// Known before the server starts; below the ephemeral range, so that no
// client socket of a test running beside this one holds it.
constexpr unsigned short kFirstBuildPort = 29281;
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
  EXPECT_TRUE(dev.readLine().starts_with("Watching ")) << dev.seen();
  // The first build, then the server: a client finds what the build made.
  const std::string started = "🚀 Local server started on http://localhost:";
  const std::string built = dev.readUntil(
      [&](const std::string& line) { return isBuildLine(line) || line.starts_with(started); });
  ASSERT_TRUE(isBuildLine(built)) << dev.seen();
  const std::string first = dev.readLine();
  ASSERT_EQ(first.rfind(started, 0), 0u) << dev.seen();
  const auto port = static_cast<unsigned short>(std::stoi(first.substr(started.size())));
  const std::string serving = dev.readLine();
  EXPECT_TRUE(serving.starts_with("Serving at http://") &&
              serving.ends_with(":" + std::to_string(port)))
      << dev.seen();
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

// A client app learns of each build at once: a long-poll held on a file is
// answered with the new bytes, and the event stream gets one "build" event
// naming what the build changed, ok false for a failed build.
TEST(KelDev, TellsClientsOfEachBuildAtOnce) {
  using namespace std::chrono_literals;
  TempTree tree;
  const fs::path input = tree / "pack";
  fs::copy(kStarterPack, input, fs::copy_options::recursive);
  const fs::path target = tree / "served";
  KelProcess dev(kKel, {"dev", input.string(), target.string(), "--bind", "127.0.0.1", "--port",
                        "0", "--no-announce"});
  const std::string started = "🚀 Local server started on http://localhost:";
  const std::string first =
      dev.readUntil([&](const std::string& line) { return line.starts_with(started); });
  ASSERT_FALSE(first.empty()) << dev.seen();
  const auto port = static_cast<unsigned short>(std::stoi(first.substr(started.size())));

  test::TestConnection stream(port, 30s);
  stream.send("GET / HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
  ASSERT_EQ(stream.readResponse(/*afterHead=*/true).status, 200);
  ASSERT_EQ(stream.readUntil("\n\n"), "retry: 1000\n\n");

  const std::string document = "/ember-realms/system.composed.json";
  const auto tag = test::httpRequest(port, document).header("etag");
  test::TestConnection held(port, 30s);
  held.send("GET " + document + " HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + tag +
            "\r\nPrefer: wait=60\r\n\r\n");
  ASSERT_TRUE(held.quietFor(300ms));

  tree.write("pack/ember-realms/system/name.json", R"("Ember Realms Reforged")");
  const auto answer = held.readResponse();
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("Ember Realms Reforged"), std::string::npos);
  EXPECT_EQ(answer.header("preference-applied"), "wait=60");
  EXPECT_EQ(stream.readUntil("\n\n"),
            "id: 2\nevent: build\ndata: {\"build\":2,\"ok\":true,\"changed\":["
            "\"ember-realms/system.composed.json\",\"ember-realms/system.kel\",\"systems.json\","
            "\"systems.kel\"]}\n\n");

  tree.write("pack/ember-realms/system/broken.json", "{");
  const std::string failed = stream.readUntil("\n\n");
  EXPECT_EQ(failed.rfind("id: 3\nevent: build\ndata: {\"build\":3,\"ok\":false,", 0), 0u) << failed;
  EXPECT_TRUE(stream.quietFor(500ms)) << "more events than builds";
  EXPECT_EQ(dev.stop(SIGINT), 0);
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

// While another build holds the target, `kel dev`'s first build waits and
// nothing answers on its port; once that build has ended the server starts,
// so a client that keeps asking gets the file or no answer, never a 404.
TEST(KelDev, ServesOnlyOnceItsFirstBuildHasEnded) {
  TempTree tree;
  const fs::path target = tree / "served";
  fs::create_directories(target);
  const int held = ::open(target.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  KelProcess dev(kKel, {"dev", kStarterPack, target.string(), "--bind", "127.0.0.1", "--port",
                        std::to_string(kFirstBuildPort), "--no-announce"});
  ASSERT_NE(dev.readUntil([](const std::string& line) {
    return line.find("another build into ") != std::string::npos;
  }),
            "")
      << dev.seen();
  EXPECT_EQ(test::loopbackGet(kFirstBuildPort, "/systems.json"), "");

  std::mutex mutex;
  std::vector<std::string> answers;  // status lines
  std::atomic<bool> asking = true;
  std::thread client([&] {
    while (asking) {
      const std::string response = test::loopbackGet(kFirstBuildPort, "/systems.json");
      if (!response.empty()) {
        std::lock_guard lock(mutex);
        answers.push_back(response.substr(0, response.find("\r\n")));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ::flock(held, LOCK_UN);
  ::close(held);
  const std::string started = "🚀 Local server started on http://localhost:";
  const std::string built = dev.readUntil(
      [&](const std::string& line) { return isBuildLine(line) || line.starts_with(started); });
  EXPECT_TRUE(isBuildLine(built)) << dev.seen();
  EXPECT_NE(dev.readUntil([&](const std::string& line) { return line.starts_with(started); }), "")
      << dev.seen();
  const auto answered = [&] {
    std::lock_guard lock(mutex);
    return answers.size() >= 3;
  };
  for (int wait = 0; wait < 3000 && !answered(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  asking = false;
  client.join();
  ASSERT_FALSE(answers.empty());
  for (const std::string& status : answers) EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_EQ(dev.stop(SIGINT), 0);
}

// An editor that autosaves every few milliseconds: builds that read the file
// half written fail, but they are no news; the author sees no failure, and
// the last save is built.
TEST(KelDev, AnAutosavingEditorShowsNoFailedBuilds) {
  TempTree tree;
  const fs::path input = tree / "pack";
  fs::copy(kStarterPack, input, fs::copy_options::recursive);
  const fs::path target = tree / "served";
  KelProcess dev(kKel, {"dev", input.string(), target.string(), "--no-serve"});
  ASSERT_NE(dev.readUntil(isBuildLine), "") << dev.seen();

  const fs::path name = input / "ember-realms" / "system" / "name.json";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int saves = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = "\"Ember save " + std::to_string(++saves) + "\"";
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), 6).flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    out.write(text.data() + 6, static_cast<std::streamsize>(text.size() - 6));
    out.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string lastSave = "\"Ember save " + std::to_string(saves) + "\"";
  const fs::path composed = target / "ember-realms" / "system.composed.json";
  bool built = false;
  for (int wait = 0; wait < 3000 && !built; ++wait) {
    built = TempTree::read(composed).find(lastSave) != std::string::npos;
    if (!built) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(built) << "the last save was never built";
  while (!dev.readLine(std::chrono::milliseconds(1000)).empty()) {
  }
  EXPECT_EQ(dev.stop(SIGINT), 0);
  EXPECT_EQ(dev.seen().find("build failed"), std::string::npos) << dev.seen();
  EXPECT_EQ(dev.seen().find("error: "), std::string::npos) << dev.seen();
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
      {"dev", 2, "kel: missing INPUT for dev"},
      {"dev a b c", 2, "unexpected argument 'c' for dev"},
      {"dev --port 70000 dir", 2, "kel: --port needs a number"},
      {"dev --announce-to nowhere dir", 2, "kel: --announce-to needs an IPv4 address"},
      {"dev --frobnicate dir", 2, "unknown option '--frobnicate' for dev"},
      {"dev -j 0 dir", 2, "kel: -j needs"},
      {"dev " + shellQuoted((tree / "missing").string()), 1, "does not exist"},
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
