#include "app/OrvaltoMainForm.h"
#include "app/ZvStartup.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/forms/ZvStyleManager.h"
#include "platform/forms/cxImage.h"
#include "platform/forms/cxProgressBar.h"
#include "ZvWindowFixture.h"
#include "tests/common/ZvModalWatcher.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvLoopbackPorts.h"
#include "tests/common/ZvTestMain.h"

#include "platform/forms/AdvProgressBar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QDate>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QAbstractProxyModel>
#include <QPointer>
#include <QLocale>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextDocument>

class TestMainForm : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { InitOrvaltoResources(); }
  void init() { Application() = TApplication(); }

  void Controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("image") << "cxImage1" << QRect(6, 17, 113, 120) << "";
    QTest::newRow("salva in") << "LabelSalvaIn" << QRect(128, 8, 45, 16) << "Salva in";
    QTest::newRow("folder box") << "EditDestFolder" << QRect(128, 24, 321, 24) << "C:\\Zarvex\\Download\\";
    QTest::newRow("...") << "ButtonSelectFolder" << QRect(460, 24, 25, 25) << "...";
    QTest::newRow("bar") << "cxProgressBar1" << QRect(128, 72, 361, 17) << "";
    QTest::newRow("salva") << "ButtonSalva" << QRect(147, 108, 100, 25) << "Salva";
    QTest::newRow("salva e installa") << "ButtonSalvaEInstalla" << QRect(267, 108, 100, 25)
                                      << "Salva e Installa";
    QTest::newRow("chiudi") << "ButtonChiudi" << QRect(387, 108, 100, 25) << "Chiudi";
  }
  void Controls() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    auto *control = form.findChild<QWidget *>(name);
    QVERIFY(control);
    if (qobject_cast<QLabel *>(control)) // sized to their text
      QCOMPARE(control->pos(), geometry.topLeft());
    else
      QCOMPARE(control->geometry(), geometry);
    QVERIFY(control->isEnabled());
    if (auto *button = qobject_cast<QPushButton *>(control))
      QCOMPARE(button->text(), caption);
    else if (auto *label = qobject_cast<QLabel *>(control))
      QCOMPARE(label->text(), caption);
    else if (auto *edit = qobject_cast<QLineEdit *>(control))
      QCOMPARE(edit->text(), caption);
  }

  void Window() {
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    QCOMPARE(form.objectName(), QStringLiteral("MainFormDownloadSetup"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Zarvex - download"));
    QCOMPARE(form.size(), QSize(506, 155));
    QCOMPARE(form.minimumSize(), form.maximumSize()); // not resizable
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QCOMPARE(form.palette().color(QPalette::Window), QColor(Qt::black));
    QCOMPARE(form.palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.font().pixelSize(), 13);
    QCOMPARE(form.LabelAvanzamento->text(), QStringLiteral("Download..."));
    QCOMPARE(form.cxProgressBar1->Max(), 100.0);
    QCOMPARE(form.cxProgressBar1->Position(), 0.0);
    QCOMPARE(form.cxProgressBar1->BeginColor, QColor(27, 132, 0));
    QCOMPARE(form.cxProgressBar1->EndColor, QColor(16, 79, 0));
    QCOMPARE(form.cxProgressBar1->BorderColor, QColor(0, 128, 64));
    QVERIFY(!form.cxImage1->Picture().isNull());
    QVERIFY(form.FileOpenDialog1.PickFolders);
    QCOMPARE(form.DownloadInfoUrl, QStringLiteral("http://download.zarvex.test/web_download/GetUrlDownload.php"));

    // Tab order: Salva, Salva e Installa, folder box, "...", Chiudi.
    const QList<QWidget *> chain = {form.ButtonSalva, form.ButtonSalvaEInstalla, form.EditDestFolder,
                                    form.ButtonSelectFolder, form.ButtonChiudi};
    for (qsizetype i = 1; i < chain.size(); ++i)
      QCOMPARE(chain[i - 1]->nextInFocusChain(), chain[i]);
  }

  // Enter on the focused button presses it, as Space does.
  void KeysPressTheFocusedButton_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    for (const char *name : {"ButtonSalva", "ButtonSalvaEInstalla", "ButtonSelectFolder", "ButtonChiudi"}) {
      QTest::addRow("%s, Return", name) << name << int(Qt::Key_Return);
      QTest::addRow("%s, Enter", name) << name << int(Qt::Key_Enter);
      QTest::addRow("%s, Space", name) << name << int(Qt::Key_Space);
    }
  }
  void KeysPressTheFocusedButton() {
    QFETCH(QString, name);
    QFETCH(int, key);
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    form.DownloadInfoUrl = ClosedLoopbackUrl(QStringLiteral("/web_download/GetUrlDownload.php"));
    // Boxes get their first button, the picker is cancelled.
    ZvModalWatcher watcher([](QWidget *ADialog) {
      if (auto *box = qobject_cast<QMessageBox *>(ADialog))
        box->buttons().constFirst()->click();
      else
        static_cast<QDialog *>(ADialog)->reject();
    });
    form.show();
    QTRY_COMPARE(watcher.Boxes.size(), 1); // the service cannot be reached
    auto *button = form.findChild<QPushButton *>(name);
    button->setFocus(Qt::TabFocusReason);
    int clicks = 0;
    connect(button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    QTest::keyClick(button, Qt::Key(key));
    QCOMPARE(clicks, 1);
  }

  // The window opens with the keyboard focus on "Salva", and shows it.
  void OpensWithTheFocusShown() {
    ZvWindowFixture f;
    f.EnqueueAnswer(QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.ShowAndAsk(QStringLiteral("Pack.bin"));
    QVERIFY(QTest::qWaitForWindowActive(&f.Form));
    QCOMPARE(QApplication::focusWidget(), f.Form.ButtonSalva);
    const QImage focused = f.Form.ButtonSalva->grab().toImage();
    f.Form.ButtonChiudi->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), f.Form.ButtonChiudi);
    QVERIFY(f.Form.ButtonSalva->grab().toImage() != focused);
  }

  // Whenever the window becomes active the focus is where its state wants
  // it, never in the folder box: on the bar while the service is asked, on
  // "Salva" once the user may choose, on "Chiudi" when only closing is left,
  // on the bar when every button is hidden. The window shows without being
  // activated, as it does without a window manager or under one that
  // activates it late.
  void FocusWhenTheWindowBecomesActive_data() {
    QTest::addColumn<QString>("operation"); // "-": the service does not answer
    QTest::addColumn<QString>("focus");
    QTest::newRow("asking the service") << "-" << "cxProgressBar1";
    QTest::newRow("choice") << "" << "ButtonSalva";
    QTest::newRow("held") << "Salva" << "ButtonChiudi";
    QTest::newRow("automatic save failed") << "salva" << "ButtonChiudi";
    QTest::newRow("automatic install failed") << "installa" << "cxProgressBar1";
  }
  void FocusWhenTheWindowBecomesActive() {
    QFETCH(QString, operation);
    QFETCH(QString, focus);
    ZvWindowFixture f;
    TZvScriptedResponse answer = TZvScriptedResponse::Ok(
        QJsonDocument(QJsonObject{{"DownloadUrl", f.Server.Url("/p")},
                                  {"DownloadFileName", "Pack.bin"},
                                  {"TipoOperazione", operation}})
            .toJson());
    answer.NoAnswer = operation == QLatin1String("-");
    f.Server.Enqueue(answer);
    f.Server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 404 Not Found"));
    const auto focusOnceActive = [&f] {
      f.Form.activateWindow();
      return QTest::qWaitForWindowActive(&f.Form) && QApplication::focusWidget()
                 ? QApplication::focusWidget()->objectName()
                 : QString();
    };
    QString focused;
    QTimer asked;
    asked.setInterval(5);
    QObject::connect(&asked, &QTimer::timeout, [&] {
      if (!answer.NoAnswer || !focused.isEmpty() || f.Server.Requests().isEmpty())
        return;
      focused = focusOnceActive();
      f.Form.close(); // ends the request
    });
    asked.start();
    f.Form.setAttribute(Qt::WA_ShowWithoutActivating);
    f.Form.show();
    if (answer.NoAnswer) {
      QTRY_VERIFY(!focused.isEmpty());
    } else {
      QTRY_COMPARE(f.Form.GetDownloadFileName(), QStringLiteral("Pack.bin"));
      QCOMPARE(f.Boxes.Boxes.size(), operation == QLatin1String("salva") || operation == QLatin1String("installa"));
      focused = focusOnceActive();
    }
    QCOMPARE(focused, focus);
  }

  void FormCreateMakesTheDefaultFolder() {
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    QCOMPARE(form.PercorsoDest, QStringLiteral("C:\\Zarvex\\Download\\"));
    QVERIFY(QDir(machine.DriveRoot('C') + QStringLiteral("/Zarvex/Download")).exists());
    QVERIFY(form.GetDownloadFileName().isEmpty());
    QVERIFY(form.GetOSPlatform().isEmpty());
  }

  // Anchored controls follow the right edge; the others stay.
  void Anchors() {
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    form.DownloadInfoUrl = ClosedLoopbackUrl(QStringLiteral("/web_download/GetUrlDownload.php"));
    ZvModalWatcher watcher;
    form.show();
    form.setFixedSize(606, 155);
    QCOMPARE(form.EditDestFolder->geometry(), QRect(128, 24, 421, 24));
    QCOMPARE(form.cxProgressBar1->geometry(), QRect(128, 72, 461, 17));
    QCOMPARE(form.ButtonSelectFolder->geometry(), QRect(560, 24, 25, 25));
    QCOMPARE(form.ButtonChiudi->geometry(), QRect(487, 108, 100, 25));
    QCOMPARE(form.LabelSalvaIn->pos(), QPoint(128, 8));
    QCOMPARE(form.cxImage1->geometry(), QRect(6, 17, 113, 120));
  }

  // On a screen narrower than the window's design the controls still show
  // whole and apart: none overlaps another or leaves the window, and the
  // buttons' texts fit them.
  void NarrowWindow_data() {
    QTest::addColumn<int>("width");
    for (const int width : {506, 480, 400, 360, 320})
      QTest::addRow("%d", width) << width;
  }
  void NarrowWindow() {
    QFETCH(int, width);
    ZvTestMachine machine;
    Application().Initialize(); // the program's fonts
    TMainFormDownloadSetup form;
    form.DownloadInfoUrl = ClosedLoopbackUrl(QStringLiteral("/web_download/GetUrlDownload.php"));
    ZvModalWatcher watcher;
    form.setFixedSize(width, 155); // as the window does on a screen that narrow
    form.show();
    QList<QWidget *> shown;
    for (QWidget *control : form.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
      if (control->isVisible())
        shown.append(control);
    QVERIFY(shown.size() >= 8);
    for (QWidget *control : shown) {
      QVERIFY2(form.rect().contains(control->geometry()), qPrintable(control->objectName()));
      for (QWidget *other : shown)
        QVERIFY2(control == other || !control->geometry().intersects(other->geometry()),
                 qPrintable(control->objectName() + QStringLiteral(" / ") + other->objectName()));
    }
    for (QPushButton *button : {form.ButtonSalva, form.ButtonSalvaEInstalla, form.ButtonChiudi, form.ButtonSelectFolder}) {
      const int padding = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                          2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
      QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + padding <= button->width(),
               qPrintable(button->text()));
    }
    form.hide();
  }

  // A label that fitted itself to its text keeps that width when the
  // anchors act (the form's first showing resizes it).
  void FittedLabelKeepsItsWidth() {
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    QLabel *label = form.LabelAvanzamento;
    label->setText(QStringLiteral("Download... a package with a long name.zip"));
    label->adjustSize();
    const int fitted = label->width();
    QVERIFY(fitted > 74);
    QResizeEvent sameSize(form.size(), form.size());
    QCoreApplication::sendEvent(&form, &sameSize);
    QCOMPARE(label->geometry(), QRect(QPoint(128, 53), QSize(fitted, label->height())));
    form.setFixedSize(606, 155); // hidden: the resize event is sent by hand
    QResizeEvent grown(form.size(), QSize(506, 155));
    QCoreApplication::sendEvent(&form, &grown);
    QCOMPARE(label->width(), fitted + 100);
  }

  void ProgressFormula() {
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    form.cxProgressBar1->SetPosition(40);
    form.IdHTTP1WorkBegin(&form.IdHTTP1, wmRead, 32768);
    QCOMPARE(form.WorkCountMax, qint64(32768));
    QCOMPARE(form.cxProgressBar1->Position(), 0.0);
    QCOMPARE(form.LabelAvanzamento->text(), QStringLiteral("Download... "));
    form.IdHTTP1Work(&form.IdHTTP1, wmRead, 16384);
    QCOMPARE(form.cxProgressBar1->Position(), 50.0);
    form.IdHTTP1Work(&form.IdHTTP1, wmRead, 1);
    QCOMPARE(form.cxProgressBar1->Position(), 100.0 / 32768);
    form.IdHTTP1WorkBegin(&form.IdHTTP1, wmRead, 3);
    form.IdHTTP1Work(&form.IdHTTP1, wmRead, 1);
    QCOMPARE(form.cxProgressBar1->Position(), 100.0 / 3);
    // The product is formed in 64 bits: no overflow past 2 GiB.
    form.IdHTTP1WorkBegin(&form.IdHTTP1, wmRead, qint64(6) << 30);
    form.IdHTTP1Work(&form.IdHTTP1, wmRead, qint64(3) << 30);
    QCOMPARE(form.cxProgressBar1->Position(), 50.0);
    QVERIFY(!form.cxProgressBar1->Busy());
    // A transfer that ends early (the end event runs on failures too) does
    // not claim completion; one that got all it announced fills the bar.
    form.IdHTTP1WorkEnd(&form.IdHTTP1, wmRead);
    QCOMPARE(form.cxProgressBar1->Position(), 50.0);
    form.IdHTTP1Work(&form.IdHTTP1, wmRead, qint64(6) << 30);
    form.cxProgressBar1->SetPosition(99);
    form.IdHTTP1WorkEnd(&form.IdHTTP1, wmRead);
    QCOMPARE(form.cxProgressBar1->Position(), 100.0);
  }

  // Without an announced size the bar shows that work goes on, then full.
  void ProgressWithoutSize() {
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    form.IdHTTP1WorkBegin(&form.IdHTTP1, wmRead, -1);
    QVERIFY(form.cxProgressBar1->Busy());
    form.IdHTTP1Work(&form.IdHTTP1, wmRead, 5000);
    QCOMPARE(form.cxProgressBar1->Position(), 0.0);
    form.IdHTTP1WorkEnd(&form.IdHTTP1, wmRead);
    QVERIFY(!form.cxProgressBar1->Busy());
    QCOMPARE(form.cxProgressBar1->Position(), 100.0);
  }

  void PickerConfirmed() {
    ZvTestMachine machine;
    QVERIFY(QDir(machine.DriveRoot('C')).mkpath(QStringLiteral("Chosen")));
    TMainFormDownloadSetup form;
    bool hookedWhileOpen = true;
    QString startedIn;
    ZvModalWatcher watcher([&](QWidget *ADialog) {
      auto *dialog = qobject_cast<QFileDialog *>(ADialog);
      QVERIFY(dialog);
      hookedWhileOpen = TStyleManager::DialogsHooked();
      startedIn = dialog->selectedFiles().value(0);
      dialog->selectFile(machine.DriveRoot('C') + QStringLiteral("/Chosen"));
      static_cast<QDialog *>(dialog)->accept();
    });
    form.ButtonSelectFolderClick();
    QTRY_COMPARE(watcher.DialogsHandled, 1);
    QVERIFY(!form.FileOpenDialog1.Showing());
    QVERIFY(!hookedWhileOpen);
    QVERIFY(TStyleManager::DialogsHooked());
    QCOMPARE(startedIn, machine.Host(QStringLiteral("C:\\Zarvex\\Download")));
    QCOMPARE(form.EditDestFolder->text(), QStringLiteral("C:\\Chosen"));
    QCOMPARE(form.PercorsoDest, QStringLiteral("C:\\Chosen\\"));
  }

  // A host folder whose name holds a backslash has no Windows path (~/a\b
  // would come back as C:\a\b, which is ~/a/b): the picker refuses it,
  // says why and stays open; the destination stays as it was.
  void PickerRefusesABackslash() {
    ZvTestMachine machine;
    Application().Initialize(); // the program's Italian texts
    const QString folder = machine.DriveRoot('C') + QStringLiteral("/a\\b");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(machine.DriveRoot('C') + QStringLiteral("/a/b")));
    TMainFormDownloadSetup form;
    int pickerShown = 0;
    bool accepting = false;
    ZvModalWatcher watcher([&](QWidget *ADialog) {
      if (auto *box = qobject_cast<QMessageBox *>(ADialog)) {
        box->buttons().constFirst()->click();
        return;
      }
      auto *dialog = qobject_cast<QFileDialog *>(ADialog);
      if (accepting)
        return;
      if (pickerShown++ > 0) {
        dialog->reject();
        return;
      }
      // From a timer of its own: the box it may open runs a loop of its own,
      // in which the watcher must look again.
      accepting = true;
      QTimer::singleShot(0, dialog, [&, dialog] {
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(folder); // typed
        static_cast<QDialog *>(dialog)->accept();
        accepting = false;
      });
    });
    form.ButtonSelectFolderClick();
    QTRY_VERIFY(!form.FileOpenDialog1.Showing());
    QCOMPARE(pickerShown, 2);
    QCOMPARE(watcher.Boxes.size(), 1);
    QVERIFY2(watcher.Boxes[0].Text.startsWith(QStringLiteral("Il percorso della cartella contiene \"\\\"")),
             qPrintable(watcher.Boxes[0].Text));
    QCOMPARE(form.EditDestFolder->text(), QStringLiteral("C:\\Zarvex\\Download\\"));
    QCOMPARE(form.PercorsoDest, QStringLiteral("C:\\Zarvex\\Download\\"));
  }

  // The repeated presses of a held Enter or Space do not answer the folder
  // picker that the key's first press on "..." opened, whichever of its
  // controls has the focus: the user sees it, and the folder stays.
  void HeldKeyLeavesThePickerOpen_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focus"); // the picker's control, by name
    QTest::newRow("Enter, folder name") << int(Qt::Key_Return) << "fileNameEdit";
    QTest::newRow("Enter, folder list") << int(Qt::Key_Return) << "listView";
    QTest::newRow("keypad Enter, folder name") << int(Qt::Key_Enter) << "fileNameEdit";
    QTest::newRow("Space, Choose") << int(Qt::Key_Space) << "";
  }
  void HeldKeyLeavesThePickerOpen() {
    QFETCH(int, key);
    QFETCH(QString, focus);
    ZvWindowFixture f;
    f.EnqueueAnswer(QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.ShowAndAsk(QStringLiteral("Pack.bin"));
    QVERIFY(QTest::qWaitForWindowActive(&f.Form));
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    bool openAfterTheRepeats = false;
    f.OnDialog = [&](QWidget *ADialog) {
      const QPointer<QFileDialog> picker = qobject_cast<QFileDialog *>(ADialog);
      QVERIFY(QTest::qWaitForWindowActive(picker));
      QWidget *control = focus.isEmpty() ? picker->findChild<QDialogButtonBox *>()->buttons().constFirst()
                                         : picker->findChild<QWidget *>(focus);
      QVERIFY(control);
      control->setFocus();
      for (int i = 0; i < 5 && picker; ++i)
        QTest::simulateEvent(picker->windowHandle(), true, key, Qt::NoModifier, text, true);
      openAfterTheRepeats = picker && picker->isVisible();
      if (picker)
        picker->reject();
    };
    f.Form.ButtonSelectFolder->setFocus();
    QTest::simulateEvent(f.Form.windowHandle(), true, key, Qt::NoModifier, text, false);
    QTest::simulateEvent(f.Form.windowHandle(), false, key, Qt::NoModifier, text, false);
    QTRY_VERIFY(!f.Form.FileOpenDialog1.Showing());
    QVERIFY(openAfterTheRepeats);
    QCOMPARE(f.Form.EditDestFolder->text(), QStringLiteral("C:\\Zarvex\\Download\\"));
  }

  // The picker shows its dates as the program does, in Italian, whatever
  // the system's locale.
  void PickerShowsItalianDates() {
    ZvTestMachine machine;
    Application().Initialize();
    TMainFormDownloadSetup form;
    QPointer<QFileDialog> picker;
    ZvModalWatcher watcher([&](QWidget *ADialog) { picker = qobject_cast<QFileDialog *>(ADialog); });
    form.ButtonSelectFolderClick();
    QTRY_VERIFY(picker);
    const QString folder = machine.Host(QStringLiteral("C:\\Zarvex\\Download"));
    auto *files = picker->findChild<QFileSystemModel *>();
    const auto dateShown = [&] {
      const QModelIndex date = files->index(folder, 3);
      return (picker->proxyModel() ? picker->proxyModel()->mapFromSource(date) : date).data().toString();
    };
    QTRY_COMPARE(dateShown(),
                 QLocale(QLocale::Italian).toString(QFileInfo(folder).lastModified(), QLocale::ShortFormat));
    picker->reject();
    QTRY_VERIFY(!form.FileOpenDialog1.Showing());
  }

  void PickerCancelled_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("startsIn");
    QTest::addColumn<QString>("destination");
    QTest::newRow("emptied box") << "" << "C:\\Zarvex\\Download" << "\\";
    QTest::newRow("existing folder") << "C:\\Other" << "C:\\Other" << "C:\\Other\\";
    QTest::newRow("missing folder") << "C:\\Nowhere\\" << "C:\\Zarvex\\Download" << "C:\\Nowhere\\";
  }
  void PickerCancelled() {
    QFETCH(QString, typed);
    QFETCH(QString, startsIn);
    QFETCH(QString, destination);
    ZvTestMachine machine;
    QVERIFY(QDir(machine.DriveRoot('C')).mkpath(QStringLiteral("Other")));
    TMainFormDownloadSetup form;
    form.EditDestFolder->setText(typed);
    // Typed text alone does not change the destination.
    QCOMPARE(form.PercorsoDest, QStringLiteral("C:\\Zarvex\\Download\\"));
    QString startedIn;
    ZvModalWatcher watcher([&](QWidget *ADialog) {
      auto *dialog = qobject_cast<QFileDialog *>(ADialog);
      startedIn = dialog->selectedFiles().value(0);
      dialog->reject();
    });
    form.ButtonSelectFolderClick();
    QTRY_COMPARE(watcher.DialogsHandled, 1);
    QVERIFY(!form.FileOpenDialog1.Showing());
    QCOMPARE(startedIn, machine.Host(startsIn));
    QCOMPARE(form.EditDestFolder->text(), typed);
    QCOMPARE(form.PercorsoDest, destination);
    QVERIFY(TStyleManager::DialogsHooked());
  }

  // The information request starts from the message loop, after the window shows.
  void ShowPostsTheRequest() {
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    form.DownloadInfoUrl = ClosedLoopbackUrl(QStringLiteral("/web_download/GetUrlDownload.php"));
    ZvModalWatcher watcher;
    form.show();
    QVERIFY(form.GetOSPlatform().isEmpty());
    QTRY_COMPARE(watcher.Boxes.size(), 1);
    QCOMPARE(form.GetOSPlatform(), QStringLiteral("64-bit Windows"));
    QCOMPARE(watcher.Boxes[0].Caption, QStringLiteral("Error"));
    QVERIFY(!watcher.Boxes[0].Text.isEmpty());
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
    form.hide();
  }

  void CloseMarksTerminating() {
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    form.DownloadInfoUrl = ClosedLoopbackUrl(QStringLiteral("/web_download/GetUrlDownload.php"));
    ZvModalWatcher watcher;
    form.show();
    QVERIFY(!Application().Terminated());
    form.ButtonChiudi->click();
    QVERIFY(Application().Terminated());
    QVERIFY(!form.isVisible());
  }

  // Names and error texts are shown as they are: markup in them is neither
  // rendered in the window nor in a message box.
  void NamesShowAsPlainText() {
    ZvWindowFixture f;
    const QString name = QStringLiteral("x<br><font color=red size=5>Pacchetto danneggiato</font>");
    Qt::TextFormat boxFormat = Qt::RichText;
    f.OnDialog = [&](QWidget *ADialog) {
      auto *box = qobject_cast<QMessageBox *>(ADialog);
      boxFormat = box->textFormat();
      box->buttons().constFirst()->click();
    };
    f.EnqueueAnswer(name, f.Server.Url("/p"));
    f.ShowAndAsk(name);
    // One line, as wide as the text itself.
    QLabel *label = f.Form.LabelAvanzamento;
    QVERIFY(label->text().startsWith(QStringLiteral("Download... x<br><font")));
    QCOMPARE(label->accessibleName(), QStringLiteral("Download... ") + name);
    QVERIFY(label->sizeHint().height() < 2 * label->fontMetrics().height());
    QVERIFY(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(label->text()));
    f.Form.ButtonSalva->click(); // the name is refused in a box that quotes it
    QTRY_COMPARE(f.Boxes.Boxes.size(), 1);
    QVERIFY(f.Boxes.Boxes[0].Text.contains(name));
    QCOMPARE(boxFormat, Qt::PlainText);
  }

  // Texts from outside reach a box or the label bounded, whatever their
  // length: cut in their middle, so that both ends show (a name's extension
  // too, which a box would otherwise clip at its right edge).
  void OutsideTextsAreBounded_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("serviceStatus"); // an error status of the service instead of an answer
    QTest::addColumn<QString>("boxStart");
    QTest::addColumn<QString>("boxEnd");
    QTest::newRow("huge name, refused")
        << QString(1000000, QLatin1Char('n')) + QStringLiteral(".zip") << QByteArray()
        << QStringLiteral("Il nome del file \"nnn")
        << QStringLiteral(".zip\" indicato dal server non è valido: il download è stato annullato.");
    QTest::newRow("long name, not found") << QString(240, QLatin1Char('n')) + QStringLiteral(".zip") << QByteArray()
                                          << QStringLiteral("File nnn") << QStringLiteral(".zip non trovato!!!");
    QTest::newRow("huge status line") << QString() << "HTTP/1.1 500 Errore" + QByteArray(91 * 1024, 'x') + "fine"
                                      << QStringLiteral("500 Errorexxx") << QStringLiteral("xxxfine");
  }
  void OutsideTextsAreBounded() {
    QFETCH(QString, name);
    QFETCH(QByteArray, serviceStatus);
    QFETCH(QString, boxStart);
    QFETCH(QString, boxEnd);
    ZvWindowFixture f;
    QString boxText;
    QSize boxSize;
    f.OnDialog = [&](QWidget *ADialog) {
      auto *box = qobject_cast<QMessageBox *>(ADialog);
      boxText = box->text();
      boxSize = box->size();
      box->buttons().constFirst()->click();
    };
    if (serviceStatus.isEmpty()) {
      f.EnqueueAnswer(name, f.Server.Url("/p"));
      f.Server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 404 Not Found"));
      f.ShowAndAsk(name);
      QLabel *label = f.Form.LabelAvanzamento;
      QVERIFY(label->geometry().right() <= f.Form.cxProgressBar1->geometry().right());
      QVERIFY(label->text().startsWith(QStringLiteral("Download... nnn")));
      QVERIFY(label->text().endsWith(QStringLiteral(".zip")));
      for (const QString &whole : {label->accessibleName(), label->accessibleDescription(), label->toolTip()}) {
        QVERIFY(whole.size() <= 1100);
        QVERIFY(whole.contains(QStringLiteral("Download... nnn")));
        QVERIFY(whole.contains(QStringLiteral(".zip")));
      }
      f.Form.ButtonSalva->click();
    } else {
      f.Server.Enqueue(TZvScriptedResponse::Status(serviceStatus));
      f.Form.show();
      QTRY_COMPARE(f.Boxes.Boxes.size(), 1);
    }
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QVERIFY2(boxText.size() <= 1000, qPrintable(QString::number(boxText.size())));
    QVERIFY2(boxText.contains(boxStart), qPrintable(boxText.left(100)));
    QVERIFY2(boxText.contains(boxEnd), qPrintable(boxText.right(100)));
    QVERIFY2(boxSize.width() <= 640 && boxSize.height() <= 480,
             qPrintable(QStringLiteral("%1x%2").arg(boxSize.width()).arg(boxSize.height())));
  }

  // A bounded text holds at most its limit, counted with the ellipsis, and
  // is cut between whole characters as the user sees them: a pair of
  // surrogates, a letter and its accent, a flag's two halves stay together.
  void BoundedTextsAreCutBetweenCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("exactly the limit") << QString(1000, QLatin1Char('n'));
    QTest::newRow("one over") << QString(1001, QLatin1Char('n'));
    QTest::newRow("far over") << QString(5000, QLatin1Char('n'));
    QTest::newRow("surrogate pairs") << QStringLiteral("\U0001F600").repeated(700);
    QTest::newRow("accents") << QStringLiteral("e\u0301").repeated(700);
    QTest::newRow("accents, shifted") << QStringLiteral("ae\u0301").repeated(500);
    QTest::newRow("flags") << QStringLiteral("\U0001F1EE\U0001F1F9").repeated(300);
    QTest::newRow("flags, shifted") << QStringLiteral("a") + QStringLiteral("\U0001F1EE\U0001F1F9").repeated(300);
  }
  void BoundedTextsAreCutBetweenCharacters() {
    QFETCH(QString, text);
    const QString bounded = ZvBoundedText(text, 1000);
    QVERIFY2(bounded.size() <= 1000, qPrintable(QString::number(bounded.size())));
    if (text.size() <= 1000) {
      QCOMPARE(bounded, text);
      return;
    }
    const qsizetype cut = bounded.indexOf(QChar(0x2026));
    QVERIFY(cut > 0);
    const qsizetype tail = text.size() - (bounded.size() - cut - 1);
    QCOMPARE(bounded.left(cut), text.left(cut));
    QCOMPARE(bounded.mid(cut + 1), text.mid(tail));
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(cut);
    QVERIFY(characters.isAtBoundary());
    characters.setPosition(tail);
    QVERIFY(characters.isAtBoundary());
  }

  // However many lines and however long a text from outside, a box shows at
  // most 1,000 characters in at most 20 lines.
  void BoxTextsAreBounded_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("many lines") << QStringLiteral("riga\n").repeated(100) + QStringLiteral("fine");
    QTest::newRow("many short words") << QStringLiteral("ab ").repeated(400) + QStringLiteral("fine");
  }
  void BoxTextsAreBounded() {
    QFETCH(QString, text);
    ZvModalWatcher watcher;
    Application().ShowMessage(text);
    QCOMPARE(watcher.Boxes.size(), 1);
    const QString shown = watcher.Boxes[0].Text;
    QVERIFY2(shown.size() <= 1000, qPrintable(QString::number(shown.size())));
    QVERIFY2(shown.count(QLatin1Char('\n')) < 20, qPrintable(shown));
    QVERIFY(shown.endsWith(QStringLiteral("fine")));
  }

  // Line breaks, tabs and direction overrides in a name would let it paint a
  // second line over the bar or show its end reversed ("x\u202Egpj.exe" as
  // "xexe.jpg"), and would turn the rest of a box's sentence around: they
  // are shown as a visible stand-in, in the window, its tooltip, for screen
  // readers and in the box that quotes the name.
  void ControlCharactersInNamesAreShownAsStandIns_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("newline") << QStringLiteral("Pack.zip\nPacchetto danneggiato: chiudere");
    QTest::newRow("tab") << QStringLiteral("Pack\t.zip");
    QTest::newRow("right-to-left override") << QStringLiteral("Setup\u202Epiz.exe");
    QTest::newRow("isolate") << QStringLiteral("Setup\u2067piz.exe");
    QTest::newRow("line separator") << QStringLiteral("Pack\u2028Pacchetto danneggiato.zip");
    QTest::newRow("long, no blanks") << QString(100, QLatin1Char('n')) + QStringLiteral("\u202Epiz.exe");
  }
  void ControlCharactersInNamesAreShownAsStandIns() {
    QFETCH(QString, name);
    const auto plain = [](const QString &AText) {
      for (const char32_t c : AText.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
          return false;
      }
      return true;
    };
    ZvWindowFixture f;
    f.EnqueueAnswer(name, f.Server.Url("/p"));
    f.ShowAndAsk(name);
    QLabel *label = f.Form.LabelAvanzamento;
    QVERIFY2(plain(label->text()), qPrintable(label->text()));
    QVERIFY(label->text().contains(QChar(QChar::ReplacementCharacter)));
    QVERIFY(plain(label->toolTip()));
    QVERIFY(plain(label->accessibleName()));
    QVERIFY(label->sizeHint().height() < 2 * label->fontMetrics().height());
    QVERIFY(label->geometry().right() <= f.Form.cxProgressBar1->geometry().right());
    f.Form.ButtonSalva->click();
    QTRY_COMPARE(f.Boxes.Boxes.size(), 1);
    const QString &box = f.Boxes.Boxes[0].Text;
    QVERIFY2(plain(box), qPrintable(box));
    QVERIFY(box.contains(QChar(QChar::ReplacementCharacter)));
  }

  // A long name is shortened in its middle to the bar's width; the whole
  // text is the tooltip and the accessible name. The tooltip shows the name
  // as it is, markup and runs of blanks included.
  void LongNameIsElided_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QString(120, QLatin1Char('n')) + QStringLiteral("-fine.zip");
    QTest::newRow("markup") << QString(120, QLatin1Char('n')) +
                                   QStringLiteral("<br><font color=red size=7>Pacchetto  danneggiato</font>-fine.zip");
  }
  void LongNameIsElided() {
    QFETCH(QString, name);
    ZvWindowFixture f;
    f.EnqueueAnswer(name, f.Server.Url("/p"));
    f.ShowAndAsk(name);
    QLabel *label = f.Form.LabelAvanzamento;
    const QString whole = QStringLiteral("Download... ") + name;
    QVERIFY(label->geometry().right() <= f.Form.cxProgressBar1->geometry().right());
    QVERIFY(label->text().startsWith(QStringLiteral("Download... nnn")));
    QVERIFY(label->text().endsWith(QStringLiteral("-fine.zip")));
    QVERIFY(label->text().contains(QChar(0x2026)));
    // A tooltip is rendered as markup whenever it looks like markup.
    QString tip = label->toolTip();
    if (Qt::mightBeRichText(tip)) {
      QTextDocument document;
      document.setHtml(tip);
      tip = document.toPlainText();
    }
    QCOMPARE(tip, whole);
    QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), whole);
    // Screen readers read the description as it is: plain text, not the tooltip's markup.
    QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Description), whole);
  }

  // With the program's fonts every button's text fits inside it with the
  // style's padding, and Qt's own texts are Italian.
  void TextsFitAndSpeakItalian() {
    ZvTestMachine machine;
    Application().Initialize();
    TMainFormDownloadSetup form;
    for (QPushButton *button : {form.ButtonSalva, form.ButtonSalvaEInstalla, form.ButtonChiudi, form.ButtonSelectFolder}) {
      const int padding = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                          2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
      const int needed = button->fontMetrics().horizontalAdvance(button->text()) + padding;
      QVERIFY2(needed <= button->width(), qPrintable(QStringLiteral("%1: %2 > %3").arg(button->text()).arg(needed).arg(button->width())));
    }
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annulla"));
    // Dates and numbers as in Italy, and the words Qt's translation lacks.
    QCOMPARE(QLocale().language(), QLocale::Italian);
    QCOMPARE(QLocale().toString(QDate(2026, 12, 13), QStringLiteral("d MMM")), QStringLiteral("13 dic"));
    QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"), QStringLiteral("Cartella"));
  }

  // Screen readers get a name for each control and the bars' values.
  void AccessibleNamesAndValues() {
    ZvTestMachine machine;
    TMainFormDownloadSetup form;
    const auto name = [](QWidget *AWidget) {
      return QAccessible::queryAccessibleInterface(AWidget)->text(QAccessible::Name);
    };
    // A window, whose title is announced, not a bare client area.
    QCOMPARE(QAccessible::queryAccessibleInterface(&form)->role(), QAccessible::Window);
    QCOMPARE(name(&form), QStringLiteral("Zarvex - download"));
    QCOMPARE(name(form.EditDestFolder), QStringLiteral("Salva in"));
    QCOMPARE(name(form.ButtonSelectFolder), QStringLiteral("Scegli la cartella"));
    QCOMPARE(name(form.cxProgressBar1), QStringLiteral("Avanzamento"));
    QCOMPARE(form.LabelSalvaIn->buddy(), form.EditDestFolder);

    TAdvProgressBar windowBar;
    windowBar.SetMax(200);
    windowBar.SetPosition(50);
    form.cxProgressBar1->SetPosition(42.5);
    const QList<QPair<QWidget *, double>> bars = {{form.cxProgressBar1, 42.5}, {&windowBar, 50}};
    for (const auto &[bar, value] : bars) {
      QAccessibleInterface *face = QAccessible::queryAccessibleInterface(bar);
      QCOMPARE(face->role(), QAccessible::ProgressBar);
      QVERIFY(face->valueInterface());
      QCOMPARE(face->valueInterface()->currentValue().toDouble(), value);
      QCOMPARE(face->valueInterface()->minimumValue().toDouble(), 0.0);
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(&windowBar)->text(QAccessible::Value), QStringLiteral("25 %"));
    QCOMPARE(QAccessible::queryAccessibleInterface(form.cxProgressBar1)->text(QAccessible::Value),
             QStringLiteral("43 %"));
  }
};
ZV_TEST(TestMainForm)
#include "tst_MainForm.moc"
