#pragma once
// Registered window messages: one identifier per name, the same for that
// name (letter case aside) in every process of the user. The names live in a
// per-user table file, like the session's atom table; the first registration
// of a name appends it.
#include <QString>

// An identifier in 0xC000 ... 0xFFFF; 0 when the name is empty or
// unusable, the table is full, or the table file cannot be used.
quint32 RegisterWindowMessageW(const QString &AString);
