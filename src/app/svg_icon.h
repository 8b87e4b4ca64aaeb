// An icon drawn from an SVG resource at the given pixel sizes, by the linked
// QtSvg: no icon-engine plugin is needed at run time, so icons do not depend
// on which Qt plugins a machine happens to have installed.
#pragma once

#include <QIcon>
#include <QString>

#include <initializer_list>

namespace kel {

QIcon iconFromSvg(const QString& resource, std::initializer_list<int> sizes);

}  // namespace kel
