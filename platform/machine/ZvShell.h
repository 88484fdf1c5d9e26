#pragma once
// Stand-in for the shell's "open": a program file with execute permission is
// started on its own, anything else (a folder, a document, a package) goes to
// the desktop's opener. Paths reach them as single arguments, never through a
// shell.
#include <QString>
#include <functional>

class QWidget;

inline constexpr int SW_SHOWNORMAL = 1;

using TShellExecute = std::function<int(QWidget *AOwner, const QString &AOperation, const QString &AFile,
                                        const QString &AParameters, const QString &ADirectory, int AShowCmd)>;

// Returns more than 32 when the file was handed over, as the shell does.
int ShellExecuteW(QWidget *AOwner, const QString &AOperation, const QString &AFile,
                  const QString &AParameters, const QString &ADirectory, int AShowCmd);
// Puts another handler in place (tests record the calls); returns the one before.
TShellExecute SetShellExecute(TShellExecute AHandler);
