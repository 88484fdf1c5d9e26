/*
 * Starts reference programs through QProcess and collects their exit code and both output streams,
 * with RunTool doing the work for all the other helpers. ToolOutput ends the test program when the
 * tool does not exit with 0, and the Python and shell helpers pass their code with -c.
 */
#include "ZvTestTools.h"

#include <QFile>
#include <QProcess>

TToolRun RunTool(const QString &AProgram, const QStringList &AArgs, const QString &AWorkDir, const QByteArray &AInput) {
  QProcess process;
  if (!AWorkDir.isEmpty())
    process.setWorkingDirectory(AWorkDir);
  process.start(AProgram, AArgs);
  TToolRun run;
  if (!process.waitForStarted()) {
    // Exit stays at -1 here, so a caller comparing Exit with 0 sees a failure, with Qt's reason in
    // Err.
    run.Err = process.errorString().toLocal8Bit(); // a missing tool is no tool that ended well
    return run;
  }
  process.write(AInput);
  process.closeWriteChannel();
  // Exit is set only for a normal finish within 120000 ms; a timeout or a crash leaves -1. The
  // output is read in either case.
  if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
    run.Exit = process.exitCode();
  run.Out = process.readAllStandardOutput();
  run.Err = process.readAllStandardError();
  return run;
}

QByteArray ToolOutput(const QString &AProgram, const QStringList &AArgs, const QByteArray &AInput) {
  const TToolRun run = RunTool(AProgram, AArgs, QString(), AInput);
  if (run.Exit != 0)
    qFatal("%s failed: %s", qPrintable(AProgram), run.Err.constData());
  return run.Out;
}

QString Python() {
  // The fixed path is tried first; otherwise the name is left to the PATH search.
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

TToolRun RunPython(const QString &AScript, const QStringList &AArgs) {
  return RunTool(Python(), QStringList{QStringLiteral("-c"), AScript} + AArgs);
}

TToolRun RunShell(const QString &ACommand, const QString &AWorkDir) {
  return RunTool(QStringLiteral("sh"), {QStringLiteral("-c"), ACommand}, AWorkDir);
}
