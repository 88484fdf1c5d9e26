/*
 * Paints a bordered bar whose fill follows position over max, or a band that travels while a timer
 * runs. Position changes repaint and notify accessibility only when the filled width changes.
 */
#include "platform/forms/cxProgressBar.h"

#include "platform/forms/ZvAccessibleBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

TcxProgressBar::TcxProgressBar(QWidget *AParent) : QWidget(AParent) {
  RegisterAccessibleBars();
  // Every 30 ms the band moves 4 pixels. The offset wraps at twice the width, and the max with 1
  // keeps the modulo from dividing by zero while the widget has no width.
  FBusyTimer.setInterval(30);
  connect(&FBusyTimer, &QTimer::timeout, this, [this] {
    FBusyOffset = (FBusyOffset + 4) % std::max(1, width() * 2);
    update();
  });
}

void TcxProgressBar::SetPosition(double AValue) {
  const double position = std::clamp(AValue, 0.0, FMax);
  if (position == FPosition)
    return;
  // Most steps of a long transfer move no pixel: only those that do repaint.
  const int before = FilledWidth();
  FPosition = position;
  if (FilledWidth() != before) {
    update();
    NotifyBarValue(this, FPosition);
  }
}

int TcxProgressBar::FilledWidth() const {
  // One border pixel is left on each side. Example: width 102 at position 25 of 100 fills 100 *
  // 0.25 + 0.5, so 25 pixels; a zero max fills nothing.
  const int inner = std::max(0, width() - 2);
  const double share = FMax > 0 ? FPosition / FMax : 0;
  return static_cast<int>(inner * share + 0.5);
}

void TcxProgressBar::SetMax(double AValue) {
  FMax = std::max(0.0, AValue);
  // A lower max pulls the position down with it, so the position stays within 0..max.
  FPosition = std::min(FPosition, FMax);
  update();
}

void TcxProgressBar::SetBusy(bool ABusy) {
  if (ABusy == Busy())
    return;
  FBusyOffset = 0;
  if (ABusy)
    FBusyTimer.start();
  else
    FBusyTimer.stop();
  update();
}

void TcxProgressBar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  painter.setPen(BorderColor);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));

  QRect fill = inner;
  if (Busy()) {
    // A band a quarter of the bar wide enters at the left and leaves at the right.
    const int band = std::max(1, inner.width() / 4);
    // The band starts one band width left of the inner area; intersecting it with that area clips
    // the parts outside.
    fill = QRect(inner.left() - band + FBusyOffset % (inner.width() + band), inner.top(), band,
                 inner.height())
               .intersected(inner);
  } else {
    fill.setWidth(FilledWidth());
  }
  if (fill.width() <= 0)
    return;
  QLinearGradient gradient(inner.topLeft(), inner.topRight());
  gradient.setColorAt(0, BeginColor);
  gradient.setColorAt(1, EndColor);
  painter.fillRect(fill, gradient);
}
