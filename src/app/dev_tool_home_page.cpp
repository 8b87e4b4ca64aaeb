/*
 * Builds the workbench screen and mirrors DevToolHomePageState into it: a stacked layout switches
 * between a busy indicator and the ready view, every button forwards its click to a state
 * operation, and the state's signals drive refresh, the log panel and the build progress bar.
 * refresh rebuilds the server's address labels from scratch on each change. The build signals keep
 * a count of running builds, so the delayed bar hides only when the last one ends.
 */
#include "app/dev_tool_home_page.h"

#include "app/cloud_upload_icon.h"
#include "app/dev_tool_app.h"
#include "app/dev_tool_home_page_state.h"
#include "app/elided_label.h"
#include "app/log_panel.h"
#include "dev_loop/progress_gate.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace kel {
namespace {

// Starts from the system's fixed-width font; a pixelSize of 0 or less keeps that font's own size,
// which the address lines ask for.
QFont monospaceFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  if (pixelSize > 0) font.setPixelSize(pixelSize);
  return font;
}

// Every control button gets its object name, at least 34 pixels of height and a width 16 pixels
// more than its size hint when made.
QPushButton* button(const QString& label, const char* objectName, QWidget* parent) {
  auto* result = new QPushButton(label, parent);
  result->setObjectName(objectName);
  result->setMinimumHeight(34);
  result->setMinimumWidth(result->sizeHint().width() + 16);
  return result;
}

}  // namespace

// state_ is made in the initialiser list, before buildReadyView connects the buttons to it; the
// final refresh shows the loading view because the state starts out loading.
DevToolHomePage::DevToolHomePage(HomePageServices services, QWidget* parent)
    : QWidget(parent), state_(new DevToolHomePageState(std::move(services), this)) {
  // The loading view is index 0 and the ready view index 1, the numbers refresh selects them by,
  // so these two lines keep that order.
  views_ = new QStackedLayout(this);
  views_->addWidget(buildLoadingView());
  views_->addWidget(buildReadyView());
  connect(state_, &DevToolHomePageState::changed, this, &DevToolHomePage::refresh);
  connect(state_, &DevToolHomePageState::lineLogged, this, &DevToolHomePage::appendLogLine);
  connect(state_, &DevToolHomePageState::buildStarted, this, &DevToolHomePage::onBuildStarted);
  connect(state_, &DevToolHomePageState::buildProgressed, this,
          &DevToolHomePage::onBuildProgressed);
  connect(state_, &DevToolHomePageState::buildEnded, this, &DevToolHomePage::onBuildEnded);
  refresh();
}

// The state goes first, while the widgets it reports to still exist; its
// destruction cancels the watch and waits for background work.
DevToolHomePage::~DevToolHomePage() {
  delete state_;
}

QWidget* DevToolHomePage::buildLoadingView() {
  auto* view = new QWidget(this);
  auto* layout = new QVBoxLayout(view);
  auto* progress = new QProgressBar(view);
  progress->setObjectName("loadingIndicator");
  progress->setRange(0, 0);  // busy indicator
  progress->setTextVisible(false);
  progress->setFixedWidth(160);
  layout->addWidget(progress, 0, Qt::AlignCenter);
  return view;
}

QWidget* DevToolHomePage::buildReadyView() {
  auto* view = new QWidget(this);
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* topBar = new QLabel(QString::fromUtf8(DevToolApp::kTitle), view);
  topBar->setObjectName("topBar");
  QFont topBarFont = topBar->font();
  topBarFont.setPixelSize(22);
  topBar->setFont(topBarFont);
  topBar->setContentsMargins(16, 14, 16, 14);
  topBar->setAutoFillBackground(true);
  topBar->setBackgroundRole(QPalette::AlternateBase);
  column->addWidget(topBar);

  auto* body = new QVBoxLayout();
  body->setContentsMargins(16, 16, 16, 16);
  body->setSpacing(12);
  // Stretch 1 gives the body all the height the top bar leaves.
  column->addLayout(body, 1);

  auto* releaseRow = new QHBoxLayout();
  releaseRow->addStretch(1);
  releaseButton_ = button("Create Release Package", "createReleaseButton", view);
  releaseButton_->setIcon(cloudUploadIcon());
  releaseButton_->setIconSize(QSize(20, 20));
  releaseRow->addWidget(releaseButton_);
  body->addLayout(releaseRow);

  auto* folderRow = new QHBoxLayout();
  auto* pickInputButton = button("Select Input Folder", "selectInputFolderButton", view);
  folderRow->addWidget(pickInputButton);
  inputFolderLabel_ = new ElidedLabel(view);
  inputFolderLabel_->setObjectName("inputFolderLabel");
  inputFolderLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  folderRow->addSpacing(12);
  // Stretch 1 lets the folder label take the row's remaining width.
  folderRow->addWidget(inputFolderLabel_, 1);
  body->addLayout(folderRow);

  auto* actionRow = new QHBoxLayout();
  auto* buildButton = button("Build Now", "buildNowButton", view);
  serverToggleButton_ = button("Start Server", "serverToggleButton", view);
  auto* browserButton = button("Open in Browser", "openInBrowserButton", view);
  auto* clearButton = button("Clear Output", "clearOutputButton", view);
  for (auto* each : {buildButton, serverToggleButton_, browserButton, clearButton}) {
    actionRow->addWidget(each);
  }
  actionRow->addStretch(1);
  body->addLayout(actionRow);
  body->addWidget(buildProgressBar(view));

  addressBlock_ = new QWidget(view);
  addressBlock_->setObjectName("addressBlock");
  addressLines_ = new QVBoxLayout(addressBlock_);
  addressLines_->setContentsMargins(0, 0, 0, 0);
  // The heading stays first in addressLines_; refresh appends one label per URL after it.
  auto* heading = new QLabel(QString::fromUtf8("📡 Available at:"), addressBlock_);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  addressLines_->addWidget(heading, 0, Qt::AlignLeft);
  body->addWidget(addressBlock_);

  logPanel_ = new LogPanel(view);
  logPanel_->setObjectName("logPanel");
  logPanel_->setFrameShape(QFrame::NoFrame);
  logPanel_->setFont(monospaceFont(14));
  logPanel_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Stretch 1 gives the log panel the height left after the rows above.
  body->addWidget(logPanel_, 1);

  connect(releaseButton_, &QPushButton::clicked, state_,
          &DevToolHomePageState::_handleCreateRelease);
  connect(pickInputButton, &QPushButton::clicked, state_, &DevToolHomePageState::_pickInputFolder);
  connect(buildButton, &QPushButton::clicked, state_, &DevToolHomePageState::buildNow);
  connect(serverToggleButton_, &QPushButton::clicked, state_, &DevToolHomePageState::_toggleServer);
  connect(browserButton, &QPushButton::clicked, state_, &DevToolHomePageState::openInBrowser);
  connect(clearButton, &QPushButton::clicked, state_, &DevToolHomePageState::_clearOutputFolder);
  return view;
}

