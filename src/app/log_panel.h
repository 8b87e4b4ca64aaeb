// The build log's text area: read-only, selectable, monospace. Pictographs are
// drawn from the colour emoji font, also those (like "⚠️") that the monospace
// font has a plain glyph for. Lines are added in batches, at most once per
// frame, so that thousands of lines at once (a branch switch reports every
// file) never hold up the window. It stays at the newest line when the window
// is resized while it showed the newest line.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

namespace kel {

class LogPanel : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogPanel(QWidget* parent = nullptr);

  // The line is shown with the next batch, which then jumps to the end.
  void appendLine(const QString& line);
  // Jumps (no animation) to the end.
  void showNewest();
  // Lines handed in but not shown yet.
  qsizetype waitingLines() const { return waiting_.size(); }

  // One batch per frame; a batch takes at most this many lines, so a backlog
  // is drawn over several frames instead of in one long stall.
  static constexpr int kFrameMs = 16;
  static constexpr int kLinesPerBatch = 250;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showWaitingLines();
  void insertLine(QTextCursor& cursor, const QString& line);
  bool scrolledToEnd() const;

  QStringList waiting_;
  QTimer batchTimer_;
  bool atNewest_ = true;
};

// The family of an installed colour emoji font, or empty when there is none.
QString colourEmojiFamily();

}  // namespace kel
