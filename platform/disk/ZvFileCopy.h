#pragma once
// Copying one open file's content into a TZvReplacingFile in steps.
#include <QByteArray>
#include <QtGlobal>
#include <functional>
#include <sys/stat.h>

class TZvFile;
class TZvReplacingFile;

// Copies ASource from its start to ASize (its size when opened; to its end
// where that is 0, as files of /proc show) into ATarget in steps of AStep
// bytes, calling AOnStep with the bytes done after each step. The kernel
// copies several steps at once where it can; the source's holes stay
// holes in the copy. A source that grew meanwhile is told by
// SourceUnchanged. Raises
// EZvOSError on a read or write error, and when the source ends before
// ASize, so that a changing source is never taken for a whole copy.
void CopyFileContent(const TZvFile &ASource, qint64 ASize, TZvReplacingFile &ATarget, qint64 AStep,
                     const std::function<void(qint64 ADone)> &AOnStep = {});

// The source's state when opened into AAtOpen; false when it is no plain
// file (a FIFO, a device), which is never copied.
bool RegularSource(const TZvFile &ASource, struct stat &AAtOpen);
// Whether the source still has the size and last-write time it had when
// opened: the copy of a file being written meanwhile is not to be kept.
bool SourceUnchanged(const TZvFile &ASource, const struct stat &AAtOpen);
// The source's access list as the kernel stores it; empty when it has none
// (most files: then nothing is allocated).
QByteArray SourceAccessList(const TZvFile &ASource);
// The permission bits (07777) a copy may have without more access than
// the source of AAtOpen with the access list AList: where it has one, the
// owning group's entry, limited by the list's mask, stands for the group
// bits (those of the mode show the mask).
quint32 SourceMode(const struct stat &AAtOpen, const QByteArray &AList);
// Gives ATarget (its mode set first) the source's access list AList, or
// takes away one it got from its folder where AList is empty; false, with
// errno, when it cannot. A file system without access lists counts as
// done: the mode from SourceMode already holds no more than the source.
bool CopyAccessList(const QByteArray &AList, int ATarget);
