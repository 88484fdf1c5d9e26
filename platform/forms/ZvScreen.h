#pragma once
// What the program asks the window manager about the primary screen, the
// taskbar and the cursor: the stand-in machine's screen facts where set,
// else Qt's answer.
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

QSize ScreenSize();
qint32 ScreenPixelsPerInch();
// The rectangle of the desktop's panels; null when there is none.
QRect TaskbarRect();
// False when the cursor position cannot be read.
bool GetCursorPos(QPoint &APoint);
// The window rectangle of a top-level window, invisible borders included.
bool GetWindowRect(const QWidget *AWindow, QRect &ARect);
// The frame as drawn; false when composition does not report it.
bool GetExtendedFrameBounds(const QWidget *AWindow, QRect &ARect);
