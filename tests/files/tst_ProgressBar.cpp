/*
 * Exercises the progress window driven by StartProgressBar, StepProgressBar,
 * SetProgressBarPosition and StopProgressBar. Each start pushes a level and each stop pops one,
 * restoring the outer title, caption, maximum and position; the stop that ends level 0 destroys
 * the window. Other tests cover position clamping, the band's geometry on a 1280-wide, 800-high
 * screen, a height that only grows, the fade in and out, the dot animation on a worker thread, the
 * cancel button with the main window disabled, and the cursor. The form module is initialized in
 * init and finalized in cleanup, so each test starts with no window.
 */
#include "files/ZvProgressbarForm.h"

#include "lang/ZvLangGlobalDataModule.h"
#include "platform/forms/AdvProgressBar.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/ZvApplication.h"
#include "platform/forms/siLang.h"
#include "settings/_ZvDisplayUtils.h"
#include "tests/files/ZvProgressTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cmath>
#include <numbers>
#include <memory>

namespace {
// Counts the paintings of a widget: each animation frame repaints the strip.
class PaintCounter : public QObject {
public:
  // Has no parent; destroying it when the test's scope ends also removes the filter from the
  // widget.
  explicit PaintCounter(QWidget *AWidget) { AWidget->installEventFilter(this); }
  int Count = 0;

protected:
  bool eventFilter(QObject *, QEvent *AEvent) override {
    if (AEvent->type() == QEvent::Paint)
      ++Count;
    // Returns false so the paint still reaches the widget; the counter only watches.
    return false;
  }
};

// Turns an opacity in 0..1 into a rounded 0..255 alpha, so 220/255 ≈ 0.8627 gives back 220 and
// comparisons survive the floating-point round trip.
qint32 Alpha(qreal AOpacity) { return qRound(AOpacity * 255); }

// One level as the form shows it: title, caption, bar maximum, position and whether the bar is
// visible.
struct Level {
  QString Title;
  QString Caption;
  qint32 Max;
  qint32 Position;
  bool BarShown;
};

// Reads the global form, so a bar must have been started first; otherwise ProgressBarForm is null.
Level Shown() {
  TFormZvProgressBar *f = ProgressBarForm;
  return {f->ProgressTitle(), f->ProgressCaption(), f->ProgressBar->Max(),
          f->ProgressBar->Position(), !f->ProgressBar->isHidden()};
}

// A failing QCOMPARE returns from this helper only, and the calling test body then goes on.
void CompareLevel(const Level &AShown, const Level &AExpected) {
  QCOMPARE(AShown.Title, AExpected.Title);
  QCOMPARE(AShown.Caption, AExpected.Caption);
  QCOMPARE(AShown.Max, AExpected.Max);
  QCOMPARE(AShown.Position, AExpected.Position);
  QCOMPARE(AShown.BarShown, AExpected.BarShown);
}
} // namespace

class TestProgressBar : public QObject {
  Q_OBJECT
  std::unique_ptr<TZvProgressTestMachine> FTestMachine;
  // Points into FTestMachine, so it is valid only from initTestCase to cleanupTestCase.
  ZvTestMachine *FMachine = nullptr;

private slots:
  // The machine is made once for the whole case, while the form is made and finalized per test.
  void initTestCase() {
    FTestMachine = std::make_unique<TZvProgressTestMachine>();
    FMachine = &FTestMachine->Machine();
  }
  void cleanupTestCase() { FTestMachine.reset(); }
  void init() { InitializeZvProgressbarForm(); }
  void cleanup() {
    FinalizeZvProgressbarForm();
    // Resets the cursor so a test that failed midway does not leave the hourglass for the next
    // test.
    Application().SetScreenCursor(TCursor::crDefault);
  }

