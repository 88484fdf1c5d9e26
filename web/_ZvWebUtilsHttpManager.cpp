/*
 * Sends named parameters and files to a server script over one of two back-ends, chosen by
 * FlagIEHTTP at each call: the web request component's multipart list, or a multipart form posted
 * by the HTTP client. PhpScriptExecute posts what the chosen back-end holds, builds the answer and
 * then clears both back-ends' pending parts.
 */
#include "_ZvWebUtils.h"

#include "IEHTTP3.h"
#include "platform/net/HTTPClient.h"

TZvHttpManager *GlobalHttpManager = nullptr;

TZvHttpManager::TZvHttpManager()
    : MyMultipartFormData(std::make_unique<TMultipartFormData>()),
      MyHttpClientResponse(std::make_unique<TStringStream>()), MyIEHTTP(std::make_unique<TIEHTTP>(nullptr)),
      MyHTTPClient(std::make_unique<THTTPClient>()) {}

TZvHttpManager::~TZvHttpManager() {
  MyIEHTTP.reset();
  MyHTTPClient.reset();
  MyMultipartFormData.reset();
  MyHttpClientResponse.reset();
}

void TZvHttpManager::PhpScriptAddParam(const QString &AName, const QString &AValue) {
  // The flag is read on every call, so parts added under one setting sit in that back-end only;
  // switching FlagIEHTTP before PhpScriptExecute sends the other back-end's parts instead.
  if (FlagIEHTTP) {
    MyIEHTTP->SetRequestMethod(QStringLiteral("POST"));
    MyIEHTTP->SetMultipartPOST(true);
    MyIEHTTP->AddMultipartVar(AName, AValue);
  } else {
    MyMultipartFormData->AddField(AName, AValue);
  }
}

void TZvHttpManager::PhpScriptAddFile(const QString &AName, const QString &AValue) {
  if (FlagIEHTTP) {
    MyIEHTTP->SetRequestMethod(QStringLiteral("POST"));
    MyIEHTTP->SetMultipartPOST(true);
    MyIEHTTP->AddMultipartFile(AName, AValue);
  } else {
    MyMultipartFormData->AddFile(AName, AValue);
  }
}

QString TZvHttpManager::PhpScriptExecute(const QString &AScript) {
  QString answer;
  if (FlagIEHTTP) {
    MyIEHTTP->ExecuteURL(AScript);
    // Each result line gets CRLF, the last one included: lines "a" and "b" give "a\r\nb\r\n".
    for (const QString &line : MyIEHTTP->result_sl)
      answer += line + QStringLiteral("\r\n");
    MyIEHTTP->SetRequestMethod(QStringLiteral("GET"));
    MyIEHTTP->SetMultipartPOST(false);
  } else {
    // Each answer stands alone: the stream is emptied before the client
    // writes into it.
    MyHttpClientResponse->Clear();
    MyHTTPClient->Post(AScript, *MyMultipartFormData, *MyHttpClientResponse);
    answer = MyHttpClientResponse->DataString();
  }
  // Reached only when the send returned; an error raised by either back-end skips it and the parts
  // stay.
  PhpScriptParamsClear();
  return answer;
}

// Clears both back-ends whatever the flag, replacing the form data with a fresh, empty one.
void TZvHttpManager::PhpScriptParamsClear() {
  MyIEHTTP->multipartVars.clear();
  MyIEHTTP->multipartBinaryVars.clear();
  MyMultipartFormData = std::make_unique<TMultipartFormData>();
}

void InitializeGlobalHttpManager() {
  if (!GlobalHttpManager)
    GlobalHttpManager = new TZvHttpManager;
}

void FinalizeGlobalHttpManager() {
  delete GlobalHttpManager;
  GlobalHttpManager = nullptr;
}
