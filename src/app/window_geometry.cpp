#include "app/window_geometry.h"

#include <algorithm>

namespace kel {
namespace {

// Title bar and borders of common window managers, generously.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

}  // namespace

QRect firstWindowGeometry(QSize preferred, QSize minimum, QRect available) {
  const QSize room(std::max(available.width() - kFrameWidth, 1),
                   std::max(available.height() - kFrameHeight, 1));
  QSize size = preferred.boundedTo(room).expandedTo(minimum);
  QRect geometry(QPoint(), size);
  geometry.moveCenter(available.center());
  // A window larger than the screen (its minimum is) keeps its top left corner
  // on the screen, where the title bar and the first controls are.
  geometry.moveLeft(std::max(geometry.left(), available.left()));
  geometry.moveTop(std::max(geometry.top(), available.top() + kFrameHeight / 2));
  return geometry;
}

}  // namespace kel
