/*
 * Puts the home page, or the whole application window, on a temporary folder with a fake platform
 * and one development server per fixture, then reads the screen back through object names and the
 * state's log. open and openWindow both build their services from the public fields platform,
 * watchOptions and build, so those must be set before either call. The server is created in the
 * constructor, handed to each screen, and is not touched by close. Every log query passes each
 * shown line through timeless before comparing, so an expected line with a duration is written
 * with " (0s)".
 */
#include "support/screen_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <regex>

namespace kel::test {
namespace fs = std::filesystem;

LocalServerOptions loopbackServer(unsigned short port, std::vector<std::string> addresses) {
  LocalServerOptions options;
  options.port = port;
  options.bindAddress = "127.0.0.1";
  options.announceAddress = "";
  // The lambda captures the vector by copy, so the scripted list lives inside the returned options
  // after this call ends.
  options.listIpv4Addresses = [addresses] { return addresses; };
  return options;
}

ScreenFixture::ScreenFixture(LocalServerOptions server)
    : platform(dir_ / "support"), server_(makeDevServer(std::move(server), {})) {
  // Read only when a screen is opened, so a test may still change it between construction and
  // open.
  watchOptions.pollInterval = std::chrono::milliseconds(50);
}

ScreenFixture::~ScreenFixture() {
  close();
}

fs::path ScreenFixture::root() const {
  return dir_.root();
}

void ScreenFixture::open(bool waitUntilLoaded) {
  HomePageServices services;
  services.platform = &platform;
  services.server = server_;
  services.watchOptions = watchOptions;
  services.build = build;
  page_ = std::make_unique<DevToolHomePage>(services);
  page_->resize(900, 640);
  page_->show();
  // QTRY_VERIFY returns from open on timeout, marking the test failed; the loading flag clears
  // once the configuration has been read.
  if (waitUntilLoaded) QTRY_VERIFY_WITH_TIMEOUT(!state().isLoading(), kWaitMs);
}

void ScreenFixture::openWindow() {
  HomePageServices services;
  services.platform = &platform;
  services.server = server_;
  services.watchOptions = watchOptions;
  services.build = build;
  window_ = std::make_unique<DevToolApp>(services);
  window_->show();
  QTRY_VERIFY_WITH_TIMEOUT(!state().isLoading(), kWaitMs);
}

void ScreenFixture::close() {
  // Only whichever screen was opened is non-null; resetting both leaves the fixture ready for
  // another open.
  window_.reset();
  page_.reset();
}

QPushButton* ScreenFixture::button(const char* objectName) {
  return page().findChild<QPushButton*>(objectName);
}

void ScreenFixture::click(const char* objectName) {
  auto* target = button(objectName);
  // On failure QVERIFY2 returns from click, so no click happens and the object name is the failure
  // message.
  QVERIFY2(target != nullptr, objectName);
  QVERIFY2(target->isVisible() && target->isEnabled(), objectName);
  QTest::mouseClick(target, Qt::LeftButton);
}

QString ScreenFixture::labelText(const char* objectName) {
  auto* label = page().findChild<QLabel*>(objectName);
  // An absent label reads as an empty string rather than failing.
  return label ? label->text() : QString();
}

bool ScreenFixture::addressBlockShown() {
  auto* block = page().findChild<QWidget*>("addressBlock");
  return block != nullptr && block->isVisible();
}

QStringList ScreenFixture::addressLines() {
  QStringList lines;
  // findChildren searches recursively, so labels nested at any depth in the block are included, in
  // child order.
  for (auto* label : page().findChild<QWidget*>("addressBlock")->findChildren<QLabel*>()) {
    lines << label->text();
  }
  return lines;
}

namespace {

// A log line with the seconds it ends with, " (12s)", read as " (0s)": how
// long a release takes depends on the machine's load, not on the window.
std::string timeless(const std::string& line) {
  // Built once; the $ anchor means only a trailing duration is rewritten, e.g. "created in /r
  // (12s)" becomes "created in /r (0s)".
  static const std::regex seconds(R"( \(\d+s\)$)");
  return std::regex_replace(line, seconds, " (0s)");
}

}  // namespace

int ScreenFixture::count(const std::string& line) {
  // Only the shown side is normalised; line is compared unchanged.
  return static_cast<int>(std::count_if(log().begin(), log().end(), [&](const std::string& shown) {
    return timeless(shown) == line;
  }));
}

bool ScreenFixture::waitForLine(const std::string& line, int times) {
  if (QTest::qWaitFor([&] { return count(line) >= times; }, kWaitMs)) return true;
  // Say what the screen showed instead, so that a failure explains itself.
  qWarning("waited for \"%s\"; the log holds:", line.c_str());
  for (const auto& shown : log()) qWarning("  %s", shown.c_str());
  return false;
}

void ScreenFixture::settle(int quietMs) {
  // Returns after one full quietMs with no new line; each new line restarts the wait, so a log
  // that never stops growing never returns.
  std::size_t seen = log().size();
  for (;;) {
    QTest::qWait(quietMs);
    if (log().size() == seen) return;
    seen = log().size();
  }
}

int ScreenFixture::lastIndexOf(const std::string& line) {
  // Searches from the end; an empty log gives -1 at once.
  for (int index = static_cast<int>(log().size()) - 1; index >= 0; --index) {
    if (timeless(log()[static_cast<std::size_t>(index)]) == line) return index;
  }
  return -1;
}

std::vector<std::string> ScreenFixture::logFrom(std::size_t first) {
  std::vector<std::string> lines;
  // A first at or past the log's size yields an empty vector.
  for (std::size_t i = first; i < log().size(); ++i) lines.push_back(timeless(log()[i]));
  return lines;
}

fs::path ScreenFixture::copyStarterPack(const std::string& name) {
  const fs::path target = root() / name;
  fs::create_directories(target.parent_path());
  // With no error_code argument, any copy failure throws std::filesystem::filesystem_error.
  fs::copy(fs::path(KEL_SOURCE_DIR) / "examples" / "starter-pack", target,
           fs::copy_options::recursive);
  return target;
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream truncates the file, writes in binary so no newline is translated, and
  // closes at the end of the statement.
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace kel::test

namespace kel::test {
QStringList qLines(const std::vector<std::string>& lines) {
  QStringList list;
  // fromStdString decodes the bytes as UTF-8, which keeps the emoji in log lines intact.
  for (const auto& line : lines) list << QString::fromStdString(line);
  return list;
}
}  // namespace kel::test
