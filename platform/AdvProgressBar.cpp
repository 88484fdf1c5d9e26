/*
 * Keeps a position clamped to 0 ... Max and repaints only when it changes; SetMax clamps it again.
 * The filled part is painted in proportion to the position.
 */
#include "AdvProgressBar.h"

#include <QPainter>
#include <cmath>

void TAdvProgressBar::SetMax(qint32 AMax) {
  FMax = AMax;
  SetPosition(FPosition);
}

void TAdvProgressBar::SetPosition(qint32 APosition) {
  const qint32 position = qMax(0, qMin(APosition, FMax));
  if (position == FPosition)
    return;
  FPosition = position;
  repaint();
}

void TAdvProgressBar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Color);
  if (FMax > 0) {
    // The share of the width is rounded: a width of 200, position 1 and Max 3 give 67 filled
    // pixels.
    const qint32 filled = qint32(std::nearbyint(double(width()) * FPosition / FMax));
    painter.fillRect(QRect(0, 0, filled, height()), BarColor);
  }
}
