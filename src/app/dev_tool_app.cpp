#include "app/dev_tool_app.h"

#include "app/application_icon.h"
#include "app/dark_theme.h"
#include "app/dev_tool_home_page.h"
#include "app/dev_tool_home_page_state.h"
#include "app/window_geometry.h"

#include <QApplication>
#include <QLocale>
#include <QScreen>

namespace kel {

void DevToolApp::describeApplication(QApplication& application) {
  QApplication::setApplicationName(QStringLiteral("kel-devtool"));
  // The description goes to the platform through the desktop entry, whose name
  // is the title. No display name: Qt would append it to every window title.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kel.Workbench"));
  QApplication::setWindowIcon(applicationIcon());
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  applyDarkTheme(application);
}

DevToolApp::DevToolApp(HomePageServices services, QWidget* parent)
    : QMainWindow(parent), home_(new DevToolHomePage(std::move(services), this)) {
  setCentralWidget(home_);
  // Below this the controls would overlap; the layout knows how small each
  // of them can be.
  setMinimumSize(minimumSizeHint());
  const QScreen* shownOn = screen();
  const QRect available =
      shownOn != nullptr ? shownOn->availableGeometry() : QRect(QPoint(), kPreferredSize);
  setGeometry(firstWindowGeometry(kPreferredSize, minimumSize(), available));
}

bool DevToolApp::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  // The address block adds lines while the server runs: the minimum grows
  // with it, so that the window manager never squeezes the controls together.
  if (event->type() == QEvent::LayoutRequest) setMinimumSize(minimumSizeHint());
  return handled;
}

void DevToolApp::closeEvent(QCloseEvent* event) {
  home_->state().endForClose();
  QMainWindow::closeEvent(event);
}

}  // namespace kel
