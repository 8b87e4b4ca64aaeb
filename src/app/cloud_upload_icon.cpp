#include "app/cloud_upload_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace kel {

QIcon cloudUploadIcon() {
  // Rendered here rather than through an icon-engine plugin, so the icon does
  // not depend on which Qt plugins a machine happens to have installed.
  QSvgRenderer renderer(QStringLiteral(":/icons/cloud_upload.svg"));
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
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
