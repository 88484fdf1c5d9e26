#include "ZvProgressbarForm.h"

#include "lang/ZvLangGlobalDataModule.h"
#include "platform/forms/AdvProgressBar.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/ZvApplication.h"
#include "platform/forms/ZvDisplayServer.h"
#include "settings/_ZvDisplayUtils.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

TFormZvProgressBar *ProgressBarForm = nullptr;
qint32 ProgressBarMargin = 0;

namespace {
const qint32 FullAlpha = 220;
const qint32 FadeStep = 30;
const unsigned long FadeDelayMs = 30;
const qint64 ProcessMessagesEveryMs = 3000;
} // namespace

// A tool window, so that the window manager keeps it above its transient
// parent, the main window, which it must not be a child of: a disabled main
// window would disable its children too.
TFormZvProgressBar::TFormZvProgressBar()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("FormZvProgressBar"));
  setWindowTitle(QStringLiteral("FormZvW8ProgressBar"));
  setAttribute(Qt::WA_StyledBackground);
  setCursor(Qt::WaitCursor);
  resize(ScaleToDpi(965), ScaleToDpi(198));
  FFrameTimer.setInterval(20);
  connect(&FFrameTimer, &QTimer::timeout, this, [this] { DrawPendingFrame(); });
  CreateComponents();
  if (!DisplayServerSetsWindowOpacity())
    PaintAlphaOnTranslucentWindow();
  AddTranslations();
  ApplyLook(true);
  ArrangeComponents();
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { ForegroundMayHaveChanged(); });
  FormCreate();
}

// The panels cover the window: drawn through an opacity effect on a
// translucent window, they give it the alpha the display server cannot.
void TFormZvProgressBar::PaintAlphaOnTranslucentWindow() {
  setAttribute(Qt::WA_TranslucentBackground);
  for (QWidget *panel : {static_cast<QWidget *>(PanelBody), static_cast<QWidget *>(PanelBottom)}) {
    auto *effect = new QGraphicsOpacityEffect(panel);
    panel->setGraphicsEffect(effect);
    FAlphaEffects.append(effect);
  }
}

TFormZvProgressBar::~TFormZvProgressBar() {
  EndAnimation();
  FormDestroy();
}

void TFormZvProgressBar::FormCreate() {
  SetGlobalDispatcher(siLang1);
  DefaultHeight = ScaleToDpi(250);
  MyWorkerThread.reset();
  nLevel = -1;
  ProgressBar->SetPosition(0);
  ProgressBar->SetMax(0);
  ProgressBarStateList = std::make_unique<TProgressBarStateList>();
  FlagCancel = false;
  SetAlphaBlendValue(0);
  FMainForm = Application().MainForm();
  if (FMainForm) {
    winId();
    FMainForm->winId();
    windowHandle()->setTransientParent(FMainForm->windowHandle());
  }
  // Where the window cannot activate itself, being shown decides instead.
  if (!WindowsActivateThemselves()) {
    winId();
    windowHandle()->installEventFilter(this);
  }
  StopWatchProcessMessages.start();
}

// Each step reaches the display server on its own, or a compositor would
// show only the last one.
void TFormZvProgressBar::SetAlphaBlendValue(qint32 AValue) {
  if (FAlphaEffects.isEmpty()) {
    setWindowOpacity(AValue / 255.0);
  } else {
    for (QGraphicsOpacityEffect *effect : FAlphaEffects)
      effect->setOpacity(AValue / 255.0);
    repaint();
  }
  FlushDisplayServer();
  emit AlphaBlendValueShown(AValue);
}

void TFormZvProgressBar::FormDestroy() { ProgressBarStateList.reset(); }

void TFormZvProgressBar::BtnCancelClick() { FlagCancel = true; }

QString TFormZvProgressBar::ProgressCaption() const { return cxLabelProgressBar->text(); }

void TFormZvProgressBar::SetProgressCaption(const QString &AValue) {
  if (AValue == cxLabelProgressBar->text())
    return;
  cxLabelProgressBar->setText(AValue);
  AutoSizeCaption();
  CenterCaption();
  repaint();
}

QString TFormZvProgressBar::ProgressTitle() const { return cxLabelTitle->text(); }

void TFormZvProgressBar::SetProgressTitle(const QString &AValue) {
  if (AValue == cxLabelTitle->text())
    return;
  cxLabelTitle->setText(AValue);
  repaint();
}

void TFormZvProgressBar::Start(const QString &ATitle, const QString &AText, double AMax) {
  ++nLevel;
  if (nLevel > 0)
    SaveLevel();
  SetProgressCaption(AText);
  if (!ATitle.isEmpty()) {
    cxLabelTitle->show();
    SetProgressTitle(ATitle);
  }
  ShowBar(qint32(AMax));
  Initialize();
  ShowAndFadeIn();
  if (AMax == 0 && !MyWorkerThread)
    StartAnimation();
  if (FMainForm)
    FMainForm->setEnabled(false);
}

