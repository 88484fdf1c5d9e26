#pragma once
// Stand-in for the image control: a picture drawn transparently, without
// border, scaled into the control's box with its proportions kept.
#include <QPixmap>
#include <QWidget>

class TcxImage : public QWidget {
  Q_OBJECT
public:
  explicit TcxImage(QWidget *AParent = nullptr);
  void SetPicture(const QPixmap &APicture);
  const QPixmap &Picture() const { return FPicture; }

protected:
  void paintEvent(QPaintEvent *AEvent) override;

private:
  QPixmap FPicture;
};
