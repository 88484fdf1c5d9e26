#include "ZvProgressbarForm.h"

#include "lang/ZvLangGlobalDataModule.h"
#include "platform/ZvApplication.h"
#include "platform/ZvScreen.h"
#include "platform/siLang.h"
#include "settings/_ZvDisplayUtils.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWindow>
#include <cmath>
#include <numbers>

TFormZvProgressBar *ProgressBarForm = nullptr;
qint32 ProgressBarMargin = 0;

namespace {
const QColor BackColor(0xD1, 0xF4, 0xCC);
const QColor TextColor(0x00, 0x2B, 0x00);
const QColor ButtonTextColor(0x00, 0x40, 0x00);
const QColor DotOutline(0xCA, 0xF2, 0xC4);
const qint32 FullAlpha = 220;
const qint32 FadeStep = 30;
const unsigned long FadeDelayMs = 30;

qint32 Round(double AValue) { return qint32(std::nearbyint(AValue)); }

QFont Font(const QString &AFamily, qint32 APixels) {
  QFont font;
  font.setFamilies({AFamily, QStringLiteral("DejaVu Sans")});
  font.setPixelSize(ScaleToDpi(APixels));
  return font;
}

// A cross in a circle, drawn rather than shipped as an image.
QIcon CancelIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xC6, 0x28, 0x28));
  painter.drawEllipse(QRectF(1, 1, 30, 30));
  painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
  painter.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
  return QIcon(pixmap);
}

void SetAlpha(QWidget *AForm, qint32 AAlpha) { AForm->setWindowOpacity(AAlpha / 255.0); }

// While the cancel button shows, the hourglass gives way to the button's own
// hand cursor when the mouse is over it.
void ChooseCursor(bool AProcessMessages) {
  TFormZvProgressBar *form = ProgressBarForm;
  if (form->BtnCancel->isHidden()) {
    Application().SetScreenCursor(TCursor::crHourGlass);
    return;
  }
  if (AProcessMessages && form->StopWatchProcessMessages.elapsed() > 3000) {
    form->StopWatchProcessMessages.restart();
    Application().ProcessMessages();
  }
  Application().SetScreenCursor(IsMouseOverControl(form->BtnCancel) ? TCursor::crDefault
                                                                    : TCursor::crHourGlass);
}
} // namespace

void TProgressBarStateList::AddState(const QString &ATitle, const QString &ACaption,
                                     qint32 AMaxValue, qint32 APosition) {
  auto state = std::make_unique<TProgressBarState>();
  state->Title = ATitle;
  state->Caption = ACaption;
  state->MaxValue = AMaxValue;
  state->Position = APosition;
  FItems.push_back(std::move(state));
}

TProgressBarState *TProgressBarStateList::GetState(qint32 AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    return nullptr;
  return FItems[size_t(AIndex)].get();
}

void TProgressBarStateList::Delete(qint32 AIndex) { FItems.erase(FItems.begin() + AIndex); }

void TMyWorkerThread::run() {
  while (!isInterruptionRequested()) {
    if (OnRepaint)
      OnRepaint(nullptr);
    msleep(20);
  }
}

void TZvFlatProgressBar::SetMax(qint32 AMax) {
  FMax = AMax;
  SetPosition(FPosition);
}

void TZvFlatProgressBar::SetPosition(qint32 APosition) {
  const qint32 position = qMax(0, qMin(APosition, FMax));
  if (position == FPosition)
    return;
  FPosition = position;
  repaint();
}

void TZvFlatProgressBar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Color);
  if (FMax > 0)
    painter.fillRect(QRect(0, 0, Round(double(width()) * FPosition / FMax), height()), BarColor);
}

TZvShape::TZvShape(QWidget *AParent, const QColor &APen, const QColor &ABrush)
    : QWidget(AParent), PenColor(APen), BrushColor(ABrush) {
  resize(8, 8);
  hide();
}

void TZvPaintBox::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Color);
  painter.setRenderHint(QPainter::Antialiasing);
  for (const TDot &dot : Dots) {
    painter.setPen(dot.Pen);
    painter.setBrush(dot.Brush);
    painter.drawEllipse(QRect(dot.X - 4, dot.Y - 4, 8, 8));
  }
}

