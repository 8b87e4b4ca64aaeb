/*
 * Keeps a read-only log view that takes lines at any rate but draws them in timed batches.
 * appendLine only queues a line and starts the single-shot timer. Each tick, showWaitingLines
 * moves up to kLinesPerBatch lines into the document, jumps to the end, and restarts the timer
 * while lines remain. insertLine splits each line into runs of pictographs and other text, each
 * with its own character format. The atNewest_ flag, kept by the scroll-bar signals and
 * resizeEvent, decides whether a layout change keeps the view at the end.
 */
#include "app/log_panel.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace kel {
namespace {

// U+FE0F and U+200D count as pictographs so they stay in the same run as their base: "⚠️" is
// U+26A0 then U+FE0F, one emoji run.
bool isPictograph(char32_t code) {
  return (code >= 0x2190 && code <= 0x2BFF) ||    // arrows, symbols, dingbats
         (code >= 0x1F000 && code <= 0x1FAFF) ||  // emoji planes
         code == 0xFE0F || code == 0x200D;        // emoji presentation, joiner
}

}  // namespace

QString colourEmojiFamily() {
  // Looked up once per process; the first installed family in list order wins, and with none the
  // emoji runs get no family of their own.
  static const QString family = [] {
    for (const QString& candidate :
         {QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"),
          QStringLiteral("Segoe UI Emoji"), QStringLiteral("Twemoji")}) {
      if (QFontDatabase::hasFamily(candidate)) return candidate;
    }
    return QString();
  }();
  return family;
}

LogPanel::LogPanel(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);  // still selectable and copyable
  batchTimer_.setSingleShot(true);
  batchTimer_.setInterval(kFrameMs);
  connect(&batchTimer_, &QTimer::timeout, this, &LogPanel::showWaitingLines);
  auto* scroll = verticalScrollBar();
  // Any scroll short of the maximum, such as the user reading older lines, clears atNewest_, so
  // new range changes stop pulling the view down.
  connect(scroll, &QScrollBar::valueChanged, this,
          [this, scroll](int value) { atNewest_ = value >= scroll->maximum(); });
  // A narrower window wraps more lines and moves the end further down.
  connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
    if (atNewest_) scroll->setValue(maximum);
  });
}

void LogPanel::appendLine(const QString& line) {
  waiting_.append(line);
  if (!batchTimer_.isActive()) batchTimer_.start();
}

void LogPanel::showWaitingLines() {
  // With 600 lines waiting, ticks show 250, 250 and then 100, each tick kFrameMs after the last.
  const qsizetype count = std::min<qsizetype>(waiting_.size(), kLinesPerBatch);
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  for (qsizetype index = 0; index < count; ++index) insertLine(cursor, waiting_.at(index));
  cursor.endEditBlock();
  waiting_.remove(0, count);
  showNewest();
  if (!waiting_.isEmpty()) batchTimer_.start();
}

void LogPanel::insertLine(QTextCursor& cursor, const QString& line) {
  // The first line fills the document's initial empty block; each later line opens a new block.
  if (!document()->isEmpty()) cursor.insertBlock();
  QTextCharFormat plain;
  QTextCharFormat emoji;
  const QString family = colourEmojiFamily();
  if (!family.isEmpty()) emoji.setFontFamilies({family});
  // Runs of pictographs and of other text, each in its font.
  qsizetype start = 0;
  bool inPictographs = false;
  const auto flush = [&](qsizetype end) {
    if (end > start) cursor.insertText(line.mid(start, end - start), inPictographs ? emoji : plain);
    start = end;
  };
  // A high surrogate at the very end of the line has no partner, so it is read as its own code
  // unit and the index advances by one.
  for (qsizetype index = 0; index < line.size();) {
    const char32_t code = line.at(index).isHighSurrogate() && index + 1 < line.size()
                              ? QChar::surrogateToUcs4(line.at(index), line.at(index + 1))
                              : line.at(index).unicode();
    const bool pictograph = isPictograph(code);
    if (pictograph != inPictographs) {
      flush(index);
      inPictographs = pictograph;
    }
    index += code > 0xFFFF ? 2 : 1;
  }
  flush(line.size());
}

void LogPanel::showNewest() {
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  atNewest_ = true;
}

bool LogPanel::scrolledToEnd() const {
  return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

// The text is laid out anew for the new width, and the scroll range follows
// only once that is done: jump now and once more after it.
void LogPanel::resizeEvent(QResizeEvent* event) {
  // scrolledToEnd covers a view at the end that atNewest_ missed.
  const bool wasAtEnd = atNewest_ || scrolledToEnd();
  QPlainTextEdit::resizeEvent(event);
  if (!wasAtEnd) return;
  showNewest();
  QTimer::singleShot(0, this, [this] { showNewest(); });
}

}  // namespace kel
