#include "OrvaltoMainForm.h"

#include "app/ZvBuildSettings.h"
#include "app/ZvRawImage.h"
#include "platform/forms/ZvAccessibleWindow.h"
#include "platform/forms/ZvAnchors.h"
#include "platform/forms/ZvApplication.h"
#include "platform/forms/ZvDisplayServer.h"
#include "platform/forms/ZvRepeatedKeys.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"
#include "platform/forms/ZvStyleManager.h"
#include "platform/forms/cxImage.h"
#include "platform/forms/cxProgressBar.h"
#include "settings/_ZvFolders.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResource>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>

namespace {
const QString DownloadInfoPath = QStringLiteral("/web_download/GetUrlDownload.php");
// A window the display server does not show by then is not waited for.
constexpr int FirstFrameWaitMs = 2000;
// The client area as designed; the gap between two buttons and the margins.
constexpr int ClientWidth = 506;
constexpr int ClientHeight = 155;
constexpr int Margin = 6;
constexpr int RightMargin = 19;
constexpr int ButtonWidth = 100;
constexpr int ButtonGap = 20;
constexpr int NarrowButtonGap = 6;
// Every name the service may give for a package fits whole.
constexpr qsizetype MaxWholeTextLength = 1000;
} // namespace

TMainFormDownloadSetup::TMainFormDownloadSetup(QWidget *AParent)
    : QWidget(AParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      DownloadInfoUrl(QStringLiteral("http://") + DownloadHost() + DownloadInfoPath),
      PackageKey(PackagePublicKey()) {
  setObjectName(QStringLiteral("MainFormDownloadSetup"));
  setWindowTitle(QStringLiteral("Zarvex - download"));
  setFixedSize(ClientWidth, ClientHeight);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  setFont(font);
  IgnoreRepeatedButtonKeys();
  RegisterAccessibleWindows();

  CreateControls();

  IdHTTP1.OnWorkBegin = [this](TIdHTTP *s, TWorkMode m, qint64 n) { IdHTTP1WorkBegin(s, m, n); };
  IdHTTP1.OnWork = [this](TIdHTTP *s, TWorkMode m, qint64 n) { IdHTTP1Work(s, m, n); };
  IdHTTP1.OnWorkEnd = [this](TIdHTTP *s, TWorkMode m) { IdHTTP1WorkEnd(s, m); };
  IdHTTP1.OnWaiting = [this](TIdHTTP *s) { IdHTTP1Waiting(s); };
  FileOpenDialog1.PickFolders = true;

  // Centred, and whole inside the screen's free area: on a screen too small
  // for it the window narrows, down to the width its controls need.
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    setFixedSize(qMax(MinimumClientWidth(), qMin(width(), area.width())), qMin(height(), area.height()));
    QRect frame = rect();
    frame.moveCenter(area.center());
    move(qMax(area.left(), frame.left()), qMax(area.top(), frame.top()));
  }

  FormCreate();
  FocusByState();
}

TMainFormDownloadSetup::~TMainFormDownloadSetup() = default;

