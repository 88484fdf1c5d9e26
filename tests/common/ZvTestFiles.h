#pragma once
// Whole-file reads and writes on host paths, for tests.
#include <QByteArray>
#include <QString>

// The file's content; a null array when it cannot be read.
QByteArray ReadTestFile(const QString &AHostPath);
// Writes AContent, making missing parent folders; false when it cannot.
bool WriteTestFile(const QString &AHostPath, const QByteArray &AContent, bool AExecutable = false);
