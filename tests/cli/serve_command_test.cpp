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

#include "kel_process.h"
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
