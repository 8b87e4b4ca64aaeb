// Server controls on the real screen with a real LocalServer on loopback.
#include "local_server/http_test_client.h"
#include "support/abandoned_downloads.h"
#include "support/http_probe.h"
#include "support/screen_fixture.h"
#include "support/test_ports.h"

#include <QPushButton>
#include <QTest>

#include <chrono>
#include <csignal>

using namespace kel;
using namespace kel::test;
namespace fs = std::filesystem;

namespace {

const std::string kStarted = "🚀 Server started at http://localhost:9090";
const std::string kStopped = "🛑 Server stopped.";

std::string url(const std::string& host, unsigned short port) {
  return "http://" + host + ":" + std::to_string(port);
}

}  // namespace

class HomePageServerTest : public QObject {
  Q_OBJECT

 private slots:
  void startWithoutNetworkAddressShowsLocalhostOnly() {
    ScreenFixture screen(loopbackServer(ports::kNoAddress));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    QCOMPARE(qLines(screen.log()),
             qLines({kStarted, "📡 Reachable at " + url("localhost", ports::kNoAddress)}));
    QCOMPARE(screen.button("serverToggleButton")->text(), QString("Stop Server"));
    QVERIFY(screen.addressBlockShown());
    QCOMPARE(screen.addressLines(),
             qLines({"📡 Available at:", "• " + url("localhost", ports::kNoAddress)}));
    QVERIFY(fs::is_directory(screen.devOutput()));  // created for the server
  }

  // A server that listens on loopback is shown at its loopback address only,
  // however many networks the machine has: another device could not connect.
  void startOnLoopbackShowsOnlyTheAddressItListensOn() {
    ScreenFixture screen(
        loopbackServer(ports::kTwoAddresses, {"192.168.1.20", "127.0.0.1", "10.0.0.5"}));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    const std::string only = url("localhost", ports::kTwoAddresses);
    QVERIFY(screen.waitForLine("📡 Reachable at " + only));
    QCOMPARE(qLines(screen.log()), qLines({kStarted, "📡 Reachable at " + only}));
    QCOMPARE(screen.addressLines(), qLines({"📡 Available at:", "• " + only}));
  }

  void portTakenGivesOneFailureLineAndStaysStopped() {
    PortBlocker blocker(ports::kTaken);
    QVERIFY(blocker.holding());
    ScreenFixture screen(loopbackServer(ports::kTaken));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(QTest::qWaitFor([&] { return !screen.log().empty(); }, kWaitMs));
    screen.settle();
    QCOMPARE(screen.log().size(), 1u);
    QVERIFY2(screen.log()[0].starts_with("❌ Failed to start server: "), screen.log()[0].c_str());
    QVERIFY(screen.log()[0].size() > std::string("❌ Failed to start server: ").size());
    QCOMPARE(screen.button("serverToggleButton")->text(), QString("Start Server"));
    QVERIFY(!screen.addressBlockShown());
    QVERIFY(!screen.state().isServerRunning());
  }

