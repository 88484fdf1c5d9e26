#pragma once
// The Windows error codes the stand-ins answer with (GetLastError values and
// the shell's results), under their Windows names.
#include <QtGlobal>

constexpr quint32 ERROR_FILE_NOT_FOUND = 2;
constexpr quint32 ERROR_PATH_NOT_FOUND = 3;
constexpr quint32 ERROR_ACCESS_DENIED = 5;
constexpr quint32 ERROR_INVALID_HANDLE = 6;
constexpr quint32 ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr quint32 ERROR_INVALID_PARAMETER = 87;
constexpr quint32 ERROR_DISK_FULL = 112;
constexpr quint32 ERROR_INSUFFICIENT_BUFFER = 122;
constexpr quint32 ERROR_INVALID_NAME = 123;
constexpr quint32 ERROR_MOD_NOT_FOUND = 126;
constexpr quint32 ERROR_ALREADY_EXISTS = 183;
constexpr quint32 ERROR_CANCELLED = 1223;
