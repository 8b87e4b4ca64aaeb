// The workbench's modal alert: its title both as the window title and as a
// heading inside (a window without decorations still says what it is), a
// text, and buttons in the given order on every platform style. Esc, or a
// click anywhere on the window behind it, closes it without an answer.
#pragma once

#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace kel {

struct AlertButton {
  QString label;
  bool raised = false;     // the emphasised button; the others are plain text buttons
  bool isDefault = false;  // what Enter chooses
};

// Shows the dialog over `parent` and returns the index of the chosen button,
// or nothing when it was closed otherwise.
std::optional<std::size_t> showAlert(QWidget* parent, const QString& title, const QString& text,
                                     const std::vector<AlertButton>& buttons);

}  // namespace kel
