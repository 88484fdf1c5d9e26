#pragma once
// Screen facts of the stand-in machine: what the program asks the window
// manager about the primary screen, the taskbar and the cursor. Every fact
// left unset is asked of Qt (forms/ZvScreen).
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

struct TZvScreenFacts {
  std::optional<QSize> Size;            // primary screen, pixels
  std::optional<qint32> PixelsPerInch;
  std::optional<QRect> Taskbar;         // screen coordinates; a null rectangle means none
  std::optional<QPoint> Cursor;
  bool CursorFails = false;             // the cursor query reports an error
  // Parts of a window's frame that are not drawn (the invisible resize
  // borders); set means desktop composition reports the drawn frame.
  std::optional<QMargins> InvisibleBorders;
};
