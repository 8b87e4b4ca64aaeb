/*
 * Builds the upload action's icon from its SVG resource at five sizes.
 */
#include "app/cloud_upload_icon.h"

#include "app/svg_icon.h"

namespace kel {

QIcon cloudUploadIcon() {
  return iconFromSvg(QStringLiteral(":/icons/cloud_upload.svg"), {16, 24, 32, 48, 64});
}

}  // namespace kel
