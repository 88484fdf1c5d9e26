#include "OrvaltoMainForm.h"

#include "app/ZvBuildSettings.h"
#include "app/ZvRawImage.h"
#include "platform/forms/ZvAnchors.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"
#include "platform/forms/ZvStyleManager.h"
#include "platform/forms/cxImage.h"
#include "platform/forms/cxProgressBar.h"
#include "settings/_ZvFolders.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResource>
#include <QScreen>

namespace {
const QString KDownloadInfoPath = QStringLiteral("/web_download/GetUrlDownload.php");

// Switches the style's hooking of system dialogs off for its own lifetime.
class TDialogsUnhooked {
public:
  TDialogsUnhooked() { TStyleManager::SetDialogsHooked(false); }
  ~TDialogsUnhooked() { TStyleManager::SetDialogsHooked(true); }
};
} // namespace

TMainFormDownloadSetup::TMainFormDownloadSetup(QWidget *AParent)
    : QWidget(AParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      DownloadInfoUrl(QStringLiteral("http://") + DownloadHost() + KDownloadInfoPath),
      PackageKey(PackagePublicKey()) {
  setObjectName(QStringLiteral("MainFormDownloadSetup"));
  setWindowTitle(QStringLiteral("Zarvex - download"));
  setFixedSize(506, 155);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  setFont(font);

  CreateControls();

  IdHTTP1.OnWorkBegin = [this](TIdHTTP *s, TWorkMode m, qint64 n) { IdHTTP1WorkBegin(s, m, n); };
  IdHTTP1.OnWork = [this](TIdHTTP *s, TWorkMode m, qint64 n) { IdHTTP1Work(s, m, n); };
  IdHTTP1.OnWorkEnd = [this](TIdHTTP *s, TWorkMode m) { IdHTTP1WorkEnd(s, m); };
  IdHTTP1.OnWaiting = [this](TIdHTTP *s) { IdHTTP1Waiting(s); };
  FileOpenDialog1.PickFolders = true;

  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());

  FormCreate();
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

  // Labels size themselves to their text, whatever the font.
  LabelSalvaIn = new QLabel(QStringLiteral("Salva in"), this);
  place(LabelSalvaIn, "LabelSalvaIn", QRect(128, 8, 45, 16), akLeft | akTop);
  LabelSalvaIn->adjustSize();

  EditDestFolder = new QLineEdit(this);
  place(EditDestFolder, "EditDestFolder", QRect(128, 24, 321, 24), akLeft | akTop | akRight);

  ButtonSelectFolder = button("ButtonSelectFolder", QStringLiteral("..."), QRect(460, 24, 25, 25),
                              akTop | akRight);

  LabelAvanzamento = new QLabel(QStringLiteral("Download..."), this);
  place(LabelAvanzamento, "LabelAvanzamento", QRect(128, 53, 74, 16), akLeft | akTop | akRight);
  LabelAvanzamento->adjustSize();

  cxProgressBar1 = new TcxProgressBar(this);
  place(cxProgressBar1, "cxProgressBar1", QRect(128, 72, 361, 17), akLeft | akTop | akRight);
  cxProgressBar1->SetMax(100);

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
  Reporting([this] { RequestDownloadInfo(); });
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
  TDialogsUnhooked unhooked;
  QString start = EditDestFolder->text();
  if (start.isEmpty() || !DirectoryExists(start))
    start = GetDownloadFolder();
  FileOpenDialog1.FileName = start;
  if (!start.isEmpty())
    FileOpenDialog1.DefaultFolder = start;
  if (FileOpenDialog1.Execute(this))
    EditDestFolder->setText(FileOpenDialog1.FileName);
  PercorsoDest = IncludeTrailingPathDelimiter(EditDestFolder->text());
}

void TMainFormDownloadSetup::SetAvanzamento(const QString &AText) {
  LabelAvanzamento->setText(AText);
  LabelAvanzamento->adjustSize();
}

void TMainFormDownloadSetup::IdHTTP1WorkBegin(TIdHTTP *, TWorkMode, qint64 AWorkCountMax) {
  cxProgressBar1->SetPosition(0);
  WorkCountMax = AWorkCountMax;
  cxProgressBar1->SetMax(100);
  // Without an announced size there is no share to show, only that work goes on.
  cxProgressBar1->SetBusy(WorkCountMax <= 0);
  Application().ProcessMessages();
  SetAvanzamento(QStringLiteral("Download... ") + DownloadFileName);
}

void TMainFormDownloadSetup::IdHTTP1Work(TIdHTTP *, TWorkMode, qint64 AWorkCount) {
  if (WorkCountMax > 0)
    cxProgressBar1->SetPosition(static_cast<double>(AWorkCount * 100) / WorkCountMax);
  ProcessMessagesDuringTransfer();
}

// Closing is never refused: also while the server has not answered yet.
void TMainFormDownloadSetup::IdHTTP1Waiting(TIdHTTP *) { ProcessMessagesDuringTransfer(); }

void TMainFormDownloadSetup::ProcessMessagesDuringTransfer() {
  Application().ProcessMessages();
  if (Application().Terminated())
    IdHTTP1.Disconnect();
}

void TMainFormDownloadSetup::IdHTTP1WorkEnd(TIdHTTP *, TWorkMode) {
  cxProgressBar1->SetBusy(false);
  cxProgressBar1->SetPosition(100);
  Application().ProcessMessages();
}