  void nestingRestoresEachLevelExactly() {
    StartProgressBar(QStringLiteral("Titolo"), QStringLiteral("Esterno"), 10, false);
    for (int i = 0; i < 3; ++i)
      StepProgressBar(QString());
    // Three steps with an empty caption on a maximum of 10 reach position 3 and keep the caption
    // "Esterno".
    const Level outer{QStringLiteral("Titolo"), QStringLiteral("Esterno"), 10, 3, true};
    CompareLevel(Shown(), outer);

    // The two-argument start sets only the caption and maximum; the title "Titolo" carries over
    // from the outer level.
    StartProgressBar(QStringLiteral("Interno"), 5);
    SetProgressBarPosition(4);
    const Level middle{QStringLiteral("Titolo"), QStringLiteral("Interno"), 5, 4, true};
    CompareLevel(Shown(), middle);

    // A maximum of 0 hides the bar and keeps position 0. nLevel counts from 0, so the third start
    // is level 2.
    StartProgressBar(QStringLiteral("Dentro"), QStringLiteral("Terzo"), 0, false);
    CompareLevel(Shown(), {QStringLiteral("Dentro"), QStringLiteral("Terzo"), 0, 0, false});
    QCOMPARE(ProgressBarForm->nLevel, 2);

    // Each stop restores the saved level exactly, including positions 4 and 3 that were set after
    // their starts.
    StopProgressBar();
    CompareLevel(Shown(), middle);
    StopProgressBar();
    CompareLevel(Shown(), outer);
    QCOMPARE(ProgressBarForm->nLevel, 0);
    // Back at level 0, no saved state is left on the stack.
    QCOMPARE(ProgressBarForm->ProgressBarStateList->Count(), 0);
  }

  // The caption-only start has an empty title, so the title label is hidden. The inner level shows
  // "Titolo". After the stop the empty outer title returns, but the label stays shown.
  void innerTitleGivesWayToTheEmptyOuterOne() {
    StartProgressBar(QStringLiteral("Esterno"), 0);
    QVERIFY(ProgressBarForm->cxLabelTitle->isHidden());
    StartProgressBar(QStringLiteral("Titolo"), QStringLiteral("Interno"), 3, false);
    QVERIFY(!ProgressBarForm->cxLabelTitle->isHidden());
    StopProgressBar();
    QCOMPARE(ProgressBarForm->ProgressTitle(), QString());
    QVERIFY(!ProgressBarForm->cxLabelTitle->isHidden());
  }

  // Positions are clamped into 1..max: 0 and negative values give 1, and values over the maximum
  // give the maximum. With a maximum of 0 the bar is hidden and stays at 0.
  void positionStaysWithinTheBar_data() {
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("position");
    QTest::newRow("0 gives 1") << 10 << 0 << 1;
    QTest::newRow("25 gives the maximum") << 10 << 25 << 10;
    QTest::newRow("inside") << 10 << 5 << 5;
    QTest::newRow("negative gives 1") << 10 << -3 << 1;
    QTest::newRow("at the maximum") << 10 << 10 << 10;
    QTest::newRow("hidden bar stays 0") << 0 << 5 << 0;
  }
  void positionStaysWithinTheBar() {
    QFETCH(int, max);
    QFETCH(int, value);
    QFETCH(int, position);
    StartProgressBar(QStringLiteral("Copia"), max);
    // Returns true because no cancel was asked for.
    QVERIFY(SetProgressBarPosition(value));
    QCOMPARE(ProgressBarForm->ProgressBar->Position(), position);
  }

  // With no bar started, the calls return true and do nothing, and the stop neither makes a window
  // nor changes the cursor.
  void noWindowNoEffect() {
    QVERIFY(StepProgressBar(QStringLiteral("x")));
    QVERIFY(SetProgressBarPosition(3));
    StopProgressBar();
    QVERIFY(!ProgressBarForm);
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
  }

  // Steps past the maximum stay at 2 but still set the caption; an empty caption keeps the last
  // one.
  void stepAtTheMaximumStillChangesTheCaption() {
    StartProgressBar(QStringLiteral("Inizio"), 2);
    QVERIFY(StepProgressBar(QStringLiteral("uno")));
    QVERIFY(StepProgressBar(QStringLiteral("due")));
    QVERIFY(StepProgressBar(QStringLiteral("tre")));
    QCOMPARE(ProgressBarForm->ProgressBar->Position(), 2);
    QCOMPARE(ProgressBarForm->ProgressCaption(), QStringLiteral("tre"));
    StepProgressBar(QString());
    QCOMPARE(ProgressBarForm->ProgressCaption(), QStringLiteral("tre"));
  }

