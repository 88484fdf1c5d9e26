#pragma once
// Helpers of the zip tests: the reference tools (zip, unzip, bsdtar,
// Python's zipfile) run as separate processes, and host file trees.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

struct TToolRun {
  int Exit = -1;
  QByteArray Out;
  QByteArray Err;
};

inline TToolRun RunTool(const QString &AProgram, const QStringList &AArgs, const QString &AWorkDir = QString()) {
  QProcess process;
  if (!AWorkDir.isEmpty())
    process.setWorkingDirectory(AWorkDir);
  process.start(AProgram, AArgs);
  process.waitForFinished(120000);
  TToolRun run;
  run.Exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.Out = process.readAllStandardOutput();
  run.Err = process.readAllStandardError();
  return run;
}

// Runs a Python program with the arguments in sys.argv[1:].
inline TToolRun Python(const QString &AScript, const QStringList &AArgs = {}) {
  return RunTool(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), AScript} + AArgs);
}

inline TToolRun Shell(const QString &ACommand, const QString &AWorkDir) {
  return RunTool(QStringLiteral("sh"), {QStringLiteral("-c"), ACommand}, AWorkDir);
}

// Entry names in central-directory order, as Python's zipfile reads them.
inline QStringList PythonNames(const QString &AHostZip) {
  const TToolRun run = Python(QStringLiteral("import sys,zipfile\n"
                                             "for n in zipfile.ZipFile(sys.argv[1]).namelist():\n"
                                             "    sys.stdout.buffer.write(n.encode('utf-8') + b'\\n')\n"),
                              {AHostZip});
  QStringList names = QString::fromUtf8(run.Out).split(QLatin1Char('\n'));
  names.removeLast();
  return names;
}

// True when both `unzip -t` and zipfile.testzip() find the archive sound.
inline bool ArchiveTestsClean(const QString &AHostZip, QString &AReport) {
  const TToolRun unzip = RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), AHostZip});
  const TToolRun python = Python(QStringLiteral("import sys,zipfile\n"
                                                "r = zipfile.ZipFile(sys.argv[1]).testzip()\n"
                                                "sys.exit(0 if r is None else 1)\n"),
                                 {AHostZip});
  AReport = QString::fromLocal8Bit(unzip.Out + unzip.Err + python.Err);
  return unzip.Exit == 0 && python.Exit == 0;
}

inline void WriteHostFile(const QString &APath, const QByteArray &AData) {
  QDir().mkpath(QFileInfo(APath).absolutePath());
  QFile file(APath);
  if (file.open(QIODevice::WriteOnly))
    file.write(AData);
}

inline QByteArray ReadHostFile(const QString &APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Relative path -> content of every file below AHostDir; folders appear
// with a trailing "/" and no content.
inline QMap<QString, QByteArray> HostTree(const QString &AHostDir) {
  QMap<QString, QByteArray> tree;
  QDirIterator it(AHostDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  const QDir root(AHostDir);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    const QString rel = root.relativeFilePath(path);
    if (info.isDir() && !info.isSymLink())
      tree.insert(rel + QLatin1Char('/'), QByteArray());
    else
      tree.insert(rel, ReadHostFile(path));
  }
  return tree;
}
