#pragma once
// Copying one open file's content into a TZvReplacingFile in steps.
#include <QtGlobal>
#include <functional>

class TZvFile;
class TZvReplacingFile;

// Copies ASource from its start to its end into ATarget in steps of AStep
// bytes, calling AOnStep with the bytes done after each step. The kernel
// copies several steps at once where it can. Raises
// EZvOSError on a read or write error, and when the source ends before
// ASize (its size when opened), so that a changing source is never taken
// for a whole copy.
void CopyFileContent(const TZvFile &ASource, qint64 ASize, TZvReplacingFile &ATarget, qint64 AStep,
                     const std::function<void(qint64 ADone)> &AOnStep = {});
