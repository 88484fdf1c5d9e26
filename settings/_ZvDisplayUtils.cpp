/*
 * Places forms and child controls by seven anchor points, with offsets given in 96-dpi pixels.
 * PlaceForm takes a reference rectangle (a control's global rectangle, else the whole screen) and
 * its anchor point. PlaceFormAt then sets the form's matching anchor point there, pulls the form
 * inside the screen's right edge and above the taskbar, and clamps left and top to zero.
 * AlignLabel anchors a control within a container, with no screen limits.
 */
#include "_ZvDisplayUtils.h"

#include "platform/forms/ZvScreen.h"

#include <QWidget>
#include <cmath>

namespace {
bool GFullWidthProgressStyle = false;

// Anchor point of a rectangle; false for a value outside the list.
bool AnchorPoint(const QRect &R, TAnchorPosition AAnchor, QPoint &APoint) {
  const qint32 W = R.width(), H = R.height();
  // Points are in R's coordinates: for apMiddleLeft with R.y() = 10 and H = 5, HalfToEven(5) is 2,
  // so the point's y is 12.
  switch (AAnchor) {
  case apTopLeft: APoint = {R.x(), R.y()}; return true;
  case apBottomLeft: APoint = {R.x(), R.y() + H}; return true;
  case apMiddleLeft: APoint = {R.x(), R.y() + HalfToEven(H)}; return true;
  case apCenter: APoint = {R.x() + HalfToEven(W), R.y() + HalfToEven(H)}; return true;
  case apTopCenter: APoint = {R.x() + HalfToEven(W), R.y()}; return true;
  case apBottomRight: APoint = {R.x() + W, R.y() + H}; return true;
  case apTopRight: APoint = {R.x() + W, R.y()}; return true;
  }
  // Reached only by a value outside the seven anchors, and callers then keep the current position.
  return false;
}
} // namespace

qint32 HalfToEven(qint32 AValue) {
  // floor rather than truncation, so negatives round down before the parity test: 3 gives 1 and
  // then 2, 5 gives 2, and -3 gives -2.
  const qint32 down = qint32(std::floor(AValue / 2.0));
  if (AValue % 2 == 0)
    return down;
  return down % 2 == 0 ? down : down + 1;
}

qint32 ScaleToDpi(qint32 Value) {
  // Rounds to the nearest integer in the default mode, halves to even: 10 becomes 15 at 144 dpi,
  // and 12.5 becomes 12 at 120 dpi.
  return qint32(std::nearbyint(double(Value) * ScreenPixelsPerInch() / 96.0));
}

bool GetVisibleWindowRect(const QWidget *AWindow, QRect &ARect) {
  if (GetExtendedFrameBounds(AWindow, ARect))
    return true;
  return GetWindowRect(AWindow, ARect);
}

void PlaceFormAt(QWidget *AForm, qint32 X, qint32 Y, TAnchorPosition AAnchor) {
  QRect R;
  GetVisibleWindowRect(AForm, R);
  const qint32 W = R.width(), H = R.height();
  qint32 L = R.x(), T = R.y();
  // The form's anchor point is to land on (X, Y).
  QPoint own;
  // The anchor taken on a rectangle at the origin is the anchor's offset inside the form: apCenter
  // on 300 by 200 is (150, 100), so X = 500 and Y = 400 give L = 350 and T = 300.
  if (AnchorPoint(QRect(0, 0, W, H), AAnchor, own)) {
    L = X - own.x();
    T = Y - own.y();
  }
  const QSize screen = ScreenSize();
  if (L + W > screen.width())
    L = screen.width() - W;
  const qint32 taskbar = GetTaskbarHeight();
  if (T + H > screen.height() - taskbar)
    T = screen.height() - taskbar - H;
  QRect R2;
  // dx and dy are the gap between the widget's position and its visible rectangle, added so that
  // the visible edge, not the frame, lands on L and T.
  GetVisibleWindowRect(AForm, R2);
  const qint32 dx = AForm->x() - R2.x(), dy = AForm->y() - R2.y();
  // Clamping to zero comes last, so the left and top edges stay on screen for a form larger than
  // the screen.
  AForm->move(qMax(L, 0) + dx, qMax(T, 0) + dy);
}

void PlaceForm(QWidget *AForm, QWidget *AControl, TAnchorPosition AAnchor, qint32 OffsetX,
               qint32 OffsetY) {
  QRect reference(QPoint(0, 0), ScreenSize());
  if (AControl) {
    if (AControl->parentWidget())
      reference = QRect(AControl->parentWidget()->mapToGlobal(AControl->pos()), AControl->size());
    else
      reference = AControl->frameGeometry();
  }
  QPoint point;
  if (!AnchorPoint(reference, AAnchor, point))
    point = AForm->pos();
  // The offsets are scaled here, so callers give them at 96 dpi.
  PlaceFormAt(AForm, point.x() + ScaleToDpi(OffsetX), point.y() + ScaleToDpi(OffsetY), AAnchor);
}

void PlaceForm(QWidget *AForm, TAnchorPosition AAnchor) { PlaceForm(AForm, nullptr, AAnchor); }

void AlignLabel(QWidget *AControl, QWidget *AContainer, TAnchorPosition AAnchor, qint32 OffsetX,
                qint32 OffsetY) {
  const QWidget *container = AContainer ? AContainer : AControl->parentWidget();
  const qint32 W = container ? container->width() : 0;
  const qint32 H = container ? container->height() : 0;
  const qint32 w = AControl->width(), h = AControl->height();
  qint32 top = AControl->y(), left = AControl->x();
  // There is no default branch: an unknown anchor keeps the control where it is, yet the offsets,
  // unscaled here, are still added.
  switch (AAnchor) {
  case apTopLeft: top = 0; left = 0; break;
  case apMiddleLeft: top = HalfToEven(H) - HalfToEven(h); left = 0; break;
  case apBottomLeft: top = H - h; left = 0; break;
  case apBottomRight: top = H - h; left = W - w; break;
  case apTopRight: top = 0; left = W - w; break;
  case apTopCenter: top = 0; left = HalfToEven(W) - HalfToEven(w); break;
  case apCenter: top = HalfToEven(H) - HalfToEven(h); left = HalfToEven(W) - HalfToEven(w); break;
  }
  AControl->move(left + OffsetX, top + OffsetY);
}

void AlignLabel(QWidget *AControl, TAnchorPosition AAnchor, qint32 OffsetX, qint32 OffsetY) {
  AlignLabel(AControl, nullptr, AAnchor, OffsetX, OffsetY);
}

bool IsMouseOverControl(const QWidget *AControl) {
  if (!AControl)
    return false;
  const QRect area(AControl->mapToGlobal(QPoint(0, 0)), AControl->size());
  QPoint cursor;
  if (!GetCursorPos(cursor))
    return false;
  return area.contains(cursor);
}

qint32 GetTaskbarHeight() {
  const QRect taskbar = TaskbarRect();
  if (taskbar.isNull())
    return 0;
  const qint32 bottom = taskbar.y() + taskbar.height();
  // The taskbar's height counts only when its bottom edge lies within the screen height, and a
  // null taskbar rectangle gives 0.
  return bottom <= ScreenSize().height() ? taskbar.height() : 0;
}

bool FullWidthProgressStyle() { return GFullWidthProgressStyle; }

void SetFullWidthProgressStyle(bool AValue) { GFullWidthProgressStyle = AValue; }
