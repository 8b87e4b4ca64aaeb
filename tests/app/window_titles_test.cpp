// Window and dialog titles as the X server has them (WM_NAME and
// _NET_WM_NAME): exactly the texts set, with no application name appended.
// Runs on a real X server (ctest starts it under xvfb-run) and reads the
// properties with xprop; elsewhere it is skipped.
#include "app/dev_tool_app.h"
#include "app/qt_platform_services.h"
#include "app/window_title_on_show.h"
#include "support/run_shell.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace kel;

namespace {

// The two title properties of the window, as xprop prints them.
QString titleProperties(const QWidget& window) {
  const auto result =
      test::runShell("xprop -id " + std::to_string(window.winId()) + " WM_NAME _NET_WM_NAME 2>&1");
  return QString::fromStdString(result.out).trimmed();
}

QString expectedProperties(const QString& title) {
  return "WM_NAME(STRING) = \"" + title + "\"\n_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"";
}

// Waits until the X server has `title` for the window (the properties are
// set asynchronously), then returns what it has; the caller compares.
QString waitForTitle(const QWidget& window, const QString& title) {
  QString seen;
  [[maybe_unused]] const bool matched = QTest::qWaitFor(
      [&] {
        seen = titleProperties(window);
        return seen == expectedProperties(title);
      },
      10000);
  return seen;
}

void whenDialogOpens(std::function<void(QDialog&)> act) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
        timer->stop();
        timer->deleteLater();
        act(*dialog);
        return;
      }
    }
  });
  timer->start(20);
}

}  // namespace

class WindowTitlesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != "xcb") QSKIP("needs an X server");
    if (!test::haveTool("xprop -version")) QSKIP("needs xprop (x11-utils)");
    DevToolApp::describeApplication(*qApp);
  }

  void windowTitleIsExactlyTheTitle() {
    QWidget window;
    setTitleWhenFirstShown(window, "Quillory Dev Tool");
    window.resize(400, 300);
    window.show();
    QCOMPARE(waitForTitle(window, "Quillory Dev Tool"), expectedProperties("Quillory Dev Tool"));
  }

  void dialogTitlesAreExactlyTheirs() {
    QWidget window;
    window.resize(400, 300);
    window.show();
    QtPlatformServices platform;
    platform.setDialogParent(&window);
    QString clearTitle, reminderTitle;
    whenDialogOpens([&](QDialog& dialog) {
      clearTitle = waitForTitle(dialog, "Clear Output Folder");
      dialog.reject();
    });
    platform.confirmClearOutput();
    whenDialogOpens([&](QDialog& dialog) {
      reminderTitle = waitForTitle(dialog, "Share your repository");
      dialog.reject();
    });
    platform.showRepositoryReminder("repositories.example.org");
    QCOMPARE(clearTitle, expectedProperties("Clear Output Folder"));
    QCOMPARE(reminderTitle, expectedProperties("Share your repository"));
  }
};

QTEST_MAIN(WindowTitlesTest)
#include "window_titles_test.moc"