  void stopHidesTheAddressesAndFreesThePort() {
    ScreenFixture screen(loopbackServer(ports::kStop));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    QCOMPARE(httpStatus(ports::kStop, "/"), std::optional<int>(200));
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStopped));
    QCOMPARE(screen.lastLine(), kStopped);
    QCOMPARE(screen.button("serverToggleButton")->text(), QString("Start Server"));
    QVERIFY(!screen.addressBlockShown());
    QVERIFY(screen.state().serverUrls().empty());
    QCOMPARE(httpStatus(ports::kStop, "/"), std::nullopt);
  }

  // Nothing guards against repeated presses: a second start while the first
  // is under way fails at the bind; a second stop stops again.
  void repeatedPressesBehaveLikeSeparateActions() {
    ScreenFixture screen(loopbackServer(ports::kRepeated));
    screen.open();
    screen.click("serverToggleButton");
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    QVERIFY(QTest::qWaitFor(
        [&] { return screen.lastLine().starts_with("❌ Failed to start server: "); }, kWaitMs));
    screen.settle();
    QCOMPARE(screen.count(kStarted), 1);
    QVERIFY(screen.state().isServerRunning());
    QCOMPARE(screen.button("serverToggleButton")->text(), QString("Stop Server"));

    screen.click("serverToggleButton");
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStopped, 2));
    QVERIFY(!screen.state().isServerRunning());
  }

  void servesWhatTheLastBuildWrote() {
    ScreenFixture screen(loopbackServer(ports::kServes));
    screen.open();
    screen.platform.pickerAnswers.push_back(screen.copyStarterPack().string());
    screen.click("selectInputFolderButton");
    QVERIFY(screen.waitForLine("✅ Build complete."));
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    QCOMPARE(httpStatus(ports::kServes, "/systems.kel"), std::optional<int>(200));
    QCOMPARE(httpStatus(ports::kServes, "/systems.json"), std::optional<int>(200));
  }

  // A client app learns of each build of the window at once: a long-poll
  // held on a file is answered with the new bytes, and the event stream gets
  // one "build" event naming what the build changed, ok false for a failed
  // build.
  void tellsClientsOfEachBuildAtOnce() {
    using namespace std::chrono_literals;
    ScreenFixture screen(loopbackServer(ports::kTellsClients));
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    screen.platform.pickerAnswers.push_back(pack.string());
    screen.click("selectInputFolderButton");
    QVERIFY(screen.waitForLine("✅ Build complete."));
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));

    TestConnection stream(ports::kTellsClients, 30s);
    stream.send("GET / HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
    QCOMPARE(stream.readResponse(/*afterHead=*/true).status, 200);
    QCOMPARE(stream.readUntil("\n\n"), std::string("retry: 1000\n\n"));

    const auto tag = httpRequest(ports::kTellsClients, "/systems.json").header("etag");
    QVERIFY(!tag.empty());
    TestConnection held(ports::kTellsClients, 30s);
    held.send("GET /systems.json HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + tag +
              "\r\nPrefer: wait=60\r\n\r\n");
    QVERIFY(held.quietFor(300ms));

    writeText(pack / "ember-realms" / "system" / "name.json", R"("Ember Realms Reforged")");
    const auto answer = held.readResponse();
    QCOMPARE(answer.status, 200);
    QVERIFY2(answer.body.find("Ember Realms Reforged") != std::string::npos, answer.body.c_str());
    QCOMPARE(answer.header("preference-applied"), std::string("wait=60"));
    QVERIFY(answer.header("etag") != tag);
    // The build before the server started took number 1.
    QCOMPARE(stream.readUntil("\n\n"),
             std::string("id: 2\nevent: build\ndata: {\"build\":2,\"ok\":true,\"changed\":["
                         "\"ember-realms/system.composed.json\",\"ember-realms/system.kel\","
                         "\"systems.json\",\"systems.kel\"]}\n\n"));

    writeText(pack / "ember-realms" / "system" / "broken.json", "{");
    const std::string failed = stream.readUntil("\n\n");
    QVERIFY2(failed.starts_with("id: 3\nevent: build\ndata: {\"build\":3,\"ok\":false,"),
             failed.c_str());
    QVERIFY2(stream.quietFor(500ms), "more events than builds");
  }

  // The window's server in a process that leaves SIGPIPE at its default,
  // which ends the process: clients that reset, half-close or stop reading in
  // the middle of a large download cost only their own connections.
  void clientsThatAbandonDownloadsCostOnlyTheirConnections() {
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    ScreenFixture screen(loopbackServer(ports::kAbandoned));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    writeLargeSparseFile(screen.devOutput() / "big.bin");
    {
      StalledClients stalled;
      abandonDownloads(ports::kAbandoned, "/big.bin", 4, stalled);
      QCOMPARE(httpStatus(ports::kAbandoned, "/"), std::optional<int>(200));
    }
    QCOMPARE(httpStatus(ports::kAbandoned, "/"), std::optional<int>(200));
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStopped));
    std::signal(SIGPIPE, previous);
  }

  // The server belongs to the process: closing the window leaves it serving,
  // and it ends with the process.
  void closingTheScreenLeavesTheServerToEndWithTheProcess() {
    ScreenFixture screen(loopbackServer(ports::kOutlives));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    screen.close();
    QCOMPARE(httpStatus(ports::kOutlives, "/"), std::optional<int>(200));
    screen.endServer();
    QCOMPARE(httpStatus(ports::kOutlives, "/"), std::nullopt);
  }

  void openInBrowserOpensTheFixedAddressWhetherOrNotTheServerRuns() {
    ScreenFixture screen;
    screen.open();
    screen.click("openInBrowserButton");
    QCOMPARE(qLines(screen.log()), QStringList{"Opening browser..."});
    QCOMPARE(qLines(screen.platform.openedUrls), QStringList{"http://localhost:9090"});

    screen.platform.urlsCanBeOpened = false;
    screen.click("openInBrowserButton");
    QCOMPARE(qLines(screen.log()),
             (QStringList{"Opening browser...", "Opening browser...",
                          QString::fromStdString("❌ Could not launch browser.")}));
    QCOMPARE(screen.platform.openedUrls.size(), 1u);
  }
};

QTEST_MAIN(HomePageServerTest)
#include "home_page_server_test.moc"
