// The download-information request: which package this computer needs.
#include "OrvaltoMainForm.h"

#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvKernel32.h"
#include "platform/machine/ZvPath.h"
#include "web/_ZvWebUtils.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

bool IsWindows64() {
  const TZvKernel32 kernel32;
  if (!kernel32.Loaded())
    RaiseLastOSError();
  if (!kernel32.HasIsWow64Process())
    return false;
  bool wow64 = false;
  if (!kernel32.IsWow64Process(wow64))
    RaiseLastOSError();
  return wow64;
}

// OSPlatform is sent below as the "SistemaOperativo" field and is set again on every call, even
// when the request later ends early.
void TMainFormDownloadSetup::RequestDownloadInfo() {
  OSPlatform = IsWindows64() ? QStringLiteral("64-bit Windows") : QStringLiteral("32-bit Windows");

  QString answer;
  {
    // The window handles its messages while the service is asked, so that
    // a close or a quit ends the request at once; nothing else starts meanwhile.
    const TWorkRunning running(*this, nullptr);
    TIdHTTP http;
    http.ConnectTimeout = ConnectTimeoutMs;
    http.ReadTimeout = InactivityTimeoutMs;
    // MaxPostResponseSize caps the body Post may return at MaxAnswerSize bytes.
    http.MaxPostResponseSize = MaxAnswerSize;
    // While the answer arrives too, however slowly it trickles in.
    http.OnWaiting = [this](TIdHTTP *ASender) { ProcessMessagesDuringTransfer(ASender); };
    http.OnWork = [this](TIdHTTP *ASender, TWorkMode, qint64) { ProcessMessagesDuringTransfer(ASender); };
    TIdMultiPartFormDataStream form;
    THourglass hourglass;
    form.AddFormField(QStringLiteral("action"), QStringLiteral("Orvalto"));
    form.AddFormField(QStringLiteral("Sender"), ExtractFileName(GetModuleFileName()));
    form.AddFormField(QStringLiteral("SistemaOperativo"), OSPlatform);
    // When NotEnding gives false, the function returns before any download field is set, so
    // DownloadUrl, DownloadFileName and DownloadSignature keep their earlier values.
    if (!NotEnding([&] { answer = http.Post(DownloadInfoUrl, &form); }))
      return;
  }
  // An empty body is taken as no connection to the server, and the user sees the message.
  if (answer.isEmpty()) {
    Application().ShowMessage(QStringLiteral("Errore: impossibile connettersi al server."));
    return;
  }

  DownloadUrl = GetJsonStringValue(answer, QStringLiteral("DownloadUrl"));
  DownloadFileName = GetJsonStringValue(answer, QStringLiteral("DownloadFileName"));
  const QString operation = GetJsonStringValue(answer, QStringLiteral("TipoOperazione"));
  DownloadSignature = GetJsonStringValue(answer, QStringLiteral("DownloadSignature"));

  SetAvanzamento(QStringLiteral("Download... ") + DownloadFileName);
  // With no TipoOperazione the form only shows the file name and leaves the choice to the buttons.
  // Any non-empty operation disables the three buttons before anything starts, so the user cannot
  // start a second action.
  if (operation.isEmpty())
    return;
  ButtonSalva->setEnabled(false);
  ButtonSalvaEInstalla->setEnabled(false);
  ButtonSelectFolder->setEnabled(false);
  FocusByState();
  if (operation == QLatin1String("salva"))
    ButtonSalvaClick();
  // "installa" hides the folder choice and every button, Chiudi included, before the
  // save-and-install starts.
  if (operation == QLatin1String("installa")) {
    LabelSalvaIn->hide();
    EditDestFolder->hide();
    ButtonSelectFolder->hide();
    ButtonSalva->hide();
    ButtonSalvaEInstalla->hide();
    ButtonChiudi->hide();
    ButtonSalvaEInstallaClick();
  }
}
