#pragma once
// Reference tools (unzip, gzip, Python, a shell…) run as separate
// processes, for tests that compare with them or make fixtures with them.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct TToolRun {
  int Exit = -1; // the exit code; -1 when the tool did not end by itself
  QByteArray Out;
  QByteArray Err;
};

// Runs AProgram to its end (two minutes at most) in AWorkDir, with AInput
// on its standard input.
TToolRun RunTool(const QString &AProgram, const QStringList &AArgs, const QString &AWorkDir = QString(),
                 const QByteArray &AInput = QByteArray());
// The standard output of a tool that must end well; the test program stops
// (with the tool's errors) when it does not, since what follows needs it.
QByteArray ToolOutput(const QString &AProgram, const QStringList &AArgs, const QByteArray &AInput = QByteArray());
// Debian's python3 (a fresh machine has it); any other on the PATH otherwise.
QString Python();
// Runs a Python program with the arguments in sys.argv[1:].
TToolRun RunPython(const QString &AScript, const QStringList &AArgs = {});
TToolRun RunShell(const QString &ACommand, const QString &AWorkDir);
