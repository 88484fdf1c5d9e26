// The progress window under a Wayland compositor, which sets no window
// opacity and lets no window make itself active. TestProgressBarWayland
// starts a headless weston and runs TestProgressBarOnWayland in a child
// process connected to it; the child measures on the compositor's
// screenshots the alpha the window shows (over a black background).
#include "files/ZvProgressbarForm.h"

#include "platform/forms/ExtCtrls.h"
#include "platform/forms/ZvApplication.h"
#include "tests/files/ZvProgressTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <memory>

namespace {
const QString Socket = QStringLiteral("zv-progress-test");
const QString OnWaylandClass = QStringLiteral("TestProgressBarOnWayland");
const QRgb BackColor = qRgb(0xD1, 0xF4, 0xCC);
const int MinBodyPixels = 10000; // the body is 1280 x 220 pixels

// The alpha at which the window's background shows on the compositor's
// screen, over black: the green of the most common pixel in that colour's
// proportions, read from a screenshot. 0 when nothing shows; -1 when no
// screenshot could be taken.
qint32 AlphaOnScreen() {
  QTemporaryDir dir;
  QProcess shooter;
  shooter.setWorkingDirectory(dir.path());
  shooter.start(QStringLiteral("weston-screenshooter"), {});
  if (!shooter.waitForFinished(10000) || shooter.exitCode() != 0)
    return -1;
  const QStringList shots = QDir(dir.path()).entryList({QStringLiteral("*.png")});
  const QImage image(dir.filePath(shots.value(0)));
  if (image.isNull())
    return -1;
  const int r0 = qRed(BackColor), g0 = qGreen(BackColor), b0 = qBlue(BackColor);
  QMap<int, int> greens; // green -> pixels
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      const int g = qGreen(p);
      if (g > 0 && qAbs(qRed(p) * g0 - g * r0) <= 2 * g0 && qAbs(qBlue(p) * g0 - g * b0) <= 2 * g0)
        ++greens[g];
    }
  int best = 0; // a colour the body covers, not stray pixels of others
  for (auto it = greens.cbegin(); it != greens.cend(); ++it)
    if (it.value() >= MinBodyPixels && it.value() > greens.value(best))
      best = it.key();
  return qRound(best * 255.0 / g0);
}

// What Qt does when the compositor activates a window (a click on it): the
// headless compositor has no seat, so no window is ever activated there.
void Activate(QWidget *AWindow) {
  QApplication::setActiveWindow(AWindow);
  emit qApp->focusWindowChanged(AWindow->windowHandle());
}

QString Join(const QList<qint32> &AValues) {
  QStringList texts;
  for (qint32 value : AValues)
    texts.append(QString::number(value));
  return texts.join(QLatin1Char(' '));
}
} // namespace

// Started by TestProgressBarWayland; skips anywhere else.
class TestProgressBarOnWayland : public QObject {
  Q_OBJECT
  std::unique_ptr<TZvProgressTestMachine> FMachine;
  QList<qint32> FSent;    // alphas the window sent, in order
  QList<qint32> FOnScreen; // the alpha shown on the screen after each