  void bandLayout() {
    StartProgressBar(QStringLiteral("Breve"), 4);
    TFormZvProgressBar *form = ProgressBarForm;
    // Full screen width, 250 high, centred on the 800-pixel screen.
    QCOMPARE(form->geometry(), QRect(0, 275, 1280, 250));
    // An alpha of 220 out of 255, so the full-width band is slightly see-through.
    QCOMPARE(Alpha(form->windowOpacity()), 220);
    // The bottom panel takes the last 30 pixels, and the 8-pixel bar sits right above it at 212.
    QCOMPARE(form->PanelBottom->geometry(), QRect(0, 220, 1280, 30));
    QCOMPARE(form->ProgressBar->geometry(), QRect(0, 212, 1280, 8));
    QCOMPARE(form->BtnCancel->size(), QSize(113, 45));
    QLabel *label = form->cxLabelProgressBar;
    // The label is centred on x 640 and vertically within the 220 pixels above the panel, with
    // halves rounded to even.
    QCOMPARE(label->x(), 640 - HalfToEven(label->width()));
    QCOMPARE(label->y(), HalfToEven(220 - label->height()));
    QCOMPARE(ProgressBarMargin, 40);
  }

  void classicLookKeepsItsWidthAndDoesNotFade() {
    SetFullWidthProgressStyle(false);
    StartProgressBar(QStringLiteral("Classico"), 4);
    // The style is read at the start, so switching back to full width afterwards does not change
    // this window.
    SetFullWidthProgressStyle(true);
    // The design width, centred: 640 - 482 (482.5 to even).
    QCOMPARE(ProgressBarForm->geometry(), QRect(158, 275, 965, 250));
    // Fully opaque, because the classic look does not fade.
    QCOMPARE(Alpha(ProgressBarForm->windowOpacity()), 255);
  }

  void windowNeverGetsLowerInOneLife() {
    const QString longCaption = QStringLiteral("una didascalia molto lunga ").repeated(60);
    StartProgressBar(QStringLiteral("Breve"), 4);
    TFormZvProgressBar *form = ProgressBarForm;
    QCOMPARE(form->height(), 250);

    // Set by a step, a long caption is only centred again.
    StepProgressBar(longCaption);
    QCOMPARE(form->height(), 250);
    QVERIFY(!form->cxLabelProgressBar->wordWrap());
    QCOMPARE(form->cxLabelProgressBar->x(), 640 - HalfToEven(form->cxLabelProgressBar->width()));

    // A caption given at a start wraps at the 800-pixel label width. It grows the window to the
    // label height plus the 30-pixel panel and a 40-pixel margin above and below.
    StartProgressBar(longCaption, 0);
    QVERIFY(form->cxLabelProgressBar->wordWrap());
    QCOMPARE(form->cxLabelProgressBar->width(), 800);
    const int tall = form->height();
    QCOMPARE(tall, form->cxLabelProgressBar->height() + 30 + 2 * 40);
    QVERIFY(tall > 250);
    // DefaultHeight takes the new height, so later short levels and stops keep it.
    QCOMPARE(form->DefaultHeight, tall);

    StartProgressBar(QStringLiteral("Breve di nuovo"), 4);
    QCOMPARE(form->height(), tall);
    StopProgressBar();
    StopProgressBar();
    QCOMPARE(form->height(), tall);
  }

  void twoStartsAndOneStopLeaveItOpen() {
    StartProgressBar(QStringLiteral("Uno"), 3);
    StartProgressBar(QStringLiteral("Due"), 3);
    // The first stop leaves the window open at level 0; only the stop that ends level 0 closes it.
    StopProgressBar();
    QVERIFY(ProgressBarForm);
    QVERIFY(ProgressBarForm->isVisible());
    QCOMPARE(ProgressBarForm->nLevel, 0);
    StopProgressBar();
    QVERIFY(!ProgressBarForm);
  }

