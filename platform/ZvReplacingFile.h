#pragma once
// Writes a file's new content beside it and puts it in place only when the
// content is complete: a failure or a cancel never leaves a partial file and
// never loses the old one.
#include <QFile>
#include <QString>

class TZvReplacingFile {
public:
  // Creates the temporary file in the target's folder; raises EZvError when
  // it cannot.
  explicit TZvReplacingFile(const QString &AWinTarget);
  // Removes the temporary file unless it was committed.
  ~TZvReplacingFile();
  TZvReplacingFile(const TZvReplacingFile &) = delete;
  TZvReplacingFile &operator=(const TZvReplacingFile &) = delete;

  QIODevice *Stream() { return &FFile; }
  qint64 Size() const { return FFile.size(); }
  // Puts the written content in place of the target; raises EZvError when it cannot.
  void Commit();

private:
  QString FTarget;
  QString FHostTarget;
  QFile FFile;
  bool FCommitted = false;
};
