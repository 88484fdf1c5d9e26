#pragma once
// Whole-file reads and writes on host paths, for tests.
#include <QByteArray>
#include <QString>

// The file's content; "<missing>" when it cannot be read, so that a missing
// file never compares equal to an empty one.
QByteArray ReadTestFile(const QString &AHostPath);
// Writes AContent, making missing parent folders; false when it cannot.
bool WriteTestFile(const QString &AHostPath, const QByteArray &AContent, bool AExecutable = false);
