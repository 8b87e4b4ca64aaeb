// Qt's Fusion style with a dark palette: the toolkit's standard dark look,
// the same on every platform.
#pragma once

class QApplication;

namespace kel {

void applyDarkTheme(QApplication& application);

}  // namespace kel