TFormZvProgressBar::TFormZvProgressBar() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("FormZvProgressBar"));
  setWindowTitle(QStringLiteral("FormZvW8ProgressBar"));
  setAttribute(Qt::WA_StyledBackground);
  setCursor(Qt::WaitCursor);
  resize(ScaleToDpi(965), ScaleToDpi(198));

  PanelBody = new QFrame(this);
  PanelBody->setObjectName(QStringLiteral("PanelBody"));
  cxLabelProgressBar = new QLabel(QStringLiteral("Operazione in corso..."), PanelBody);
  cxLabelProgressBar->setObjectName(QStringLiteral("cxLabelProgressBar"));
  cxLabelProgressBar->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  cxLabelProgressBar->setFont(Font(QStringLiteral("Segoe UI"), 19));
  PanelBottom = new QFrame(this);
  PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
  d1 = new TZvShape(PanelBottom, DotOutline, QColor(0xB0, 0xEC, 0xA8));
  d2 = new TZvShape(PanelBottom, DotOutline, QColor(0x94, 0xE6, 0x88));
  d3 = new TZvShape(PanelBottom, DotOutline, QColor(0x6A, 0xDC, 0x5A));
  d4 = new TZvShape(PanelBottom, DotOutline, QColor(0x36, 0xAF, 0x25));
  d5 = new TZvShape(PanelBottom, DotOutline, QColor(0x28, 0x82, 0x1C));
  d6 = new TZvShape(PanelBottom, DotOutline, QColor(0x15, 0x44, 0x0F));
  PaintBoxProgress = new TZvPaintBox(PanelBottom);
  ProgressBar = new TZvFlatProgressBar(PanelBody);
  ProgressBar->BarColor = QColor(0x00, 0xFF, 0x00);
  cxLabelTitle = new QLabel(QStringLiteral("Attendere..."), PanelBody);
  cxLabelTitle->setObjectName(QStringLiteral("cxLabelTitle"));
  cxLabelTitle->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  cxLabelTitle->setFont(Font(QStringLiteral("Segoe UI"), 21));
  cxLabelTitle->hide();
  BtnCancel = new QPushButton(CancelIcon(), QStringLiteral("Interrompi"), PanelBody);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  BtnCancel->setToolTip(QStringLiteral("Interrompi"));
  BtnCancel->setCursor(Qt::PointingHandCursor);
  BtnCancel->setIconSize(QSize(32, 32));
  BtnCancel->setFont(Font(QStringLiteral("MS Sans Serif"), 13));
  BtnCancel->hide();
  connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });

  siLang1 = new TsiLang(this);
  const QString none;
  siLang1->AddRow(siLangSection::Captions, objectName(),
                  {QStringLiteral("FormZvW8ProgressBar"), QStringLiteral("FormZvW8ProgressBar"), none});
  siLang1->AddRow(siLangSection::Captions, BtnCancel->objectName(),
                  {QStringLiteral("Interrompi"), QStringLiteral("Stop"), none});
  siLang1->AddRow(siLangSection::Hints, BtnCancel->objectName(),
                  {QStringLiteral("Interrompi"), QStringLiteral("Stop"), none});
  siLang1->AddRow(siLangSection::Captions, cxLabelProgressBar->objectName(),
                  {QStringLiteral("Operazione in corso..."), QStringLiteral("Processing..."), none});
  siLang1->AddRow(siLangSection::Captions, cxLabelTitle->objectName(),
                  {QStringLiteral("Attendere..."), QStringLiteral("Please wait..."), none});

  ApplyLook(true);
  ArrangeComponents();
  FormCreate();
}

