// The workbench screen: a loading view until the configuration is loaded,
// then the top bar, the controls, the server's addresses and the build log.
// It holds no state of its own; DevToolHomePageState does.
#pragma once

#include "app/home_page_services.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace kel {

class DevToolHomePageState;

class DevToolHomePage : public QWidget {
  Q_OBJECT

 public:
  explicit DevToolHomePage(HomePageServices services, QWidget* parent = nullptr);
  ~DevToolHomePage() override;

  DevToolHomePageState& state() { return *state_; }

 private:
  QWidget* buildLoadingView();
  QWidget* buildReadyView();
  void refresh();
  void appendLogLine(const QString& line);

  DevToolHomePageState* state_;
  QStackedLayout* views_ = nullptr;
  QLabel* inputFolderLabel_ = nullptr;
  QPushButton* serverToggleButton_ = nullptr;
  QWidget* addressBlock_ = nullptr;
  QVBoxLayout* addressLines_ = nullptr;
  std::vector<QLabel*> addressLabels_;
  QPlainTextEdit* logPanel_ = nullptr;
};

}  // namespace kel
