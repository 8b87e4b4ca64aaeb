// The icon of "Create Release Package", drawn from the SVG resource.
#pragma once

#include <QIcon>

namespace kel {

QIcon cloudUploadIcon();

}  // namespace kel
