/*
 * Answers screen, taskbar and cursor questions from the machine's screen facts, and from Qt's
 * primary screen and cursor for each fact left unset. Each function checks its own fact first, so
 * facts can be set one by one.
 */
#include "platform/forms/ZvScreen.h"

#include "platform/machine/ZvMachine.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
const TZvScreenFacts &Facts() { return Machine().Screen; }

QScreen *Primary() { return QGuiApplication::primaryScreen(); }
} // namespace

QSize ScreenSize() {
  if (Facts().Size)
    return *Facts().Size;
  return Primary() ? Primary()->geometry().size() : QSize();
}

qint32 ScreenPixelsPerInch() {
  if (Facts().PixelsPerInch)
    return *Facts().PixelsPerInch;
  // Without a primary screen the answer is 96; the logical DPI is rounded to a whole number.
  return Primary() ? qRound(Primary()->logicalDotsPerInch()) : 96;
}

QRect TaskbarRect() {
  if (Facts().Taskbar)
    return *Facts().Taskbar;
  if (!Primary())
    return QRect();
  // The desktop keeps its panels outside the available area; the widest
  // strip left over is the one that stands for the taskbar.
  const QRect all = Primary()->geometry();
  const QRect free = Primary()->availableGeometry();
  // Example: a 1920x1080 screen whose available area is the top 1920x1040 gives a bottom strip of
  // 1920x40 at y 1040. The other three strips have zero height or width, are invalid, and are
  // passed over.
  const QRect strips[] = {
      QRect(all.left(), all.top(), all.width(), free.top() - all.top()),
      QRect(all.left(), free.bottom() + 1, all.width(), all.bottom() - free.bottom()),
      QRect(all.left(), all.top(), free.left() - all.left(), all.height()),
      QRect(free.right() + 1, all.top(), all.right() - free.right(), all.height())};
  // When every strip is invalid, best stays a null rectangle, which means no taskbar.
  QRect best;
  for (const QRect &strip : strips)
    if (strip.isValid() && (best.isNull() || strip.width() * strip.height() > best.width() * best.height()))
      best = strip;
  return best;
}

bool GetCursorPos(QPoint &APoint) {
  if (Facts().CursorFails)
    return false;
  // CursorFails is checked before any set position, so it wins over Cursor.
  APoint = Facts().Cursor ? *Facts().Cursor : QCursor::pos();
  return true;
}

bool GetWindowRect(const QWidget *AWindow, QRect &ARect) {
  if (!AWindow)
    return false;
  ARect = AWindow->frameGeometry();
  return true;
}

bool GetExtendedFrameBounds(const QWidget *AWindow, QRect &ARect) {
  if (!AWindow || !Facts().InvisibleBorders)
    return false;
  // The invisible borders are taken off each side of the frame to give the frame as drawn.
  ARect = AWindow->frameGeometry().marginsRemoved(*Facts().InvisibleBorders);
  return true;
}
