#include "platform/forms/AdvProgressBar.h"

#include "platform/forms/ZvAccessibleBar.h"

#include <QPainter>
#include <cmath>

TAdvProgressBar::TAdvProgressBar(QWidget *AParent) : QWidget(AParent) { RegisterAccessibleBars(); }

void TAdvProgressBar::SetMax(qint32 AMax) {
  FMax = AMax;
  SetPosition(FPosition);
  update(); // the same position may fill another width
}

void TAdvProgressBar::SetPosition(qint32 APosition) {
  const qint32 position = qMax(0, qMin(APosition, FMax));
  if (position == FPosition)
    return;
  const qint32 before = FilledWidth();
  FPosition = position;
  // A long operation steps far more often than the fill can grow by a pixel.
  if (FilledWidth() != before) {
    repaint();
    NotifyBarValue(this, FPosition);
  }
}

qint32 TAdvProgressBar::FilledWidth() const {
  return FMax > 0 ? qint32(std::nearbyint(double(width()) * FPosition / FMax)) : 0;
}

void TAdvProgressBar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Color);
  painter.fillRect(QRect(0, 0, FilledWidth(), height()), BarColor);
}
