/*
 * TShape paints an antialiased filled ellipse within its bounds; TPaintBox paints only through
 * OnPaint, and nothing when it is unset.
 */
#include "platform/forms/ExtCtrls.h"

#include <QPainter>

TShape::TShape(QWidget *AParent, const QColor &APenColor, const QColor &ABrushColor)
    : QWidget(AParent), PenColor(APenColor), BrushColor(ABrushColor) {
  resize(8, 8);
}

void TShape::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(PenColor);
  painter.setBrush(BrushColor);
  // Shrinking by one pixel keeps the outline's right and bottom edges inside the widget.
  painter.drawEllipse(rect().adjusted(0, 0, -1, -1));
}

void TPaintBox::paintEvent(QPaintEvent *) {
  if (!OnPaint)
    return;
  QPainter painter(this);
  OnPaint(painter);
}