TFormZvProgressBar::~TFormZvProgressBar() {
  if (MyWorkerThread) {
    MyWorkerThread->requestInterruption();
    MyWorkerThread->wait();
  }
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
  SetAlpha(this, 0);
  FMainForm = QApplication::activeWindow();
  if (FMainForm) {
    // Kept above the main window without becoming its child: a disabled
    // main window would disable its children too.
    winId();
    windowHandle()->setTransientParent(FMainForm->windowHandle());
  }
  StopWatchProcessMessages.start();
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
  // The visible state: a hidden title label still holds its design text.
  if (nLevel > 0)
    ProgressBarStateList->AddState(cxLabelTitle->isHidden() ? QString() : ProgressTitle(),
                                   ProgressCaption(), ProgressBar->Max(), ProgressBar->Position());
  SetProgressCaption(AText);
  if (!ATitle.isEmpty()) {
    cxLabelTitle->show();
    SetProgressTitle(ATitle);
  }
  if (AMax != 0) {
    ProgressBar->SetMax(qint32(AMax));
    ProgressBar->SetPosition(0);
    ProgressBar->show();
    PaintBoxProgress->Dots.clear();
  } else {
    ProgressBar->SetMax(0);
    ProgressBar->SetPosition(0);
    ProgressBar->hide();
  }
  Initialize();
  // Windows activates a window as it shows it; Qt reports the activation
  // later, so the first showing fades in here.
  const bool firstShow = isHidden();
  show();
  activateWindow();
  if (firstShow)
    FormActivate();
  repaint();
  if (AMax == 0 && !MyWorkerThread) {
    MyWorkerThread = std::make_unique<TMyWorkerThread>();
    MyPosition = 0;
    MyWorkerThread->OnRepaint = [this](QObject *) { RequestFrame(); };
    MyWorkerThread->start();
  }
  if (FMainForm)
    FMainForm->setEnabled(false);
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
  if (ProgressBarStateList->Count() > 0) {
    const qint32 last = ProgressBarStateList->Count() - 1;
    const TProgressBarState *state = ProgressBarStateList->GetState(last);
    SetProgressTitle(state->Title);
    SetProgressCaption(state->Caption);
    ProgressBar->SetMax(state->MaxValue);
    ProgressBar->SetPosition(state->Position);
    ProgressBarStateList->Delete(last);
  }
  --nLevel;
  ProgressBar->setVisible(ProgressBar->Max() > 0);
  if (nLevel == -1) {
    if (FMainForm)
      FMainForm->setEnabled(true);
    if (MyWorkerThread) {
      MyWorkerThread->requestInterruption();
      MyWorkerThread->wait();
      MyWorkerThread.reset();
    }
    if (FullWidthProgressStyle())
      FadeOut();
    hide();
  }
}

void TFormZvProgressBar::Initialize() {
  const bool fullWidth = FullWidthProgressStyle();
  ApplyLook(fullWidth);
  QRect area = geometry();
  if (fullWidth) {
    area.setLeft(0);
    area.setWidth(ScreenSize().width());
  }
  AutoSizeCaption();
  const qint32 wrapWidth = ScaleToDpi(800);
  if (cxLabelProgressBar->width() > wrapWidth) {
    cxLabelProgressBar->setWordWrap(true);
    cxLabelProgressBar->resize(wrapWidth, cxLabelProgressBar->height());
    AutoSizeCaption();
  }
  qint32 height = cxLabelProgressBar->height() + PanelBottom->height() + 2 * ProgressBarMargin;
  if (DefaultHeight > height)
    height = DefaultHeight;
  else
    DefaultHeight = height;
  area.setHeight(height);
  setGeometry(area);
  ArrangeComponents();
  PlaceForm(this, apCenter);
  CenterCaption();
}

void TFormZvProgressBar::FormActivate() {
  if (!FullWidthProgressStyle())
    return;
  qint32 alpha = 0;
  SetAlpha(this, alpha);
  while (alpha < FullAlpha) {
    QThread::msleep(FadeDelayMs);
    alpha = qMin(alpha + FadeStep, FullAlpha);
    SetAlpha(this, alpha);
    repaint();
  }
}

void TFormZvProgressBar::FadeOut() {
  qint32 alpha = FullAlpha;
  SetAlpha(this, alpha);
  while (alpha > 0) {
    QThread::msleep(FadeDelayMs);
    alpha = qMax(alpha - FadeStep, 0);
    SetAlpha(this, alpha);
  }
}

void TFormZvProgressBar::changeEvent(QEvent *AEvent) {
  QWidget::changeEvent(AEvent);
  if (AEvent->type() != QEvent::ActivationChange)
    return;
  // The first activation after showing was faded in by Start already.
  if (!isActiveWindow())
    FDeactivated = true;
  else if (FDeactivated) {
    FDeactivated = false;
    FormActivate();
  }
}

