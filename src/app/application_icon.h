// The window's icon: the application icon that the desktop entry names,
// drawn from the same SVG, so that window lists show it even where the
// desktop does not match the window to its entry.
#pragma once

#include <QIcon>

namespace kel {

QIcon applicationIcon();

}  // namespace kel
