// kel-devtool: the workbench window.
#include "app/dev_tool_app.h"
#include "app/devtool_help.h"
#include "app/display_check.h"
#include "app/qt_platform_services.h"
#include "app/window_title_on_show.h"
#include "base/version.h"
#include "dev_loop/dev_session.h"

#include <QApplication>

#include <csignal>
#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  // The arguments of our own; they need no display. Every other argument
  // goes to Qt as before.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::cout << "kel-devtool " << kel::kVersion << std::endl;
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kel::cli::helpText(kel::devToolProgram());
      return 0;
    }
  }
  // A client that goes away in the middle of a download costs its own
  // connection only: the server's threads never raise SIGPIPE, and ignoring
  // it keeps any other write to a closed peer from ending the window.
  std::signal(SIGPIPE, SIG_IGN);
  if (const std::string problem = kel::missingDisplayMessage(); !problem.empty()) {
    std::cerr << problem << std::endl;
    return 1;
  }
  QApplication application(argc, argv);
  kel::DevToolApp::describeApplication(application);

  // The server belongs to the process, not to the screen. Closing the window
  // ends the program: the window stops the server at once and cancels running
  // builds, and main returns as soon as they have stopped.
  auto serverStatusLines = std::make_shared<kel::LineRelay>();
  kel::QtPlatformServices platform;
  kel::HomePageServices services;
  services.platform = &platform;
  services.server = kel::makeDevServer({}, kel::LineRelay::sinkOf(serverStatusLines));
  services.serverStatusLines = serverStatusLines;
  kel::DevToolApp window(services);
  platform.setDialogParent(&window);

  kel::setTitleWhenFirstShown(window, QStringLiteral("Quillory Dev Tool"));
  window.showNormal();
  return application.exec();
}
