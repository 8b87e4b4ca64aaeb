// The product's two modal dialogs: exact titles and texts, the buttons in the
// order given on every style with the harmless one as default and its focus
// mark shown, and that Esc or a click on the window behind closes them
// without an answer.
#include "app/qt_platform_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace kel;

namespace {

QDialog* openDialog() {
  for (auto* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

// Runs `act` on the dialog once it is open and has the keyboard.
void whenDialogOpens(std::function<void(QDialog&)> act) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dialog = openDialog(); dialog != nullptr && dialog->isActiveWindow()) {
      timer->stop();
      timer->deleteLater();
      act(*dialog);
    }
  });
  timer->start(10);
}

// The dialog's buttons from left to right.
QList<QPushButton*> buttonsLeftToRight(QDialog& dialog) {
  auto buttons = dialog.findChildren<QPushButton*>();
  std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
    return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
  });
  return buttons;
}

QPushButton* buttonLabelled(QDialog& dialog, const QString& label) {
  for (auto* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == label) return button;
  }
  return nullptr;
}

// What a dialog looked like, and how it was closed.
struct Seen {
  QString windowTitle;
  QString heading;
  QString text;
  QStringList labels;  // left to right
  QStringList raised;
  QString defaultButton;
  // The default button has the keyboard focus and the style draws its mark.
  bool defaultShowsFocus = false;
};

Seen look(QDialog& dialog) {
  Seen seen;
  seen.windowTitle = dialog.windowTitle();
  seen.heading = dialog.findChild<QLabel*>("alertTitle")->text();
  seen.text = dialog.findChild<QLabel*>("alertText")->text();
  for (auto* button : buttonsLeftToRight(dialog)) {
    seen.labels << button->text();
    if (!button->isFlat()) seen.raised << button->text();
    if (button->isDefault()) {
      seen.defaultButton = button->text();
      QStyleOptionButton option;
      option.initFrom(button);
      seen.defaultShowsFocus = (option.state & QStyle::State_HasFocus) &&
                               (option.state & QStyle::State_KeyboardFocusChange);
    }
  }
  return seen;
}

// Closes the dialog the way a row of the table says.
void act(QDialog& dialog, const QString& how, QWidget& behind) {
  if (how == "Escape" || how == "Enter") {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog,
                    how == "Escape" ? Qt::Key_Escape : Qt::Key_Return);
  } else if (how == "click outside") {
    QTest::mouseClick(&behind, Qt::LeftButton, {}, QPoint(5, 5));
  } else {
    buttonLabelled(dialog, how)->click();
  }
}

}  // namespace

class QtDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void clearConfirmation_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Delete") << "Delete" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
    QTest::newRow("Enter chooses Cancel") << "Enter" << false;
    QTest::newRow("Escape") << "Escape" << false;
    QTest::newRow("click outside") << "click outside" << false;
  }
  void clearConfirmation() {
    QFETCH(QString, how);
    QFETCH(bool, answer);
    QWidget window;
    window.resize(400, 300);
    window.show();
    QtPlatformServices platform;
    platform.setDialogParent(&window);
    Seen seen;
    whenDialogOpens([&](QDialog& dialog) {
      seen = look(dialog);
      act(dialog, how, window);
    });
    QCOMPARE(platform.confirmClearOutput(), answer);
    QCOMPARE(seen.windowTitle, QString("Clear Output Folder"));
    QCOMPARE(seen.heading, QString("Clear Output Folder"));
    QCOMPARE(seen.text,
             QString("Are you sure you want to delete everything in the output folder?"));
    QCOMPARE(seen.labels, (QStringList{"Cancel", "Delete"}));
    QCOMPARE(seen.raised, QStringList{"Delete"});
    QCOMPARE(seen.defaultButton, QString("Cancel"));
    QVERIFY(seen.defaultShowsFocus);
    QVERIFY(openDialog() == nullptr);
  }

  void repositoryReminder_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("opensSite");
    QTest::newRow("Open site") << "Open site" << true;
    QTest::newRow("Close") << "Close" << false;
    QTest::newRow("Enter chooses Close") << "Enter" << false;
    QTest::newRow("Escape") << "Escape" << false;
    QTest::newRow("click outside") << "click outside" << false;
  }
  void repositoryReminder() {
    QFETCH(QString, how);
    QFETCH(bool, opensSite);
    QWidget window;
    window.resize(400, 300);
    window.show();
    QtPlatformServices platform;
    platform.setDialogParent(&window);
    Seen seen;
    whenDialogOpens([&](QDialog& dialog) {
      seen = look(dialog);
      act(dialog, how, window);
    });
    const auto answer = platform.showRepositoryReminder("repositories.example.org");
    QCOMPARE(answer == ReminderAnswer::openSite, opensSite);
    QCOMPARE(seen.windowTitle, QString("Share your repository"));
    QCOMPARE(seen.heading, QString("Share your repository"));
    QCOMPARE(seen.text, QString("Once you host it, remember to add your repository to "
                                "repositories.example.org so the community can find it."));
    QCOMPARE(seen.labels, (QStringList{"Close", "Open site"}));
    QCOMPARE(seen.raised, QStringList{});
    QCOMPARE(seen.defaultButton, QString("Close"));
    QVERIFY(seen.defaultShowsFocus);
  }

  // The focus mark is drawn, not only flagged: each button looks different
  // with the keyboard focus than without, the flat default one included, as
  // Tab and Shift+Tab move the focus.
  void focusMarkIsDrawn_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Clear Output Folder") << "clear";
    QTest::newRow("Share your repository") << "reminder";
  }
  void focusMarkIsDrawn() {
    QFETCH(QString, dialog);
    QWidget window;
    window.resize(400, 300);
    window.show();
    QtPlatformServices platform;
    platform.setDialogParent(&window);
    QString defaultLabel;
    QImage defaultFocused, defaultAfterTab, defaultAfterShiftTab, otherFocused, otherUnfocused;
    whenDialogOpens([&](QDialog& shown) {
      const auto buttons = buttonsLeftToRight(shown);
      QPushButton* first = buttons.at(0);  // the default one, which has the focus
      QPushButton* second = buttons.at(1);
      defaultLabel = first->hasFocus() && first->isDefault() ? first->text() : QString();
      otherUnfocused = second->grab().toImage();
      defaultFocused = first->grab().toImage();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      defaultAfterTab = first->grab().toImage();
      otherFocused = second->grab().toImage();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      defaultAfterShiftTab = first->grab().toImage();
      if (!qEnvironmentVariableIsEmpty("KEL_SAVE_FOCUS_PICTURES")) {
        const QString prefix = qEnvironmentVariable("KEL_SAVE_FOCUS_PICTURES") + "/" + dialog;
        defaultFocused.save(prefix + "-default-focused.png");
        defaultAfterTab.save(prefix + "-default-unfocused.png");
        otherFocused.save(prefix + "-other-focused.png");
        otherUnfocused.save(prefix + "-other-unfocused.png");
        shown.grab().save(prefix + "-dialog.png");
      }
      shown.reject();
    });
    if (dialog == "clear") {
      platform.confirmClearOutput();
    } else {
      platform.showRepositoryReminder("repositories.example.org");
    }
    QCOMPARE(defaultLabel, dialog == "clear" ? QString("Cancel") : QString("Close"));
    QVERIFY(!defaultFocused.isNull());
    QVERIFY2(defaultFocused != defaultAfterTab, "the flat default button draws no focus mark");
    QVERIFY2(defaultFocused == defaultAfterShiftTab, "Shift+Tab did not bring the mark back");
    QVERIFY2(otherFocused != otherUnfocused, "the second button draws no focus mark");
  }

  // While the dialog is open the window behind takes no input: a click on
  // one of its buttons only closes the dialog.
  void aClickOnAButtonBehindOnlyClosesTheDialog() {
    QWidget window;
    window.resize(400, 300);
    auto* behind = new QPushButton("Build Now", &window);
    int pressed = 0;
    QObject::connect(behind, &QPushButton::clicked, [&] { ++pressed; });
    window.show();
    QtPlatformServices platform;
    platform.setDialogParent(&window);
    whenDialogOpens([&](QDialog&) { QTest::mouseClick(behind, Qt::LeftButton); });
    QCOMPARE(platform.confirmClearOutput(), false);
    QCOMPARE(pressed, 0);
    QTest::mouseClick(behind, Qt::LeftButton);  // and afterwards it works again
    QCOMPARE(pressed, 1);
  }
};

QTEST_MAIN(QtDialogsTest)
#include "qt_dialogs_test.moc"