  void fadesAndTheAnimationThread() {
    // Made beforehand so that its alpha can be watched from the first start.
    ProgressBarForm = new TFormZvProgressBar();
    // winId creates the native window, so windowHandle() is not null for the connect below.
    ProgressBarForm->winId();
    TFormZvProgressBar *form = ProgressBarForm;
    // Atomic because the finished signal is delivered directly on the worker thread.
    std::atomic<bool> threadEnded = false;
    QList<QPair<qint32, bool>> alphas; // alpha, thread already ended
    connect(form->windowHandle(), &QWindow::opacityChanged, this,
            [&](qreal AOpacity) { alphas.append({Alpha(AOpacity), threadEnded.load()}); });

    StartProgressBar(QStringLiteral("Attesa"), 0);
    // The fade in makes 8 opacity changes of 30 alpha each, capped at 220: 30, 60, ..., 210, 220.
    QCOMPARE(alphas.size(), 8);
    for (int i = 0; i < 8; ++i)
      QCOMPARE(alphas[i].first, qMin(30 * (i + 1), 220));
    // The start runs the dot animation on a worker thread held by the form.
    QVERIFY(form->MyWorkerThread);
    connect(form->MyWorkerThread.get(), &QThread::finished, this, [&] { threadEnded = true; },
            Qt::DirectConnection);

    // The dots move while the window is in the foreground.
    QTRY_COMPARE(QApplication::activeWindow(), form);
    QTRY_VERIFY(form->Animation->Frame().MyPosition > 3);
    const TZvProgressFrame frame = form->Animation->Frame();
    // There are six dots. The last is the lead, with a dark fill and light outline; the first has
    // the lightest fill.
    QCOMPARE(frame.Dots.size(), 6);
    const TZvDot &lead = frame.Dots.last();
    QCOMPARE(lead.Brush, QColor(0x15, 0x44, 0x0F));
    QCOMPARE(lead.Pen, QColor(0xCA, 0xF2, 0xC4));
    QCOMPARE(lead.Y, 11);
    // The position is taken as a fraction of 720 turns. Position 90 gives phi = π/4 and sin·cos =
    // 0.5, so X = 640; position 180 gives X = 0.
    const double phi = frame.MyPosition / 720.0 * 2 * std::numbers::pi;
    QCOMPARE(lead.X, qRound(std::sin(phi) * std::cos(phi) * 1280));
    QCOMPARE(frame.Dots.first().Brush, QColor(0xB0, 0xEC, 0xA8));

    // A determinate level inside: the frames keep the strip clear.
    StartProgressBar(QStringLiteral("Passo"), 5);
    PaintCounter paints(form->PaintBoxProgress);
    QTRY_VERIFY(paints.Count >= 3);
    // The position is read after three paints and checked again after three more: the strip still
    // repaints, but the position does not advance and no dots are drawn.
    const qint32 frozen = form->Animation->Frame().MyPosition;
    QTRY_VERIFY(paints.Count >= 6);
    QVERIFY(form->Animation->Frame().Dots.isEmpty());
    QCOMPARE(form->Animation->Frame().MyPosition, frozen);
    StopProgressBar();
    // Back at the indeterminate outer level, the animation moves again.
    QTRY_VERIFY(form->Animation->Frame().MyPosition != frozen);

    alphas.clear();
    QSignalSpy destroyed(form, &QObject::destroyed);
    // The last stop fades out and destroys the form before returning, so destroyed has fired once
    // by then.
    StopProgressBar();
    QCOMPARE(destroyed.size(), 1);
    QVERIFY(!ProgressBarForm);
    QCOMPARE(alphas.size(), 8);
    for (int i = 0; i < 8; ++i) {
      // The fade out runs from 190 in steps of 30, floored at 0: 190, 160, ..., 10, 0. Every
      // change arrives after the worker thread has finished.
      QCOMPARE(alphas[i].first, qMax(190 - 30 * i, 0));
      QVERIFY(alphas[i].second);
    }
  }

