// The application: its names, dark theme and locale, and its one window whose
// home is the workbench screen.
#pragma once

#include "app/home_page_services.h"

#include <QMainWindow>
#include <QSize>

class QApplication;

namespace kel {

class DevToolHomePage;

class DevToolApp : public QMainWindow {
  Q_OBJECT

 public:
  // Shown in the top bar; the platform has it from the desktop entry
  // io.github.kel.Workbench.desktop.
  static constexpr char kTitle[] = "KEL System Dev Tool";
  // Names the per-user application-support directory ("kel-devtool", no
  // organisation) and the desktop entry, so call it before anything asks for
  // that directory. Window titles stay exactly as set.
  static void describeApplication(QApplication& application);

  // Sized to fit the screen it opens on; closing it ends the program's
  // server and builds at once (see closeEvent).
  explicit DevToolApp(HomePageServices services, QWidget* parent = nullptr);

  DevToolHomePage& home() { return *home_; }

  static constexpr QSize kPreferredSize{960, 720};

 protected:
  bool event(QEvent* event) override;
  // The program ends with its window: the server's port and announcements
  // go at once, and running builds stop at their next file.
  void closeEvent(QCloseEvent* event) override;

 private:
  DevToolHomePage* home_;
};

}  // namespace kel
