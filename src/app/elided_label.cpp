#include "app/elided_label.h"

#include <QFontMetrics>

namespace kel {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // Any width will do: the text adapts, so the label never widens the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  fullText_ = text;
  setToolTip(text);
  elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() {
  // Whole characters only: elidedText never splits a surrogate pair or a
  // grapheme cluster.
  const int width = contentsRect().width();
  setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, std::max(width, 0)));
}

}  // namespace kel