void TMainFormDownloadSetup::CreateControls() {
  const auto place = [this](QWidget *AControl, const char *AName, QRect AGeometry, int AAnchors) {
    AControl->setObjectName(QLatin1String(AName));
    AControl->setGeometry(AGeometry);
    SetAnchors(AControl, AAnchors);
  };
  const auto button = [this, &place](const char *AName, const QString &ACaption, QRect AGeometry,
                                     int AAnchors) {
    auto *b = new QPushButton(ACaption, this);
    place(b, AName, AGeometry, AAnchors);
    // Enter presses the focused button, as Space does.
    b->setAutoDefault(true);
    return b;
  };

  cxImage1 = new TcxImage(this);
  place(cxImage1, "cxImage1", QRect(6, 17, 113, 120), akLeft | akTop);
  cxImage1->SetPicture(QPixmap::fromImage(ZvRawImage(QResource(QStringLiteral(":/images/emblem.argb")).uncompressedData())));

  // Labels size themselves to their text, whatever the font; what they show
  // is plain text, never markup (names come from the service).
  LabelSalvaIn = new QLabel(QStringLiteral("Salva in"), this);
  LabelSalvaIn->setTextFormat(Qt::PlainText);
  place(LabelSalvaIn, "LabelSalvaIn", QRect(128, 8, 45, 16), akLeft | akTop);
  LabelSalvaIn->adjustSize();

  EditDestFolder = new QLineEdit(this);
  place(EditDestFolder, "EditDestFolder", QRect(128, 24, 321, 24), akLeft | akTop | akRight);
  LabelSalvaIn->setBuddy(EditDestFolder);
  EditDestFolder->setAccessibleName(QStringLiteral("Salva in"));

  ButtonSelectFolder = button("ButtonSelectFolder", QStringLiteral("..."), QRect(460, 24, 25, 25),
                              akTop | akRight);
  ButtonSelectFolder->setAccessibleName(QStringLiteral("Scegli la cartella"));
  ButtonSelectFolder->setToolTip(QStringLiteral("Scegli la cartella"));

  LabelAvanzamento = new QLabel(QStringLiteral("Download..."), this);
  LabelAvanzamento->setTextFormat(Qt::PlainText);
  place(LabelAvanzamento, "LabelAvanzamento", QRect(128, 53, 74, 16), akLeft | akTop | akRight);
  LabelAvanzamento->adjustSize();

  cxProgressBar1 = new TcxProgressBar(this);
  place(cxProgressBar1, "cxProgressBar1", QRect(128, 72, 361, 17), akLeft | akTop | akRight);
  cxProgressBar1->SetMax(100);
  cxProgressBar1->setAccessibleName(QStringLiteral("Avanzamento"));

  ButtonSalva = button("ButtonSalva", QStringLiteral("Salva"), QRect(147, 108, 100, 25), akTop | akRight);
  ButtonSalvaEInstalla = button("ButtonSalvaEInstalla", QStringLiteral("Salva e Installa"),
                                QRect(267, 108, 100, 25), akTop | akRight);
  ButtonChiudi = button("ButtonChiudi", QStringLiteral("Chiudi"), QRect(387, 108, 100, 25), akTop | akRight);

  // Tab order: bar, image, Salva, Salva e Installa, folder box, "...", Chiudi.
  const QList<QWidget *> order = {cxProgressBar1, cxImage1, ButtonSalva, ButtonSalvaEInstalla,
                                  EditDestFolder, ButtonSelectFolder, ButtonChiudi};
  for (qsizetype i = 1; i < order.size(); ++i)
    setTabOrder(order[i - 1], order[i]);

  connect(ButtonSalva, &QPushButton::clicked, this, [this] { Reporting([this] { ButtonSalvaClick(); }); });
  connect(ButtonSalvaEInstalla, &QPushButton::clicked, this,
          [this] { Reporting([this] { ButtonSalvaEInstallaClick(); }); });
  connect(ButtonSelectFolder, &QPushButton::clicked, this,
          [this] { Reporting([this] { ButtonSelectFolderClick(); }); });
  connect(ButtonChiudi, &QPushButton::clicked, this, [this] { ButtonChiudiClick(); });
}

template <typename Work> void TMainFormDownloadSetup::Reporting(Work AWork) {
  try {
    AWork();
  } catch (const std::exception &E) {
    Application().ShowException(E);
  }
}

bool TMainFormDownloadSetup::NotEnding(const std::function<void()> &AWork) {
  try {
    AWork();
  } catch (const std::exception &) {
    if (!Application().Terminated())
      throw;
  }
  return !Application().Terminated();
}

void TMainFormDownloadSetup::resizeEvent(QResizeEvent *AEvent) {
  QWidget::resizeEvent(AEvent); // the anchors have acted by now
  if (width() < ClientWidth)
    ArrangeNarrow();
}

namespace {
// The width in which a button's text shows whole.
int TextWidth(const QPushButton *AButton) {
  const QStyle *style = AButton->style();
  return AButton->fontMetrics().horizontalAdvance(AButton->text()) +
         style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, AButton) +
         2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, AButton);
}
} // namespace

int TMainFormDownloadSetup::MinimumClientWidth() const {
  return Margin + TextWidth(ButtonSalva) + TextWidth(ButtonSalvaEInstalla) + TextWidth(ButtonChiudi) +
         2 * NarrowButtonGap + RightMargin;
}

