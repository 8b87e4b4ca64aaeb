// Server controls on the real screen with a real LocalServer on loopback.
#include "support/abandoned_downloads.h"
#include "support/http_probe.h"
#include "support/screen_fixture.h"

#include <QPushButton>
#include <QTest>

#include <csignal>

using namespace kel;
using namespace kel::test;
namespace fs = std::filesystem;

namespace {

// Ports of this test executable only (see tests/app/CMakeLists.txt).
constexpr unsigned short kPortNoAddress = 39211;
constexpr unsigned short kPortTwoAddresses = 39212;
constexpr unsigned short kPortTaken = 39213;
constexpr unsigned short kPortStop = 39214;
constexpr unsigned short kPortRepeated = 39215;
constexpr unsigned short kPortServes = 39216;
constexpr unsigned short kPortOutlives = 39217;
constexpr unsigned short kPortAbandoned = 39218;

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
    ScreenFixture screen(loopbackServer(kPortNoAddress));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    QCOMPARE(qLines(screen.log()),
             qLines({kStarted, "📡 Reachable at " + url("localhost", kPortNoAddress)}));
    QCOMPARE(screen.button("serverToggleButton")->text(), QString("Stop Server"));
    QVERIFY(screen.addressBlockShown());
    QCOMPARE(screen.addressLines(),
             qLines({"📡 Available at:", "• " + url("localhost", kPortNoAddress)}));
    QVERIFY(fs::is_directory(screen.devOutput()));  // created for the server
  }

  // A server that listens on loopback is shown at its loopback address only,
  // however many networks the machine has: another device could not connect.
  void startOnLoopbackShowsOnlyTheAddressItListensOn() {
    ScreenFixture screen(
        loopbackServer(kPortTwoAddresses, {"192.168.1.20", "127.0.0.1", "10.0.0.5"}));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    const std::string only = url("localhost", kPortTwoAddresses);
    QVERIFY(screen.waitForLine("📡 Reachable at " + only));
    QCOMPARE(qLines(screen.log()), qLines({kStarted, "📡 Reachable at " + only}));
    QCOMPARE(screen.addressLines(), qLines({"📡 Available at:", "• " + only}));
  }

  void portTakenGivesOneFailureLineAndStaysStopped() {
    PortBlocker blocker(kPortTaken);
    QVERIFY(blocker.holding());
    ScreenFixture screen(loopbackServer(kPortTaken));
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
    ScreenFixture screen(loopbackServer(kPortStop));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    QCOMPARE(httpStatus(kPortStop, "/"), std::optional<int>(200));
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStopped));
    QCOMPARE(screen.log().back(), kStopped);
    QCOMPARE(screen.button("serverToggleButton")->text(), QString("Start Server"));
    QVERIFY(!screen.addressBlockShown());
    QVERIFY(screen.state().serverUrls().empty());
    QCOMPARE(httpStatus(kPortStop, "/"), std::nullopt);
  }

  // Nothing guards against repeated presses: a second start while the first
  // is under way fails at the bind; a second stop stops again.
  void repeatedPressesBehaveLikeSeparateActions() {
    ScreenFixture screen(loopbackServer(kPortRepeated));
    screen.open();
    screen.click("serverToggleButton");
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    QVERIFY(QTest::qWaitFor(
        [&] { return screen.log().back().starts_with("❌ Failed to start server: "); }, kWaitMs));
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
    ScreenFixture screen(loopbackServer(kPortServes));
    screen.open();
    screen.platform.pickerAnswers.push_back(screen.copyStarterPack().string());
    screen.click("selectInputFolderButton");
    QVERIFY(screen.waitForLine("✅ Build complete."));
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    QCOMPARE(httpStatus(kPortServes, "/systems.kel"), std::optional<int>(200));
    QCOMPARE(httpStatus(kPortServes, "/systems.json"), std::optional<int>(200));
  }

  // The window's server in a process that leaves SIGPIPE at its default,
  // which ends the process: clients that reset, half-close or stop reading in
  // the middle of a large download cost only their own connections.
  void clientsThatAbandonDownloadsCostOnlyTheirConnections() {
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    ScreenFixture screen(loopbackServer(kPortAbandoned));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    writeLargeSparseFile(screen.devOutput() / "big.bin");
    {
      StalledClients stalled;
      abandonDownloads(kPortAbandoned, "/big.bin", 4, stalled);
      QCOMPARE(httpStatus(kPortAbandoned, "/"), std::optional<int>(200));
    }
    QCOMPARE(httpStatus(kPortAbandoned, "/"), std::optional<int>(200));
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStopped));
    std::signal(SIGPIPE, previous);
  }

  // The server belongs to the process: closing the window leaves it serving,
  // and it ends with the process.
  void closingTheScreenLeavesTheServerToEndWithTheProcess() {
    ScreenFixture screen(loopbackServer(kPortOutlives));
    screen.open();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine(kStarted));
    screen.close();
    QCOMPARE(httpStatus(kPortOutlives, "/"), std::optional<int>(200));
    screen.endServer();
    QCOMPARE(httpStatus(kPortOutlives, "/"), std::nullopt);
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
