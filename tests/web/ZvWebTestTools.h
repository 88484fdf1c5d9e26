#pragma once
// Helpers of the web tests: running a reference tool on bytes.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>

// Debian's python3 (a fresh machine has it); any other on the PATH otherwise.
inline QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

// AProgram's standard output for AInput on its standard input; the test
// fails when the tool does not end well.
inline QByteArray RunTool(const QString &AProgram, const QStringList &AArguments, const QByteArray &AInput = {}) {
  QProcess process;
  process.start(AProgram, AArguments);
  if (!process.waitForStarted())
    qFatal("cannot start %s", qPrintable(AProgram));
  process.write(AInput);
  process.closeWriteChannel();
  process.waitForFinished(60000);
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    qFatal("%s failed: %s", qPrintable(AProgram), process.readAllStandardError().constData());
  return process.readAllStandardOutput();
}

// Python's gzip module: one member with no name and modification time zero.
inline QByteArray PythonGzip(const QByteArray &AData) {
  return RunTool(Python(),
                 {QStringLiteral("-c"), QStringLiteral("import gzip,sys; sys.stdout.buffer.write("
                                                       "gzip.compress(sys.stdin.buffer.read(), mtime=0))")},
                 AData);
}
