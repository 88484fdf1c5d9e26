#pragma once
// The download window: asks the download-information service which package
// to fetch, downloads it with a progress bar, then opens the folder or
// unpacks the package and starts its installer.
#include "platform/net/IdHTTP.h"
#include "platform/forms/ZvFileOpenDialog.h"
#include "platform/machine/ZvMessages.h"

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class TcxImage;
class TcxProgressBar;

inline constexpr quint32 WM_REQUEST_DOWNLOAD_INFO = WM_USER + 300;

// Limits of the information request and the HEAD: a dead server must not
// block the window for ever.
inline constexpr int ConnectTimeoutMs = 30000;
inline constexpr int InactivityTimeoutMs = 60000;
// Far beyond any real answer of the service; more is refused, not kept.
inline constexpr qint64 MaxAnswerSize = 1024 * 1024;

// True when this program runs as a 32-bit process on a 64-bit Windows.
bool IsWindows64();

class TMainFormDownloadSetup : public QWidget {
  Q_OBJECT
public:
  explicit TMainFormDownloadSetup(QWidget *AParent = nullptr);
  ~TMainFormDownloadSetup() override;

private:
  QString DownloadFileName;
  QString OSPlatform;
  QString DownloadUrl;
  // Text of the package's minisign signature, when the service sends one.
  QString DownloadSignature;

public:
  qint64 WorkCountMax = 0;
  QString PercorsoDest;

  // The service's address: the build's host and the fixed path.
  QString DownloadInfoUrl;
  // Key line of the public key packages must be signed with.
  QByteArray PackageKey;

  TcxImage *cxImage1;
  QLabel *LabelSalvaIn;
  QLineEdit *EditDestFolder;
  QPushButton *ButtonSelectFolder;
  QLabel *LabelAvanzamento;
  TcxProgressBar *cxProgressBar1;
  QPushButton *ButtonSalva;
  QPushButton *ButtonSalvaEInstalla;
  QPushButton *ButtonChiudi;
  TIdHTTP IdHTTP1;
  TFileOpenDialog FileOpenDialog1;

  void FormCreate();
  void FormShow();
  void WMRequestDownloadInfo();
  void ButtonSalvaClick();
  void ButtonSalvaEInstallaClick();
  void ButtonSelectFolderClick();
  void ButtonChiudiClick();
  void IdHTTP1WorkBegin(TIdHTTP *ASender, TWorkMode AWorkMode, qint64 AWorkCountMax);
  void IdHTTP1Work(TIdHTTP *ASender, TWorkMode AWorkMode, qint64 AWorkCount);
  void IdHTTP1WorkEnd(TIdHTTP *ASender, TWorkMode AWorkMode);
  void IdHTTP1Waiting(TIdHTTP *ASender);

  void RequestDownloadInfo();
  void DownloadFile(bool AInstall);

  bool Downloading() const { return FDownloading; }
  QString GetDownloadFileName() const { return DownloadFileName; }
  QString GetDownloadUrl() const { return DownloadUrl; }
  QString GetOSPlatform() const { return OSPlatform; }

protected:
  bool event(QEvent *AEvent) override;
  void showEvent(QShowEvent *AEvent) override;
  void resizeEvent(QResizeEvent *AEvent) override;
  void closeEvent(QCloseEvent *AEvent) override;

private:
  void CreateControls();
  // Narrower than its controls need (on a small screen), the window drops
  // the emblem and lets the others take its room; the buttons shrink to fit.
  void ArrangeNarrow();
  // The narrowest window in which every control still shows whole.
  int MinimumClientWidth() const;
  void SetAvanzamento(const QString &AText);
  // Lets the window handle its messages inside a request of AClient; a close
  // among them ends the request.
  void ProcessMessagesDuringTransfer(TIdHTTP *AClient);
  // Waits (briefly) until the window is on the screen and draws its first
  // frame, so that a blocking request never leaves it blank or unmapped.
  void PaintFirstFrame();
  // Unpacks and starts the installer of a verified package; false when a
  // close or a quit stopped the work.
  bool Install(const QString &ATargetPath);
  void CompleteDownload(const QString &ATargetPath, bool AInstall);
  // Hands a path to the shell's "open", quoted, with the window as owner.
  void ShellOpen(const QString &APath);
  // Runs an event's work; an error it does not handle itself goes to the
  // generic error report and the window stays as it was.
  template <typename Work> void Reporting(Work AWork);
  // Runs AWork; false when the program is ending by then, and what AWork
  // raised meanwhile (the connection a close dropped, the unpacking it
  // stopped) is then no error.
  static bool NotEnding(const std::function<void()> &AWork);

  // Puts the keyboard focus where the window's state wants it, also while the
  // window is not active (it then gets it when it becomes active): while work
  // runs, on the bar, where Enter and Space do nothing, so that a key pressed
  // twice or held cannot end the work it just started; otherwise on the first
  // button of the tab order that can take it (APreferred first, when it can).
  // The folder box gets the focus only from the user.
  void FocusByState(QPushButton *APreferred = nullptr);

  bool FShown = false;
  bool FWorking = false;
  bool FDownloading = false;
  qint64 FWorkCount = 0;

  // Keeps the window from starting other work while work runs: the buttons
  // that start a download are disabled (their state comes back afterwards),
  // the folder box is read-only, and the keyboard focus rests on the bar.
  class TWorkRunning {
  public:
    // AStarter, when it can, gets the focus back afterwards.
    TWorkRunning(TMainFormDownloadSetup &AForm, QPushButton *AStarter);
    ~TWorkRunning();
    TWorkRunning(const TWorkRunning &) = delete;
    TWorkRunning &operator=(const TWorkRunning &) = delete;

  private:
    TMainFormDownloadSetup &FForm;
    QPushButton *FStarter;
    bool FSalvaEnabled;
    bool FSalvaEInstallaEnabled;
    bool FReadOnly;
  };
};
