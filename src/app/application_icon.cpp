#include "app/application_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace kel {

QIcon applicationIcon() {
  // Rendered by the linked QtSvg, as the release button's icon is: no
  // icon-engine plugin needed at run time.
  QSvgRenderer renderer(QStringLiteral(":/icons/io.github.kel.Workbench.svg"));
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256}) {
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
