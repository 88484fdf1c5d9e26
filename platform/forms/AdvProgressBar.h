#pragma once
// Stand-in for the flat progress bar of the progress window: a solid fill
// over a solid background, no border, no text, square corners. The position
// is kept within 0 ... Max.
#include "platform/forms/ZvAccessibleBar.h"

#include <QColor>
#include <QWidget>

class TAdvProgressBar : public QWidget, public TZvBarValue {
  Q_OBJECT
public:
  explicit TAdvProgressBar(QWidget *AParent = nullptr);

  QColor Color;
  QColor BarColor;
  qint32 Max() const { return FMax; }
  void SetMax(qint32 AMax);
  qint32 Position() const { return FPosition; }
  // Repaints at once when the filled part changes by a pixel.
  void SetPosition(qint32 APosition);
  double BarPosition() const override { return FPosition; }
  double BarMax() const override { return FMax; }
  // Width of the filled part in pixels.
  qint32 FilledWidth() const;

protected:
  void paintEvent(QPaintEvent *AEvent) override;

private:
  qint32 FMax = 0;
  qint32 FPosition = 0;
};
