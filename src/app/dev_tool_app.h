// The application: its names, dark theme and locale, and its one window whose
// home is the workbench screen.
#pragma once

#include "app/home_page_services.h"

#include <QMainWindow>

class QApplication;

namespace kel {

class DevToolHomePage;

class DevToolApp : public QMainWindow {
  Q_OBJECT

 public:
  // Shown in the top bar and handed to the platform as the description.
  static constexpr char kTitle[] = "KEL System Dev Tool";
  // Names the per-user application-support directory ("kel-devtool", no
  // organisation), so call it before anything asks for that directory.
  static void describeApplication(QApplication& application);

  explicit DevToolApp(HomePageServices services, QWidget* parent = nullptr);

  DevToolHomePage& home() { return *home_; }

 private:
  DevToolHomePage* home_;
};

}  // namespace kel
