// The build log's text area: read-only, selectable, monospace. Pictographs are
// drawn from the colour emoji font, also those (like "⚠️") that the monospace
// font has a plain glyph for. It stays at the newest line when the window is
// resized while it showed the newest line.
#pragma once

#include <QPlainTextEdit>

namespace kel {

class LogPanel : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogPanel(QWidget* parent = nullptr);

  void appendLine(const QString& line);
  // Jumps (no animation) to the end.
  void showNewest();

 private:
  bool atNewest_ = true;
};

// The family of an installed colour emoji font, or empty when there is none.
QString colourEmojiFamily();

}  // namespace kel
