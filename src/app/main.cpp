// kel-devtool: the workbench window.
#include "app/dev_tool_app.h"
#include "app/qt_platform_services.h"
#include "app/window_title_on_show.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  kel::DevToolApp::describeApplication(application);

  kel::QtPlatformServices platform;
  kel::HomePageServices services;
  services.platform = &platform;
  kel::DevToolApp window(services);
  platform.setDialogParent(&window);

  kel::setTitleWhenFirstShown(window, QStringLiteral("Quillory Dev Tool"));
  window.showNormal();
  return application.exec();
}