// Runs on the animation thread: the frame itself is drawn by the UI thread.
// At most one frame waits there, so a busy UI thread does not pile them up.
void TFormZvProgressBar::RequestFrame() {
  if (FFramePending.exchange(true))
    return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        FFramePending = false;
        AnimationFrame();
      },
      Qt::QueuedConnection);
}

void TFormZvProgressBar::AnimationFrame() {
  if (!isVisible() || QApplication::activeWindow() != this)
    return;
  PaintBoxProgress->Dots.clear();
  if (!ProgressBar->isHidden()) {
    PaintBoxProgress->repaint();
    return;
  }
  if (++MyPosition == 180)
    MyPosition = 0;
  const double phi = MyPosition / 720.0 * 2 * std::numbers::pi;
  const qint32 y = HalfToEven(PaintBoxProgress->height()) - 4;
  const double W = width();
  const struct {
    TZvShape *Shape;
    double Lag;
  } dots[] = {{d1, 0.085}, {d2, 0.065}, {d3, 0.045}, {d4, 0.025}, {d5, 0.013}, {d6, 0}};
  for (const auto &dot : dots) {
    const double t = phi - dot.Lag;
    const double p = std::sin(t) * std::cos(t);
    const qint32 x = MyPosition <= 90 ? Round(p * W) : Round(W - p * W);
    PaintBoxProgress->Dots.append({x, y, dot.Shape->PenColor, dot.Shape->BrushColor});
  }
  PaintBoxProgress->repaint();
}

// The caption label sizes itself to its text; once wrapping it keeps its width.
void TFormZvProgressBar::AutoSizeCaption() {
  QLabel *label = cxLabelProgressBar;
  if (label->wordWrap())
    label->resize(label->width(), label->heightForWidth(label->width()));
  else
    label->resize(label->sizeHint());
}

void TFormZvProgressBar::CenterCaption() {
  AlignLabel(cxLabelProgressBar, PanelBody, apTopCenter, 0,
             HalfToEven(PanelBody->height() - cxLabelProgressBar->height()));
}

void TFormZvProgressBar::ApplyLook(bool AFullWidth) {
  const QColor back = AFullWidth ? BackColor : QApplication::palette().color(QPalette::Button);
  const QString bevel = AFullWidth ? QString() : QStringLiteral("QFrame#PanelBody { border: 2px outset; }");
  // Its own colours, whatever style the application uses.
  setStyleSheet(QStringLiteral("#FormZvProgressBar, QFrame { background-color: %1; }"
                               "QLabel { background: transparent; color: %2; }"
                               "QPushButton#BtnCancel { background-color: %1; color: %3;"
                               " border: 1px solid %2; padding: 2px; }"
                               "QToolTip { background-color: %1; color: %2; }")
                    .arg(back.name(), TextColor.name(), ButtonTextColor.name()) +
                bevel);
  PaintBoxProgress->Color = back;
  ProgressBar->Color = back;
  if (!AFullWidth)
    SetAlpha(this, 255);
}

void TFormZvProgressBar::ArrangeComponents() {
  const qint32 W = width();
  const qint32 bottomHeight = ScaleToDpi(30);
  const qint32 bodyHeight = height() - bottomHeight;
  const qint32 barHeight = ScaleToDpi(8);
  PanelBody->setGeometry(0, 0, W, bodyHeight);
  PanelBottom->setGeometry(0, bodyHeight, W, bottomHeight);
  PaintBoxProgress->setGeometry(0, 0, W, bottomHeight);
  cxLabelTitle->setGeometry(0, 0, W, ScaleToDpi(44));
  ProgressBar->setGeometry(0, bodyHeight - barHeight, W, barHeight);
  const QSize button(ScaleToDpi(113), ScaleToDpi(45));
  const qint32 margin = ScaleToDpi(12);
  BtnCancel->setGeometry(W - button.width() - margin,
                         bodyHeight - barHeight - button.height() - margin, button.width(),
                         button.height());
}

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
  ChooseCursor(true);
  return !ProgressBarForm->FlagCancel;
}

bool SetProgressBarPosition(qint32 AValue) {
  if (!ProgressBarForm)
    return true;
  ChooseCursor(false);
  ProgressBarForm->StepValue(QString(), AValue);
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
