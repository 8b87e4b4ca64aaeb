#include "app/dev_tool_app.h"

#include "app/application_icon.h"
#include "app/dark_theme.h"
#include "app/dev_tool_home_page.h"

#include <QApplication>
#include <QLocale>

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
  resize(960, 720);
}

}  // namespace kel
