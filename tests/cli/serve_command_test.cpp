// `kel serve` as a user runs it: on loopback, without announcements.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "base/file_io.h"
#include "kel_process.h"
#include "local_server/http_test_client.h"
#include "support/abandoned_downloads.h"
#include "support/loopback_get.h"
#include "support/run_shell.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

using namespace std::chrono_literals;
using test::runShell;
using test::shellQuoted;
using test::TempTree;

const std::string kKel = KEL_EXECUTABLE;

// A running `kel serve` on loopback; the test reads its standard output.
test::KelProcess startServe(const std::string& folder) {
  return test::KelProcess(kKel,
                          {"serve", "--bind", "127.0.0.1", "--port", "0", "--no-announce", folder},
                          test::KelProcess::Read::outputOnly);
}

// The port of a URL that standard output listed: "http://127.0.0.1:PORT".
unsigned short portOf(const std::string& url) {
  EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
  return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
}

TEST(KelServe, ServesUntilInterruptedAndStopsCleanly) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempTree tree;
    tree.write("systems.json", "{\"systems\":[]}");
    test::KelProcess serve = startServe(tree.root().string());

    // Standard output holds the address it listens on and nothing else.
    const std::string url = serve.readLine();
    const unsigned short port = portOf(url);

    const auto response = test::loopbackGet(port, "/systems.json");
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_TRUE(response.ends_with("\r\n\r\n{\"systems\":[]}")) << response;

    EXPECT_EQ(serve.stop(signal), 0);
    EXPECT_EQ(serve.readLine(), "");
    EXPECT_EQ(serve.seen(), url + "\n");
  }
}

// The server's status lines ("🚀 ...", "🛑 ...") are still there, on
// standard error.
TEST(KelServe, StatusLinesGoToStandardError) {
  TempTree tree;
  test::KelProcess serve(
      kKel, {"serve", "--bind", "127.0.0.1", "--port", "0", "--no-announce", tree.root().string()});
  // Both streams into one pipe: the status line comes first.
  const std::string started = serve.readLine();
  EXPECT_EQ(started.rfind("🚀 Local server started on http://localhost:", 0), 0u) << started;
  ASSERT_NE(serve.readUntil([](const std::string& line) { return line.starts_with("http://"); }),
            "")
      << serve.seen();
  EXPECT_EQ(serve.stop(SIGINT), 0);
  EXPECT_EQ(serve.readLine(), "🛑 Server stopped.");
}

TEST(KelServe, ClientsThatAbandonLargeDownloadsCostOnlyTheirConnections) {
  TempTree tree;
  tree.write("systems.json", "{\"systems\":[]}");
  test::writeLargeSparseFile(tree / "big.bin");
  test::KelProcess serve = startServe(tree.root().string());
  const auto port = portOf(serve.readLine());

  {
    test::StalledClients stalled;
    test::abandonDownloads(port, "/big.bin", 4, stalled);
    EXPECT_EQ(test::loopbackGetBody(port, "/systems.json"), "{\"systems\":[]}");
  }
  EXPECT_EQ(test::loopbackGetBody(port, "/systems.json"), "{\"systems\":[]}");
  EXPECT_EQ(serve.stop(SIGINT), 0) << "ended by a signal";
}

// The port of a `kel serve` that has printed its address: bound to one
// address, standard output holds that one URL.
unsigned short servingPort(test::KelProcess& serve) {
  return portOf(serve.readLine());
}

// `kel serve` builds nothing: it tells its clients of each settled burst of
// changes that something else makes in the folder.
TEST(KelServe, TellsClientsOfOutsideChanges) {
  using Clock = std::chrono::steady_clock;
  TempTree tree;
  tree.write("systems.json", "{\"v\":1}");
  tree.write("sys/b.kel", "b");
  test::KelProcess serve = startServe(tree.root().string());
  const auto port = servingPort(serve);

  test::TestConnection stream(port, 10s);
  stream.send("GET / HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
  ASSERT_EQ(stream.readResponse(/*afterHead=*/true).status, 200);
  ASSERT_EQ(stream.readUntil("\n\n"), "retry: 1000\n\n");

  const auto tag = test::httpRequest(port, "/systems.json").header("etag");
  test::TestConnection held(port, 30s);
  held.send("GET /systems.json HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + tag +
            "\r\nPrefer: wait=60\r\n\r\n");
  ASSERT_TRUE(held.quietFor(300ms));

  // As a tool writes a file: a temporary one renamed over the old.
  const auto start = Clock::now();
  writeFileAtomic(tree / "systems.json", "{\"v\":2}");
  const auto answer = held.readResponse();
  EXPECT_EQ(answer.body, "{\"v\":2}");
  EXPECT_EQ(answer.header("preference-applied"), "wait=60");
  // Within a second is the goal; the bound is generous for a loaded machine.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(stream.readUntil("\n\n"),
            "id: 1\nevent: build\ndata: {\"build\":1,\"ok\":true,\"changed\":[\"systems.json\"]}"
            "\n\n");

  // One burst, one event, with every file it touched: a folder moved in at
  // once, then a file removed.
  TempTree staging;
  staging.write("new folder/c d.json", "[]");
  staging.write("new folder/a.kel", "a");
  std::filesystem::rename(staging / "new folder", tree / "new folder");
  EXPECT_EQ(stream.readUntil("\n\n"),
            "id: 2\nevent: build\ndata: {\"build\":2,\"ok\":true,\"changed\":"
            "[\"new folder/a.kel\",\"new folder/c d.json\"]}\n\n");
  std::filesystem::remove(tree / "sys/b.kel");
  EXPECT_EQ(stream.readUntil("\n\n"),
            "id: 3\nevent: build\ndata: {\"build\":3,\"ok\":true,\"changed\":[\"sys/b.kel\"]}"
            "\n\n");
  EXPECT_TRUE(stream.quietFor(500ms)) << "more events than bursts";
  EXPECT_EQ(serve.stop(SIGINT), 0);
}