  void cancelButtonAndMainWindow() {
    QWidget mainForm;
    mainForm.resize(300, 200);
    mainForm.show();
    Application().SetMainForm(&mainForm);
    // Another window is active: the main window is still the application's one.
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    // Language 2 makes the button read "Stop" and language 1 "Interrompi", as checked below.
    DataModuleZvLangGlobal->siLangDispatcherGlobal->SetActiveLanguage(2);

    StartProgressBar(QStringLiteral("Copia"), 10, true);
    TFormZvProgressBar *form = ProgressBarForm;
    // Kept above the main window: X11 window managers honour a transient
    // parent only for windows of a dialog or tool type.
    QCOMPARE(form->windowType(), Qt::Tool);
    QCOMPARE(form->windowHandle()->transientParent(), mainForm.windowHandle());
    // Only the application's main window is disabled; the other window stays enabled.
    QVERIFY(other.isEnabled());
    // The window's translator took the language in force when it attached.
    QCOMPARE(form->BtnCancel->text(), QStringLiteral("Stop"));
    QCOMPARE(form->BtnCancel->toolTip(), QStringLiteral("Stop"));
    // Switching the language later retranslates the open window.
    DataModuleZvLangGlobal->siLangDispatcherGlobal->SetActiveLanguage(1);
    QCOMPARE(form->BtnCancel->text(), QStringLiteral("Interrompi"));
    QVERIFY(!mainForm.isEnabled());
    QVERIFY(form->isEnabled());
    QVERIFY(!form->BtnCancel->isHidden());

    // The hourglass gives way to the button's hand only over the button.
    FMachine->Settings().Screen.Cursor = form->BtnCancel->mapToGlobal(QPoint(5, 5));
    FMachine->Apply();
    // The cursor is set on a step or position call, from where the screen cursor is: the default
    // over the button, the hourglass elsewhere.
    QVERIFY(StepProgressBar(QString()));
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
    FMachine->Settings().Screen.Cursor = QPoint(0, 0);
    FMachine->Apply();
    QVERIFY(SetProgressBarPosition(2));
    QCOMPARE(Application().ScreenCursor(), TCursor::crHourGlass);

    // Once cancel is clicked, step and position calls return false.
    QTest::mouseClick(form->BtnCancel, Qt::LeftButton);
    QVERIFY(!StepProgressBar(QString()));
    QVERIFY(!SetProgressBarPosition(3));

    // A nested level without the button: the latest start decides.
    StartProgressBar(QStringLiteral("Dentro"), 2, false);
    QVERIFY(form->BtnCancel->isHidden());
    // Still false: the cancel stays in force in the nested level.
    QVERIFY(!StepProgressBar(QString()));
    StopProgressBar();
    StopProgressBar();
    // The last stop enables the main window again and restores the default cursor.
    QVERIFY(mainForm.isEnabled());
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
    // Detaches the main window, which lives on the stack, before it is destroyed.
    Application().SetMainForm(nullptr);
  }

  // The work runs on the UI thread and handles no message from its start on.
  void dotsMoveWhileTheCallerWorks() {
    StartProgressBar(QStringLiteral("Attesa"), 0);
    TFormZvProgressBar *form = ProgressBarForm;
    // Shown by the display server, so that paintings reach the screen.
    QVERIFY(form->windowHandle()->isExposed());
    const qint32 before = form->Animation->Frame().MyPosition;
    QElapsedTimer work;
    work.start();
    // Busy-waits for up to 5 s without handling events, so the position can only advance from the
    // worker thread.
    while (form->Animation->Frame().MyPosition == before && work.elapsed() < 5000)
      QThread::yieldCurrentThread();
    QVERIFY(form->Animation->Frame().MyPosition != before);

    // The next step draws the frame made meanwhile.
    PaintCounter paints(form->PaintBoxProgress);
    StepProgressBar(QString());
    // The step paints the strip exactly once.
    QCOMPARE(paints.Count, 1);

    // In the background the frames stop, and a painting shows the last one.
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    const TZvProgressFrame last = form->Animation->Frame();
    const QImage strip = form->PaintBoxProgress->grab().toImage();
    // Grabbing in the background does not advance the frame.
    QCOMPARE(form->Animation->Frame().MyPosition, last.MyPosition);
    const TZvDot &lead = last.Dots.last();
    // The grab draws the stored frame: the lead dot's pixel has its fill colour, and the top-right
    // corner holds the strip's plain colour.
    QCOMPARE(strip.pixelColor(lead.X, lead.Y), lead.Brush);
    QCOMPARE(strip.pixelColor(strip.width() - 1, 0), QColor(0xD1, 0xF4, 0xCC));
  }

  // A handler run by the step's message processing may end the last level.
  void stopWhileStepHandlesMessages() {
    StartProgressBar(QStringLiteral("Copia"), 10, true);
    // Waits until more than 3 s have passed since messages were last processed, so the next step
    // processes them and runs the zero-delay timer.
    QTRY_VERIFY_WITH_TIMEOUT(ProgressBarForm->StopWatchProcessMessages.elapsed() > 3000, 5000);
    QTimer::singleShot(0, [] { StopProgressBar(); });
    // The step returns true even though the handler destroyed the form during the step.
    QVERIFY(StepProgressBar(QStringLiteral("dopo")));
    QVERIFY(!ProgressBarForm);
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
  }

  // GetState checks the index and returns null outside 0..Count-1.
  void stateStack() {
    TProgressBarStateList list;
    list.AddState(QStringLiteral("t"), QStringLiteral("c"), 7, 3);
    QVERIFY(!list.GetState(-1));
    QVERIFY(!list.GetState(1));
    QCOMPARE(list.GetState(0)->MaxValue, 7);
    QCOMPARE(list.GetState(0)->Position, 3);
  }
};

ZV_TEST(TestProgressBar)
#include "tst_ProgressBar.moc"
