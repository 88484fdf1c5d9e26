#pragma once
// Stand-in for the flat gradient progress bar of the main window: a
// floating-point position inside a range, a one-pixel border, a horizontal
// gradient fill and no text. While no size is known it shows a busy band
// that travels along the bar.
#include "platform/forms/ZvAccessibleBar.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

class TcxProgressBar : public QWidget, public TZvBarValue {
  Q_OBJECT
public:
  explicit TcxProgressBar(QWidget *AParent = nullptr);

  double Position() const { return FPosition; }
  void SetPosition(double AValue);
  double Max() const { return FMax; }
  void SetMax(double AValue);
  double BarPosition() const override { return FPosition; }
  double BarMax() const override { return FMax; }
  bool Busy() const { return FBusyTimer.isActive(); }
  void SetBusy(bool ABusy);

  QColor BeginColor = QColor(27, 132, 0);
  QColor EndColor = QColor(16, 79, 0);
  QColor BorderColor = QColor(0, 128, 64);

protected:
  void paintEvent(QPaintEvent *AEvent) override;

private:
  int FilledWidth() const;
  double FPosition = 0;
  double FMax = 100;
  int FBusyOffset = 0;
  QTimer FBusyTimer;
};
