#pragma once
// Fixture of the zip tests: the reference tools (zip, unzip, bsdtar,
// Python's zipfile) run as separate processes, archives made by them, and
// host file trees to compare.
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestTools.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

class ZvTestMachine;

// A fresh test machine for each test function (Start in init, Stop in
// cleanup), its drive C: a temporary folder.
class TZvZipTestDrive {
public:
  TZvZipTestDrive();
  ~TZvZipTestDrive();
  void Start();
  void Stop();
  ZvTestMachine &Machine() { return *FMachine; }
  const QString &Root() const { return FRoot; }
  // Host path of ARel below the root of C:.
  QString Host(const QString &ARel) const { return FRoot + QLatin1Char('/') + ARel; }

private:
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FRoot;
};

// Writes AHostZip with Python, Deflate; each of AEntries is "name|content",
// or "name/" for a folder entry.
TToolRun MakePythonArchive(const QString &AHostZip, const QStringList &AEntries);
// Entry names in central-directory order, as Python's zipfile reads them.
QStringList PythonNames(const QString &AHostZip);
// True when both `unzip -t` and zipfile.testzip() find the archive sound.
bool ArchiveTestsClean(const QString &AHostZip, QString &AReport);

// Relative path -> content of every file below AHostDir; folders appear
// with a trailing "/" and no content.
QMap<QString, QByteArray> HostTree(const QString &AHostDir);
