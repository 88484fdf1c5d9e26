#pragma once
// The system ANSI code page of the stand-in machine, Windows-1252.
// Pure functions, safe on any thread.
#include <QByteArray>
#include <QString>

// A character the code page lacks becomes "?", as Windows converts it.
QByteArray TextToAnsi(const QString &AText);
QString AnsiToText(const QByteArray &ABytes);
