// A one-line label for a path: too long for its width, it is shortened in the
// middle with "…" (the folder's name at the end stays readable), and the
// whole text is its tooltip.
#pragma once

#include <QLabel>

namespace kel {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return fullText_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString fullText_;
};

}  // namespace kel