// Pushes the visible state: a hidden title label still holds its design text.
void TFormZvProgressBar::SaveLevel() {
  ProgressBarStateList->AddState(cxLabelTitle->isHidden() ? QString() : ProgressTitle(),
                                 ProgressCaption(), ProgressBar->Max(), ProgressBar->Position());
}

// A maximum of 0 hides the bar: the dots take its place.
void TFormZvProgressBar::ShowBar(qint32 AMax) {
  ProgressBar->SetMax(AMax);
  ProgressBar->SetPosition(0);
  ProgressBar->setVisible(AMax != 0);
  PublishView();
}

// Windows activates a window as it shows it; Qt reports the activation
// later, when messages are next handled, which may be long after the work
// began. Until then the window counts as active, and the first showing
// fades in here.
void TFormZvProgressBar::ShowAndFadeIn() {
  const bool firstShow = isHidden();
  show();
  if (WindowsActivateThemselves())
    activateWindow();
  if (firstShow)
    WaitUntilShown();
  FActivationPending = !isActiveWindow();
  PublishView();
  if (firstShow)
    FormActivate();
  FShown = true;
  repaint();
}

// Windows paints a window as it shows it; Qt paints none until the display
// server has reported it shown, and the caller's work handles no message.
// Handles what arrives meanwhile except user input, for a second at most.
void TFormZvProgressBar::WaitUntilShown() {
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(1000);
  while (!windowHandle()->isExposed() && limit.isActive())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

// The animation thread only makes frames; the UI thread draws the latest one
// whenever it paints, at every step, and on its own while it handles messages.
void TFormZvProgressBar::StartAnimation() {
  MyWorkerThread = std::make_unique<TMyWorkerThread>();
  Animation->Restart();
  MyWorkerThread->OnRepaint = [this](QObject *) {
    if (Animation->NextFrame())
      FFramePending = true;
  };
  MyWorkerThread->start();
  FFrameTimer.start();
}

// Waits for the thread, so that no frame runs once this returns.
void TFormZvProgressBar::EndAnimation() {
  if (!MyWorkerThread)
    return;
  FFrameTimer.stop();
  MyWorkerThread->requestInterruption();
  MyWorkerThread->wait();
  MyWorkerThread.reset();
}

void TFormZvProgressBar::StepIt(const QString &AText) {
  if (!ProgressBar->isHidden() && ProgressBar->Position() < ProgressBar->Max())
    ProgressBar->SetPosition(ProgressBar->Position() + 1);
  if (!AText.isEmpty())
    SetProgressCaption(AText);
}

void TFormZvProgressBar::StepValue(const QString &AText, double AValue) {
  ProgressBar->SetPosition(qint32(AValue) - 1);
  StepIt(AText);
}

void TFormZvProgressBar::Stop() {
  RestoreLevel();
  --nLevel;
  ProgressBar->setVisible(ProgressBar->Max() > 0);
  PublishView();
  if (nLevel != -1)
    return;
  if (FMainForm)
    FMainForm->setEnabled(true);
  EndAnimation();
  if (FullWidthProgressStyle())
    FadeOut();
  hide();
}

// Pops the outer level saved by the matching Start, if any.
void TFormZvProgressBar::RestoreLevel() {
  const qint32 last = ProgressBarStateList->Count() - 1;
  const TProgressBarState *state = ProgressBarStateList->GetState(last);
  if (!state)
    return;
  SetProgressTitle(state->Title);
  SetProgressCaption(state->Caption);
  ProgressBar->SetMax(state->MaxValue);
  ProgressBar->SetPosition(state->Position);
  ProgressBarStateList->Delete(last);
}

void TFormZvProgressBar::FormActivate() {
  if (!FullWidthProgressStyle())
    return;
  qint32 alpha = 0;
  SetAlphaBlendValue(alpha);
  while (alpha < FullAlpha) {
    QThread::msleep(FadeDelayMs);
    alpha = qMin(alpha + FadeStep, FullAlpha);
    SetAlphaBlendValue(alpha);
    repaint();
  }
}

void TFormZvProgressBar::FadeOut() {
  qint32 alpha = FullAlpha;
  SetAlphaBlendValue(alpha);
  while (alpha > 0) {
    QThread::msleep(FadeDelayMs);
    alpha = qMax(alpha - FadeStep, 0);
    SetAlphaBlendValue(alpha);
  }
}

void TFormZvProgressBar::changeEvent(QEvent *AEvent) {
  QWidget::changeEvent(AEvent);
  if (AEvent->type() != QEvent::ActivationChange)
    return;
  FActivationPending = false;
  ForegroundMayHaveChanged();
}

bool TFormZvProgressBar::eventFilter(QObject *AWatched, QEvent *AEvent) {
  // Seen before the window handles it: look once it has.
  if (AWatched == windowHandle() && AEvent->type() == QEvent::Expose)
    QMetaObject::invokeMethod(this, [this] { ForegroundMayHaveChanged(); }, Qt::QueuedConnection);
  return QWidget::eventFilter(AWatched, AEvent);
}

// The active window; where a window cannot make itself active, a window
// that the display server shows with no other window of this program
// active above it (the main window it stays above may be active).
bool TFormZvProgressBar::InForeground() const {
  if (!isVisible())
    return false;
  const QWidget *active = QApplication::activeWindow();
  if (WindowsActivateThemselves())
    return FActivationPending || active == this;
  return windowHandle() && windowHandle()->isExposed() && (!active || active == this || active == FMainForm);
}

// Every return to the foreground fades in again; the first, after showing,
// was faded in by Start already.
void TFormZvProgressBar::ForegroundMayHaveChanged() {
  PublishView();
  if (!FShown || isHidden())
    return;
  if (!InForeground()) {
    FLeftForeground = true;
  } else if (FLeftForeground) {
    FLeftForeground = false;
    FormActivate();
  }
}

// The animation thread must not read widgets: it gets what it needs here,
// whenever that changes.
void TFormZvProgressBar::PublishView() {
  Animation->SetView({InForeground(), !ProgressBar->isHidden(), width(), PaintBoxProgress->height()});
}

void TFormZvProgressBar::DrawPendingFrame() {
  if (FFramePending.exchange(false))
    PaintBoxProgress->repaint();
}

namespace {
// The one point during the work at which user input, such as a press of the
// cancel button, is handled. The handling may end the window.
void ProcessMessagesNowAndThen() {
  TFormZvProgressBar *form = ProgressBarForm;
  if (form->BtnCancel->isHidden() || form->StopWatchProcessMessages.elapsed() <= ProcessMessagesEveryMs)
    return;
  form->StopWatchProcessMessages.restart();
  Application().ProcessMessages();
}

// While the cancel button shows, the hourglass gives way to the button's own
// hand cursor when the mouse is over it.
void ChooseCursor() {
  QPushButton *button = ProgressBarForm->BtnCancel;
  const bool overButton = !button->isHidden() && IsMouseOverControl(button);
  Application().SetScreenCursor(overButton ? TCursor::crDefault : TCursor::crHourGlass);
}
} // namespace

void StartProgressBar(const QString &ATitle, const QString &AText, qint32 AMax, bool AShowCancel) {
  Application().SetScreenCursor(TCursor::crHourGlass);
  ProgressBarMargin = ScaleToDpi(40);
  if (!ProgressBarForm)
    ProgressBarForm = new TFormZvProgressBar();
  ProgressBarForm->BtnCancel->setVisible(AShowCancel);
  ProgressBarForm->Start(ATitle, AText, AMax);
}

void StartProgressBar(const QString &AText, qint32 AMax, bool AShowCancel) {
  StartProgressBar(QString(), AText, AMax, AShowCancel);
}

void StartProgressBar(const QString &AText, qint32 AMax) {
  StartProgressBar(QString(), AText, AMax, false);
}

bool StepProgressBar(const QString &AText) {
  if (!ProgressBarForm)
    return true;
  ProgressBarForm->StepIt(AText);
  ProcessMessagesNowAndThen();
  if (!ProgressBarForm)
    return true;
  ChooseCursor();
  ProgressBarForm->DrawPendingFrame();
  return !ProgressBarForm->FlagCancel;
}

bool SetProgressBarPosition(qint32 AValue) {
  if (!ProgressBarForm)
    return true;
  ChooseCursor();
  ProgressBarForm->StepValue(QString(), AValue);
  ProgressBarForm->DrawPendingFrame();
  return !ProgressBarForm->FlagCancel;
}

void StopProgressBar() {
  Application().SetScreenCursor(TCursor::crDefault);
  if (!ProgressBarForm)
    return;
  ProgressBarForm->Stop();
  ProgressBarForm->BtnCancel->hide();
  if (ProgressBarForm->nLevel == -1) {
    const QPointer<QWidget> mainForm = ProgressBarForm->MainForm();
    delete ProgressBarForm;
    ProgressBarForm = nullptr;
    if (mainForm)
      mainForm->repaint();
  }
}

void InitializeZvProgressbarForm() {
  ProgressBarForm = nullptr;
  ProgressBarMargin = 0;
}

void FinalizeZvProgressbarForm() {
  // A window still open at shut-down goes with the unit.
  delete ProgressBarForm;
  ProgressBarForm = nullptr;
}
