/*
 * Builds one icon from an SVG by drawing it into a transparent square pixmap for each requested
 * size; the icon then holds one pixmap per size.
 */
#include "app/svg_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace kel {

QIcon iconFromSvg(const QString& resource, std::initializer_list<int> sizes) {
  QSvgRenderer renderer(resource);
  QIcon icon;
  for (const int size : sizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace kel