// examples/client/watch.py, as its README section runs it, given the URL.
TEST(KelServe, TheExampleClientPrintsEachNewVersion) {
  const auto python = runShell("command -v python3");
  if (python.exitCode != 0) GTEST_SKIP() << "python3 is not installed";
  TempTree tree;
  const auto catalogue = [](const std::string& name) {
    return R"({"systems": [{"id": "ember", "name": ")" + name +
           R"(", "abbreviation": null, "version": "dev", "min_app_version": null, "path": "ember"}]})";
  };
  tree.write("systems.json", catalogue("Ember Realms"));
  test::KelProcess serve = startServe(tree.root().string());
  const auto port = servingPort(serve);

  test::KelProcess watch(
      python.out.substr(0, python.out.find('\n')),
      {std::string(KEL_SOURCE_DIR) + "/examples/client/watch.py",
       "http://127.0.0.1:" + std::to_string(port), "--wait", "5", "--versions", "2"});
  const auto isSystemLine = [](const std::string& line) { return line.starts_with("  ember "); };
  const auto first = watch.readUntil(isSystemLine);
  EXPECT_NE(first.find("Ember Realms"), std::string::npos) << watch.seen();
  writeFileAtomic(tree / "systems.json", catalogue("Ember Realms II"));
  const auto second = watch.readUntil(isSystemLine);
  EXPECT_NE(second.find("Ember Realms II"), std::string::npos) << watch.seen();
  EXPECT_EQ(watch.stop(0), 0) << watch.seen();  // it ends by itself after two versions
  EXPECT_EQ(serve.stop(SIGINT), 0);
}

TEST(KelServe, FailsWithExitOneWhenTheFolderIsMissingOrThePortTaken) {
  TempTree tree;
  auto missing = runShell(kKel + " serve --no-announce --bind 127.0.0.1 --port 0 " +
                          shellQuoted((tree / "nope").string()) + " 2>&1");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "error: " + (tree / "nope").string() + " does not exist\n");

  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::listen(blocker, 1);
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  auto taken = runShell(kKel + " serve --no-announce --bind 127.0.0.1 --port " +
                        std::to_string(ntohs(address.sin_port)) + " " +
                        shellQuoted(tree.root().string()) + " 2>&1");
  ::close(blocker);
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_EQ(taken.out, "error: bind: Address already in use\n");
}

TEST(KelServe, SaysOnStandardErrorWhenAnnouncementsAreOffOrCannotGoOut) {
  // A network namespace of its own with loopback only: the limited broadcast
  // has no route and there is no other network, and nothing real is reached.
  if (::geteuid() != 0 || runShell("unshare -n true 2>&1").exitCode != 0 ||
      !test::haveTool("ip -V")) {
    GTEST_SKIP() << "needs root, unshare and ip (iproute2) to make a network namespace";
  }
  struct Case {
    const char* bind;
    std::string standardError;
  };
  const Case cases[] = {
      // Nobody elsewhere could connect: nothing is announced, and it says so.
      {"127.0.0.1", "Discovery announcements are off: the server listens on loopback only.\n"},
      // Once, not once per announcement.
      {"0.0.0.0",
       "⚠️ Discovery announcements cannot be sent to 255.255.255.255:49090 (Network is "
       "unreachable) nor to any network: client apps cannot find this server.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind);
    TempTree tree;
    const auto inNamespace = "ip link set lo up && exec " + kKel + " serve --bind " + c.bind +
                             " --port 0 " + shellQuoted(tree.root().string());
    // Three seconds: the first announcement and two or three ticks. The
    // interrupt goes to kel alone, as a terminal's Ctrl-C does.
    const auto result =
        runShell("timeout --foreground --preserve-status -s INT 3 unshare -n sh -c " +
                 shellQuoted(inNamespace) + " 2>&1 >/dev/null");
    EXPECT_EQ(result.exitCode, 0);
    // Besides the server's own status lines at the start and the end.
    std::string notices;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("🚀 Local server started on ") && line != "🛑 Server stopped.")
        notices += line + "\n";
    }
    EXPECT_EQ(notices, c.standardError);
    EXPECT_NE(result.out.find("🛑 Server stopped.\n"), std::string::npos) << result.out;
  }
}

TEST(KelServe, UsageErrorsAndHelp) {
  struct Case {
    const char* args;
    int exitCode;
    const char* mention;
  };
  const Case cases[] = {
      {"serve --help", 0, "usage: kel serve"},
      {"help serve", 0, "--announce-to ADDRESS"},
      {"serve", 2, "kel: missing FOLDER for serve"},
      {"serve a b", 2, "kel: unexpected argument 'b' for serve"},
      {"serve --port", 2, "kel: --port needs a number"},
      {"serve --port 70000 dir", 2, "kel: --port needs a number"},
      {"serve --announce-to 255.255.255.256 dir", 2, "kel: --announce-to needs an IPv4 address"},
      {"serve --bind localhost dir", 2, "kel: --bind needs an IPv4 address"},
      {"serve --frobnicate dir", 2, "kel: unknown option '--frobnicate' for serve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto result = runShell(kKel + " " + c.args + " 2>&1");
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.out.find(c.mention), std::string::npos) << result.out;
  }
}

}  // namespace
}  // namespace kel