void TMainFormDownloadSetup::ArrangeNarrow() {
  cxImage1->hide();
  for (QLabel *control : {LabelSalvaIn, LabelAvanzamento})
    control->move(Margin, control->y());
  for (QWidget *control : {static_cast<QWidget *>(EditDestFolder), static_cast<QWidget *>(cxProgressBar1)}) {
    QRect r = control->geometry();
    r.setLeft(Margin);
    control->setGeometry(r);
  }
  // The buttons keep their size while the room allows, then their gaps
  // narrow, then the buttons do, each down to its text; they stay aligned
  // on the right.
  const QList<QPushButton *> buttons = {ButtonChiudi, ButtonSalvaEInstalla, ButtonSalva};
  const int room = width() - Margin - RightMargin;
  const int gap = qBound(NarrowButtonGap, (room - 3 * ButtonWidth) / 2, ButtonGap);
  int texts = 0;
  for (const QPushButton *button : buttons)
    texts += TextWidth(button);
  const int spare = qMax(0, (room - 2 * gap - texts) / 3);
  int right = width() - RightMargin;
  for (QPushButton *button : buttons) {
    const int buttonWidth = qMin(ButtonWidth, TextWidth(button) + spare);
    button->setGeometry(right - buttonWidth, button->y(), buttonWidth, button->height());
    right -= buttonWidth + gap;
  }
}

void TMainFormDownloadSetup::FocusByState(QPushButton *APreferred) {
  QWidget *focus = cxProgressBar1;
  if (!FWorking) {
    for (QPushButton *button : {APreferred, ButtonSalva, ButtonSalvaEInstalla, ButtonSelectFolder, ButtonChiudi})
      if (button && button->isEnabled() && !button->isHidden()) {
        focus = button;
        break;
      }
  }
  focus->setFocus(Qt::OtherFocusReason);
}

void TMainFormDownloadSetup::FormCreate() {
  OSPlatform.clear();
  DownloadFileName.clear();
  PercorsoDest = IncludeTrailingPathDelimiter(GetDownloadFolder());
  if (!DirectoryExists(PercorsoDest))
    ForceDirectories(PercorsoDest);
  EditDestFolder->setText(PercorsoDest);
}

void TMainFormDownloadSetup::FormShow() { PostMessageW(this, WM_REQUEST_DOWNLOAD_INFO); }

void TMainFormDownloadSetup::showEvent(QShowEvent *AEvent) {
  QWidget::showEvent(AEvent);
  if (!AEvent->spontaneous() && !FShown) {
    FShown = true;
    // The focused button shows its focus frame from the start, not only
    // after the first Tab.
    setAttribute(Qt::WA_KeyboardFocusChange);
    FormShow();
  }
}

bool TMainFormDownloadSetup::event(QEvent *AEvent) {
  if (AEvent->type() == TZvMessageEvent::EventType()) {
    if (static_cast<TZvMessageEvent *>(AEvent)->Msg == WM_REQUEST_DOWNLOAD_INFO)
      WMRequestDownloadInfo();
    return true;
  }
  return QWidget::event(AEvent);
}

void TMainFormDownloadSetup::WMRequestDownloadInfo() {
  PaintFirstFrame();
  if (Application().Terminated())
    return;
  Reporting([this] { RequestDownloadInfo(); });
}

void TMainFormDownloadSetup::PaintFirstFrame() {
  if (!isVisible())
    return;
  QWindow *window = windowHandle();
  QTimer tick; // wakes the wait below now and then
  tick.start(50);
  const QDeadlineTimer deadline(FirstFrameWaitMs);
  while (window && !window->isExposed() && !deadline.hasExpired() && !Application().Terminated())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  repaint();
  FlushDisplayServer();
}

void TMainFormDownloadSetup::ButtonSalvaClick() { DownloadFile(false); }

void TMainFormDownloadSetup::ButtonSalvaEInstallaClick() { DownloadFile(true); }

void TMainFormDownloadSetup::ButtonChiudiClick() { close(); }

void TMainFormDownloadSetup::closeEvent(QCloseEvent *AEvent) {
  // Closing the main window ends the program; a running transfer sees the
  // flag at its next event and drops the connection.
  Application().Terminate();
  AEvent->accept();
}

void TMainFormDownloadSetup::ButtonSelectFolderClick() {
  if (FileOpenDialog1.Showing())
    return;
  TStyleManager::SetDialogsHooked(false);
  // The picker's answer hooks them again; a failure before it, here.
  auto hookOnFailure = qScopeGuard([] { TStyleManager::SetDialogsHooked(true); });
  QString start = EditDestFolder->text();
  if (start.isEmpty() || !DirectoryExists(start))
    start = GetDownloadFolder();
  FileOpenDialog1.FileName = start;
  if (!start.isEmpty())
    FileOpenDialog1.DefaultFolder = start;
  // The picker runs in the window's own message loop, not in one of its
  // own: a running transfer goes on while it is open.
  FileOpenDialog1.Open(this, [this](bool AConfirmed) {
    TStyleManager::SetDialogsHooked(true);
    if (AConfirmed)
      EditDestFolder->setText(FileOpenDialog1.FileName);
    PercorsoDest = IncludeTrailingPathDelimiter(EditDestFolder->text());
  });
  hookOnFailure.dismiss();
}

