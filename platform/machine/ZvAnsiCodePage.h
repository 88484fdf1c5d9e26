#pragma once
// Text in the system ANSI code page of the stand-in machine (a single-byte
// code page, Windows-1252 unless the machine says otherwise). Safe from any
// thread.
#include <QByteArray>
#include <QString>

// Every byte gives one character; a byte the code page leaves undefined
// gives the control character of the same number, so nothing is lost.
QString AnsiToUnicode(QByteArrayView ABytes);
// A character the code page cannot hold becomes "?", as Windows writes it.
QByteArray UnicodeToAnsi(QStringView AText);
