// Sets a window's title once, when the window is first shown, and never again.
#pragma once

#include <QString>

class QWidget;

namespace kel {

void setTitleWhenFirstShown(QWidget& window, const QString& title);

}  // namespace kel