void TMainFormDownloadSetup::SetAvanzamento(const QString &AText) {
  // A long name is shortened in its middle to the bar's width; the whole
  // text (bounded: a name from the service may be of any length) stays in
  // the tooltip and for screen readers.
  const int room = cxProgressBar1->geometry().right() + 1 - LabelAvanzamento->x();
  const QString shown = ZvShownLine(AText, LabelAvanzamento->fontMetrics(), room);
  const QString whole = ZvBoundedText(AText, MaxWholeTextLength);
  LabelAvanzamento->setText(shown);
  // Qt renders a tooltip that looks like markup as markup: the text goes
  // escaped, with its runs of blanks kept. Screen readers get it plain.
  const bool elided = shown != whole;
  LabelAvanzamento->setToolTip(
      elided ? QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(whole.toHtmlEscaped()) : QString());
  LabelAvanzamento->setAccessibleName(whole);
  LabelAvanzamento->setAccessibleDescription(elided ? whole : QString());
  LabelAvanzamento->adjustSize();
}

void TMainFormDownloadSetup::IdHTTP1WorkBegin(TIdHTTP *, TWorkMode, qint64 AWorkCountMax) {
  cxProgressBar1->SetPosition(0);
  WorkCountMax = AWorkCountMax;
  FWorkCount = 0;
  cxProgressBar1->SetMax(100);
  // Without an announced size there is no share to show, only that work goes on.
  cxProgressBar1->SetBusy(WorkCountMax <= 0);
  Application().ProcessMessages();
  SetAvanzamento(QStringLiteral("Download... ") + DownloadFileName);
}

void TMainFormDownloadSetup::IdHTTP1Work(TIdHTTP *, TWorkMode, qint64 AWorkCount) {
  FWorkCount = AWorkCount;
  if (WorkCountMax > 0)
    cxProgressBar1->SetPosition(static_cast<double>(AWorkCount * 100) / WorkCountMax);
  ProcessMessagesDuringTransfer(&IdHTTP1);
}

// Closing is never refused: also while the server has not answered yet.
void TMainFormDownloadSetup::IdHTTP1Waiting(TIdHTTP *ASender) { ProcessMessagesDuringTransfer(ASender); }

void TMainFormDownloadSetup::ProcessMessagesDuringTransfer(TIdHTTP *AClient) {
  Application().ProcessMessages();
  if (Application().Terminated())
    AClient->Disconnect();
}

void TMainFormDownloadSetup::IdHTTP1WorkEnd(TIdHTTP *, TWorkMode) {
  cxProgressBar1->SetBusy(false);
  // The event also ends a transfer that failed: the bar fills only when all
  // that was announced came.
  if (WorkCountMax <= 0 || FWorkCount >= WorkCountMax)
    cxProgressBar1->SetPosition(100);
  Application().ProcessMessages();
}

TMainFormDownloadSetup::TWorkRunning::TWorkRunning(TMainFormDownloadSetup &AForm, QPushButton *AStarter)
    : FForm(AForm), FStarter(AStarter), FSalvaEnabled(AForm.ButtonSalva->isEnabled()),
      FSalvaEInstallaEnabled(AForm.ButtonSalvaEInstalla->isEnabled()), FReadOnly(AForm.EditDestFolder->isReadOnly()) {
  // Before the buttons are disabled, which would hand the focus on to the folder box.
  FForm.FWorking = true;
  FForm.FocusByState();
  FForm.ButtonSalva->setEnabled(false);
  FForm.ButtonSalvaEInstalla->setEnabled(false);
  FForm.EditDestFolder->setReadOnly(true);
}

TMainFormDownloadSetup::TWorkRunning::~TWorkRunning() {
  FForm.ButtonSalva->setEnabled(FSalvaEnabled);
  FForm.ButtonSalvaEInstalla->setEnabled(FSalvaEInstallaEnabled);
  FForm.EditDestFolder->setReadOnly(FReadOnly);
  FForm.FWorking = false;
  FForm.FocusByState(FStarter);
}
