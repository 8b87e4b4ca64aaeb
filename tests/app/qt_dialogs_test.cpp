// The product's two modal dialogs: exact texts, which button is which, and
// that closing them any other way counts as no.
#include "app/qt_platform_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace kel;

namespace {

// Runs `act` on the dialog once it is open.
void whenDialogOpens(std::function<void(QMessageBox&)> act) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dialog = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(*dialog);
    }
  });
  timer->start(10);
}

QAbstractButton* buttonLabelled(QMessageBox& dialog, const QString& label) {
  for (auto* button : dialog.buttons()) {
    if (button->text() == label) return button;
  }
  return nullptr;
}

}  // namespace

class QtDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void clearConfirmation_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Delete") << "Delete" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
    QTest::newRow("closed otherwise") << "Escape" << false;
  }
  void clearConfirmation() {
    QFETCH(QString, action);
    QFETCH(bool, answer);
    QWidget window;
    window.show();
    QtPlatformServices platform;
    platform.setDialogParent(&window);
    QString title, text;
    QStringList labels;
    bool deleteIsDefault = false, cancelIsFlat = false;
    whenDialogOpens([&](QMessageBox& dialog) {
      title = dialog.windowTitle();
      text = dialog.text();
      for (auto* button : dialog.buttons()) labels << button->text();
      deleteIsDefault = dialog.defaultButton() == buttonLabelled(dialog, "Delete");
      cancelIsFlat = static_cast<QPushButton*>(buttonLabelled(dialog, "Cancel"))->isFlat();
      if (action == "Escape") {
        QTest::keyClick(&dialog, Qt::Key_Escape);
      } else {
        buttonLabelled(dialog, action)->click();
      }
    });
    QCOMPARE(platform.confirmClearOutput(), answer);
    QCOMPARE(title, QString("Clear Output Folder"));
    QCOMPARE(text, QString("Are you sure you want to delete everything in the output folder?"));
    labels.sort();
    QCOMPARE(labels, (QStringList{"Cancel", "Delete"}));
    QVERIFY(deleteIsDefault);
    QVERIFY(cancelIsFlat);
  }

  void repositoryReminder_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("opensSite");
    QTest::newRow("Open site") << "Open site" << true;
    QTest::newRow("Close") << "Close" << false;
    QTest::newRow("closed otherwise") << "Escape" << false;
  }
  void repositoryReminder() {
    QFETCH(QString, action);
    QFETCH(bool, opensSite);
    QWidget window;
    window.show();
    QtPlatformServices platform;
    platform.setDialogParent(&window);
    QString title, text;
    whenDialogOpens([&](QMessageBox& dialog) {
      title = dialog.windowTitle();
      text = dialog.text();
      if (action == "Escape") {
        QTest::keyClick(&dialog, Qt::Key_Escape);
      } else {
        buttonLabelled(dialog, action)->click();
      }
    });
    const auto answer = platform.showRepositoryReminder("repositories.example.org");
    QCOMPARE(answer == ReminderAnswer::openSite, opensSite);
    QCOMPARE(title, QString("Share your repository"));
    QCOMPARE(text, QString("Once you host it, remember to add your repository to "
                           "repositories.example.org so the community can find it."));
  }
};

QTEST_MAIN(QtDialogsTest)
#include "qt_dialogs_test.moc"