  void Watch(TFormZvProgressBar *AForm) {
    connect(AForm, &TFormZvProgressBar::AlphaBlendValueShown, this, [this, AForm](qint32 AValue) {
      if (AForm->isVisible()) {
        FSent.append(AValue);
        FOnScreen.append(AlphaOnScreen());
      }
    });
  }
  void CompareMeasured(const QString &AWhat, const QList<qint32> &AExpected) {
    qInfo("%s sent:      %s", qPrintable(AWhat), qPrintable(Join(FSent)));
    qInfo("%s on screen: %s", qPrintable(AWhat), qPrintable(Join(FOnScreen)));
    QCOMPARE(FSent, AExpected);
    for (int i = 0; i < FSent.size(); ++i)
      QVERIFY2(qAbs(FOnScreen[i] - FSent[i]) <= 1,
               qPrintable(QStringLiteral("step %1: %2 on screen").arg(i).arg(FOnScreen[i])));
    FSent.clear();
    FOnScreen.clear();
  }

private slots:
  void initTestCase() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
      QSKIP("run by TestProgressBarWayland under the compositor it starts");
    FMachine = std::make_unique<TZvProgressTestMachine>();
    InitializeZvProgressbarForm();
  }
  void cleanupTestCase() {
    FinalizeZvProgressbarForm();
    FMachine.reset();
  }

  // The fades are painted: each step shows on the screen at its alpha.
  void fadesArePainted() {
    ProgressBarForm = new TFormZvProgressBar();
    Watch(ProgressBarForm);
    StartProgressBar(QStringLiteral("Attesa"), 0);
    CompareMeasured(QStringLiteral("fade-in"), {0, 30, 60, 90, 120, 150, 180, 210, 220});
    StopProgressBar();
    CompareMeasured(QStringLiteral("fade-out"), {220, 190, 160, 130, 100, 70, 40, 10, 0});
  }

  // No window here ever becomes active by itself: the dots move while the
  // window is shown above the active main window; another window of ours
  // active stops them, and the return to the foreground fades in again.
  void foregroundGoesByBeingShownOnTop() {
    QWidget mainForm;
    mainForm.resize(300, 200);
    mainForm.show();
    QWidget other;
    other.resize(200, 100);
    other.show();
    Application().SetMainForm(&mainForm);
    StartProgressBar(QStringLiteral("Attesa"), 0);
    TFormZvProgressBar *form = ProgressBarForm;
    QVERIFY(form->windowHandle()->isExposed());
    QCOMPARE(QApplication::activeWindow(), nullptr);
    qint32 before = form->Animation->Frame().MyPosition;
    QTRY_VERIFY(form->Animation->Frame().MyPosition != before);

    // Clicked, then the main window clicked: still on top of it.
    Activate(form);
    Activate(&mainForm);
    before = form->Animation->Frame().MyPosition;
    QTRY_VERIFY(form->Animation->Frame().MyPosition != before);

    Activate(&other);
    Watch(form);
    Activate(&mainForm);
    CompareMeasured(QStringLiteral("fade-in on return"), {0, 30, 60, 90, 120, 150, 180, 210, 220});
    StopProgressBar();
    Application().SetMainForm(nullptr);
  }
};

class TestProgressBarWayland : public QObject {
  Q_OBJECT

private slots:
  void paintedAlphaUnderWeston() {
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    QVERIFY2(!weston.isEmpty(), "weston is missing: run scripts/install-deps");
    QTemporaryDir runtime; // made 0700, as a runtime folder must be
    QVERIFY(runtime.isValid());
    QFile config(runtime.filePath(QStringLiteral("weston.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The shell fades the whole screen in from black as it starts, and out
    // as windows close: screenshots taken meanwhile show the window darker
    // than it paints itself.
    config.write("[core]\nidle-time=0\n[shell]\nbackground-color=0xff000000\npanel-position=none\n"
                 "startup-animation=none\nclose-animation=none\n");
    config.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.remove(QStringLiteral("DISPLAY"));
    QProcess compositor;
    compositor.setProcessEnvironment(env);
    compositor.setProcessChannelMode(QProcess::MergedChannels);
    // --debug offers the screenshooter; pixman renders what it captures.
    compositor.start(weston, {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                              QStringLiteral("--debug"), QStringLiteral("--width=1280"),
                              QStringLiteral("--height=800"), QStringLiteral("--socket=") + Socket,
                              QStringLiteral("--config=") + config.fileName()});
    QVERIFY(compositor.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime.filePath(Socket)), 10000);

    env.insert(QStringLiteral("WAYLAND_DISPLAY"), Socket);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {OnWaylandClass});
    const bool finished = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    compositor.terminate();
    compositor.waitForFinished(5000);

    QVERIFY2(finished, output.constData());
    for (const QByteArray &line : output.split('\n'))
      if (line.contains("sent:") || line.contains("on screen:"))
        qInfo("%s", line.constData());
    QVERIFY2(child.exitCode() == 0 && output.contains("Totals: 4 passed, 0 failed"), output.constData());
    // Nothing printed, such as what the plugin does not support.
    QVERIFY2(!output.contains("QWARN") && !output.contains("does not support"), output.constData());
  }
};

ZV_TEST_CHILD(TestProgressBarOnWayland)
ZV_TEST(TestProgressBarWayland)
#include "tst_ProgressBarWayland.moc"
