/*
 * Builds the application icon from its SVG resource at sizes 16 through 256.
 */
#include "app/application_icon.h"

#include "app/svg_icon.h"

namespace kel {

QIcon applicationIcon() {
  return iconFromSvg(QStringLiteral(":/icons/io.github.kel.Workbench.svg"),
                     {16, 32, 48, 64, 128, 256});
}

}  // namespace kel
