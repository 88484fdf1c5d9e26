#pragma once
// Web helpers shared by the suite's programs: JSON member lookup and the
// script request manager.
#include <QString>
#include <memory>

// The text of member AKey of the JSON object AJsonText: a string with its
// escapes resolved, a number as written; empty for an empty or invalid text,
// an absent member, or a value of another kind. The first of duplicate
// members counts. Raises EZvError when the text is JSON but not an object.
QString GetJsonStringValue(const QString &AJsonText, const QString &AKey);

class TIEHTTP;
class THTTPClient;
class TMultipartFormData;
class TStringStream;

// Sends named parameters and files to a server-side script and returns its
// answer, over the web request component (the default) or the HTTP client.
// One caller at a time.
class TZvHttpManager {
public:
  TZvHttpManager();
  ~TZvHttpManager();
  TZvHttpManager(const TZvHttpManager &) = delete;
  TZvHttpManager &operator=(const TZvHttpManager &) = delete;

  void PhpScriptAddParam(const QString &AName, const QString &AValue);
  // Raises the stream layer's file error when AValue cannot be read.
  void PhpScriptAddFile(const QString &AName, const QString &AValue);
  // Sends what was added and forgets it; raises the back-end's errors, and
  // then keeps what was added. A stop or a time-out gives an empty answer.
  QString PhpScriptExecute(const QString &AScript);
  void PhpScriptParamsClear();

private:
  std::unique_ptr<TMultipartFormData> MyMultipartFormData;
  std::unique_ptr<TStringStream> MyHttpClientResponse;

public:
  bool FlagIEHTTP = true;
  std::unique_ptr<TIEHTTP> MyIEHTTP;
  std::unique_ptr<THTTPClient> MyHTTPClient;
};

// The process-wide manager, from the unit's start-up to its shut-down.
extern TZvHttpManager *GlobalHttpManager;
void InitializeGlobalHttpManager();
void FinalizeGlobalHttpManager();
