#pragma once
// Stand-in for the run-time library's HTTP client, its multipart form and its
// string stream, a thin face over the request engine (ZvHttpEngine).
#include <QByteArray>
#include <QList>
#include <QString>

// A growing byte stream written at its position; its content read back as text.
class TStringStream {
public:
  void Write(const char *AData, qint64 ACount);
  // The whole content, read as UTF-8.
  QString DataString() const { return QString::fromUtf8(FBytes); }
  qint64 Size() const { return FBytes.size(); }
  qint64 Position() const { return FPosition; }
  void SetPosition(qint64 APosition) { FPosition = qBound<qint64>(0, APosition, FBytes.size()); }
  // Empties the stream.
  void Clear();

private:
  QByteArray FBytes;
  qint64 FPosition = 0;
};

// The fields and files of one multipart/form-data body, in the order added.
class TMultipartFormData {
public:
  struct TPart {
    QString Name;
    QString Value;    // a text field's value
    QString HostFile; // a file part's file on the host; empty for a text field
  };
  void AddField(const QString &AField, const QString &AValue);
  // AFilePath is a Windows path. Raises EZvOSError when the file cannot be
  // opened for reading, as the form opens it when it is added.
  void AddFile(const QString &AFieldName, const QString &AFilePath);
  const QList<TPart> &Parts() const { return FParts; }

private:
  QList<TPart> FParts;
};

class THTTPClient {
public:
  // Limits of one Post, in milliseconds: to connect, and without a byte
  // moving either way once connected. Either ends it with the client's error.
  int ConnectionTimeout = 30000;
  int ResponseTimeout = 60000;

  // POSTs the form to AURL, through the system's proxy (as the WinInet
  // stand-in), with no headers beyond the client's own and
  // writes the response body into AResponse at its position, whatever the
  // status. Returns the status code; raises EZvError when no response came
  // (bad URL, connection refused, TLS failure, file unreadable at send time).
  int Post(const QString &AURL, const TMultipartFormData &ASource, TStringStream &AResponse);
};
