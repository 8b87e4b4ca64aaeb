// The workbench screen: a loading view until the configuration is loaded,
// then the top bar, the controls, the server's addresses and the build log.
// It holds no state of its own; DevToolHomePageState does.
#pragma once

#include "app/home_page_services.h"

#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace kel {

class DevToolHomePageState;
class ElidedLabel;
class LogPanel;

class DevToolHomePage : public QWidget {
  Q_OBJECT

 public:
  explicit DevToolHomePage(HomePageServices services, QWidget* parent = nullptr);
  ~DevToolHomePage() override;

  DevToolHomePageState& state() { return *state_; }

 private:
  QWidget* buildLoadingView();
  QWidget* buildReadyView();
  QProgressBar* buildProgressBar(QWidget* parent);
  void refresh();
  void appendLogLine(const QString& line);
  void onBuildStarted();
  void onBuildProgressed(const QString& system, int systemNumber, int systemCount,
                         int resourcesDone, int resourcesTotal);
  void onBuildEnded();

  DevToolHomePageState* state_;
  QStackedLayout* views_ = nullptr;
  QPushButton* releaseButton_ = nullptr;
  ElidedLabel* inputFolderLabel_ = nullptr;
  QPushButton* serverToggleButton_ = nullptr;
  QProgressBar* buildProgress_ = nullptr;
  QTimer* buildProgressDelay_ = nullptr;
  int runningBuilds_ = 0;
  QWidget* addressBlock_ = nullptr;
  QVBoxLayout* addressLines_ = nullptr;
  std::vector<QLabel*> addressLabels_;
  LogPanel* logPanel_ = nullptr;
};

}  // namespace kel
