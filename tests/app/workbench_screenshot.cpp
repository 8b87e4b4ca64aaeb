// Draws the ready workbench after a build of the starter pack, with the
// server running, and the "Clear Output Folder" dialog over it, into PNGs
// (docs/workbench.png and docs/clear-dialog.png):
//   QT_QPA_PLATFORM=offscreen workbench_screenshot SCREEN.png DIALOG.png
#include "app/dev_tool_app.h"
#include "app/dev_tool_home_page.h"
#include "app/dev_tool_home_page_state.h"
#include "app/qt_platform_services.h"
#include "dev_loop/dev_session.h"
#include "support/fake_platform.h"

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The window with the open dialog drawn over it, the way it appears.
QImage windowWithDialog(QWidget& window, QDialog& dialog) {
  QImage image = window.grab().toImage();
  QPainter painter(&image);
  // A translucent black (alpha 110 of 255) over the whole window, like a modal shade.
  painter.fillRect(image.rect(), QColor(0, 0, 0, 110));
  const QPixmap shown = dialog.grab();
  // Centred across and a third of the way down: a 960x640 window with a 400x200 dialog puts it at
  // (280, 146).
  painter.drawPixmap((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 3,
                     shown);
  painter.setPen(QColor(90, 90, 90));
  // The outline with a 1-pixel pen covers one pixel more than the rectangle's width and height, so
  // one is subtracted from each to keep the border on the dialog's own edge.
  painter.drawRect(QRect((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 3,
                         shown.width() - 1, shown.height() - 1));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit 2 is kept for wrong usage; every failed step later returns 1.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCREEN.png DIALOG.png\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  kel::DevToolApp::describeApplication(application);

  const fs::path scratch = fs::temp_directory_path() / "kel-workbench";
  // Cleared first so that the copy below starts from an empty folder.
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path pack = scratch / "starter-pack";
  fs::copy(fs::path(KEL_SOURCE_DIR) / "examples" / "starter-pack", pack,
           fs::copy_options::recursive);

  kel::test::FakePlatform platform(scratch / "support");
  // The queued answer is what the fake picker returns when _pickInputFolder asks for a folder.
  platform.pickerAnswers.push_back(pack.string());
  kel::HomePageServices services;
  services.platform = &platform;
  kel::LocalServerOptions serverOptions;
  serverOptions.bindAddress = "127.0.0.1";  // served, and so shown, on loopback only
  serverOptions.announceAddress = "";
  services.server = kel::makeDevServer(serverOptions, {});
  kel::DevToolApp window(services);
  window.setWindowTitle("Quillory Dev Tool");
  window.resize(960, 640);
  window.show();

  auto& state = window.home().state();
  const auto logged = [&](const std::string& line) {
    return QTest::qWaitFor(
        [&] {
          return std::find(state.logLines().begin(), state.logLines().end(), line) !=
                 state.logLines().end();
        },
        60000);
  };
  // The folder can only be picked once the configuration has been read.
  if (!QTest::qWaitFor([&] { return !state.isLoading(); }, 10000)) return 1;
  state._pickInputFolder();
  if (!logged("✅ Build complete.")) return 1;
  // The result of the wait below is ignored, so a server that could not start still produces a
  // screenshot.
  state._toggleServer();
  logged("🚀 Server started at http://localhost:9090");  // port 9090 may be taken here
  // The wait lets the event loop process pending events before the grab.
  QTest::qWait(200);
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) return 1;

  kel::QtPlatformServices dialogs;
  dialogs.setDialogParent(&window);
  bool saved = false;
  // The timer is set up before confirmClearOutput and runs from events processed while the dialog
  // is open; it stops at the first visible QDialog.
  auto* timer = new QTimer(&window);
  QObject::connect(timer, &QTimer::timeout, [&] {
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
        timer->stop();
        saved = windowWithDialog(window, *dialog).save(QString::fromLocal8Bit(argv[2]));
        // Rejecting the dialog closes it so that confirmClearOutput can return.
        dialog->reject();
        return;
      }
    }
  });
  timer->start(50);
  dialogs.confirmClearOutput();
  // The timer is parented to the window and is destroyed with it.
  fs::remove_all(scratch);
  // Success also requires that the dialog image was saved.
  return saved ? 0 : 1;
}