void DevToolHomePage::refresh() {
  const auto& state = *state_;
  views_->setCurrentIndex(state.isLoading() ? 0 : 1);
  inputFolderLabel_->setFullText(state.inputFolder() ? QString::fromStdString(*state.inputFolder())
                                                     : QStringLiteral("No folder selected"));
  serverToggleButton_->setText(state.isServerRunning() ? "Stop Server" : "Start Server");
  // Disabled while isReleasing holds, so this button cannot start a second release meanwhile.
  releaseButton_->setEnabled(!state.isReleasing());

  // Labels from the previous refresh are deleted, which also takes them out of the layout; with
  // two URLs, each refresh deletes two labels and makes two new ones.
  for (auto* label : addressLabels_) delete label;
  addressLabels_.clear();
  // The block is hidden while the server is stopped, even if serverUrls still holds entries, and
  // while it runs without any.
  const bool showAddresses = state.isServerRunning() && !state.serverUrls().empty();
  if (showAddresses) {
    for (const auto& url : state.serverUrls()) {
      auto* line = new QLabel(QString::fromUtf8("• ") + QString::fromStdString(url), addressBlock_);
      line->setFont(monospaceFont(0));
      line->setTextInteractionFlags(Qt::TextSelectableByMouse);
      addressLines_->addWidget(line, 0, Qt::AlignLeft);
      addressLabels_.push_back(line);
    }
  }
  addressBlock_->setVisible(showAddresses);
}

void DevToolHomePage::appendLogLine(const QString& line) {
  // Shown with the panel's next batch, which then jumps to the newest line.
  logPanel_->appendLine(line);
}

QProgressBar* DevToolHomePage::buildProgressBar(QWidget* parent) {
  buildProgress_ = new QProgressBar(parent);
  buildProgress_->setObjectName("buildProgress");
  buildProgress_->setFixedHeight(14);
  buildProgress_->setTextVisible(true);
  buildProgress_->setRange(0, 0);  // busy until the builder says how far it is
  buildProgress_->setVisible(false);
  // Shown only for builds that take a while, so quick ones do not flash it.
  buildProgressDelay_ = new QTimer(this);
  buildProgressDelay_->setSingleShot(true);
  // Only when a build still runs after ProgressGate::kDelay does the timeout show the bar;
  // onBuildEnded stops the timer first.
  buildProgressDelay_->setInterval(ProgressGate::kDelay);
  connect(buildProgressDelay_, &QTimer::timeout, buildProgress_, &QWidget::show);
  return buildProgress_;
}

void DevToolHomePage::onBuildStarted() {
  // A release and a development build may run at once; the bar stays until
  // both have ended.
  if (runningBuilds_++ > 0) return;
  // Back to busy with no text, so a new build does not start with the last build's count and
  // format.
  buildProgress_->setRange(0, 0);
  buildProgress_->setFormat(QString());
  buildProgressDelay_->start();
}

void DevToolHomePage::onBuildProgressed(const QString& system, int systemNumber, int systemCount,
                                        int resourcesDone, int resourcesTotal) {
  // At least 1 as maximum: a total of 0 would make the range 0 to 0, the busy look; instead 5 done
  // of 0 gives range 0 to 1 and value 1, a full bar.
  buildProgress_->setRange(0, std::max(resourcesTotal, 1));
  buildProgress_->setValue(std::min(resourcesDone, std::max(resourcesTotal, 1)));
  // Reads, for example, "core (2/3): 10 of 40 resources" for the second of three systems.
  buildProgress_->setFormat(QStringLiteral("%1 (%2/%3): %4 of %5 resources")
                                .arg(system)
                                .arg(systemNumber)
                                .arg(systemCount)
                                .arg(resourcesDone)
                                .arg(resourcesTotal));
}

void DevToolHomePage::onBuildEnded() {
  // Decrements only a positive count, so an end without a start keeps it at 0; with two builds,
  // the first end goes 2 to 1 and returns, the second 1 to 0 and hides the bar.
  if (runningBuilds_ > 0 && --runningBuilds_ > 0) return;
  buildProgressDelay_->stop();
  buildProgress_->hide();
}

}  // namespace kel
