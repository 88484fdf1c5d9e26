/*
 * Draws the picture scaled to fit and centred, leaving the rest of the control transparent.
 */
#include "platform/forms/cxImage.h"

#include <QPainter>

TcxImage::TcxImage(QWidget *AParent) : QWidget(AParent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void TcxImage::SetPicture(const QPixmap &APicture) {
  FPicture = APicture;
  update();
}

void TcxImage::paintEvent(QPaintEvent *) {
  if (FPicture.isNull())
    return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Example: a 200x100 picture in a 100x100 control scales to 100x50 and is placed at (0, 25).
  const QSize size = FPicture.size().scaled(this->size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.drawPixmap(target, FPicture);
}
