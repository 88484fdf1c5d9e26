#pragma once
// Stand-ins for two controls of the form toolkit: the circle shape, whose
// outline and fill colours other code may read, and the paint box, a plain
// surface whose owner draws on it in OnPaint.
#include <QColor>
#include <QWidget>
#include <functional>

class QPainter;

class TShape : public QWidget {
  Q_OBJECT
public:
  TShape(QWidget *AParent, const QColor &APenColor, const QColor &ABrushColor);
  QColor PenColor;
  QColor BrushColor;

protected:
  void paintEvent(QPaintEvent *AEvent) override;
};

class TPaintBox : public QWidget {
  Q_OBJECT
public:
  explicit TPaintBox(QWidget *AParent = nullptr) : QWidget(AParent) {}
  // Called on every painting, with a painter on the whole box.
  std::function<void(QPainter &ACanvas)> OnPaint;

protected:
  void paintEvent(QPaintEvent *AEvent) override;
};
