/*
 * Registers window message names in a shared text file, one name per line, where a name's id is
 * 0xC000 plus its line index. RegisterWindowMessageW locks the file exclusively and reads it. It
 * returns the id of a line that matches without regard to case, or appends the name as a new line.
 * 0 means failure.
 */
#include "platform/machine/ZvWindowMessages.h"

#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvMachine.h"
#include "platform/machine/ZvUnixCalls.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr quint32 FirstMessage = 0xC000;
constexpr quint32 LastMessage = 0xFFFF;
constexpr qsizetype MaxNameLength = 255; // as atoms

// Holds the table file open and locked against the user's other processes.
class TLockedTable {
public:
  // Closing the handle releases the lock.
  explicit TLockedTable(const QString &AHostPath) : FHandle(OpenHandle(AHostPath, O_RDWR | O_CREAT, 0600)) {
    // When the lock fails the handle is dropped, so Ok() reports failure.
    if (FHandle && ::flock(FHandle.Get(), LOCK_EX) != 0)
      FHandle = TZvHandle();
  }

  bool Ok() const { return bool(FHandle); }

  bool ReadAll(QByteArray &AContent) const {
    char buffer[4096];
    for (off_t pos = 0;;) {
      const ssize_t n = ReadFullAt(FHandle.Get(), buffer, sizeof buffer, pos);
      if (n < 0)
        return false;
      AContent.append(buffer, n);
      // A short read means end of file; a file that is an exact multiple of 4096 long ends with a
      // zero-length read on the next round.
      if (n < ssize_t(sizeof buffer))
        return true;
      pos += n;
    }
  }

  // Writes ALine at AAt, dropping whatever followed.
  bool Append(const QByteArray &ALine, off_t AAt) const {
    return ::ftruncate(FHandle.Get(), AAt) == 0 &&
           WriteFullAt(FHandle.Get(), ALine.constData(), size_t(ALine.size()), AAt);
  }

private:
  TZvHandle FHandle;
};
} // namespace

quint32 RegisterWindowMessageW(const QString &AString) {
  // A line break in a name would break the one-name-per-line layout.
  if (AString.isEmpty() || AString.size() > MaxNameLength || AString.contains(QLatin1Char('\n')) ||
      AString.contains(QLatin1Char('\r')))
    return 0;
  const QString file = Machine().MessageTableFile;
  QDir().mkpath(HostFolderOf(file));
  TLockedTable table(file);
  QByteArray content;
  if (!table.Ok() || !table.ReadAll(content))
    return 0;
  // A line left unfinished by a process that died while writing is ignored.
  const qsizetype complete = content.lastIndexOf('\n') + 1;
  const QList<QByteArray> lines = content.left(complete).split('\n');
  quint32 id = FirstMessage;
  for (qsizetype i = 0; i + 1 < lines.size(); ++i, ++id)
    if (QString::fromUtf8(lines[i]).compare(AString, Qt::CaseInsensitive) == 0)
      return id;
  // id is now the next free number, and numbers past 0xFFFF give 0. Writing at complete truncates
  // first, which drops any unfinished tail.
  if (id > LastMessage || !table.Append(AString.toUtf8() + '\n', off_t(complete)))
    return 0;
  return id;
}
