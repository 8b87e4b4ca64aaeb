/*
 * Switches the whole application to a dark look: the Fusion style, then one palette of greys with
 * a blue accent for links and selection, set application-wide.
 */
#include "app/dark_theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace kel {

void applyDarkTheme(QApplication& application) {
  // Fusion draws its widgets from the application palette, which the colours below replace.
  application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const QColor window(48, 48, 48);
  const QColor base(30, 30, 30);
  const QColor text(230, 230, 230);
  const QColor disabledText(128, 128, 128);
  const QColor accent(66, 133, 244);

  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, QColor(38, 38, 38));
  palette.setColor(QPalette::ToolTipBase, window);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, disabledText);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(60, 60, 60));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::red);
  palette.setColor(QPalette::Link, accent);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  // Only the Disabled group of these three text roles turns grey; every other role keeps one
  // colour across all groups.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabledText);
  }
  application.setPalette(palette);
}

}  // namespace kel
