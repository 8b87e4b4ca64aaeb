// Where the window first opens: its preferred size, made smaller where the
// screen is (a small screen, or a large scale factor), never below the size
// at which its controls still fit, and centred on the screen's free area.
#pragma once

#include <QRect>
#include <QSize>

namespace kel {

// `available` is the screen's area without panels and docks. Room is left
// around the window for its frame, which the platform adds outside it.
QRect firstWindowGeometry(QSize preferred, QSize minimum, QRect available);

}  // namespace kel
