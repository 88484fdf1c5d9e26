/*
 * Keeps a widget at fixed distances from its parent's right and bottom edges. SetAnchors attaches
 * a keeper owned by the widget, which records those distances. On each parent resize the keeper
 * moves the widget, or stretches it when the opposite anchor is also set.
 */
#include "ZvAnchors.h"

#include <QEvent>

namespace {
class TAnchorKeeper : public QObject {
public:
  TAnchorKeeper(QWidget *AControl, int AAnchors)
      : QObject(AControl), FControl(AControl), FAnchors(AAnchors) {
    QWidget *parent = AControl->parentWidget();
    // geometry().right() is the last pixel column, so a widget flush with the right edge of a
    // parent 100 wide gives 100 - 99 = 1.
    FRight = parent->width() - AControl->geometry().right();
    FBottom = parent->height() - AControl->geometry().bottom();
    parent->installEventFilter(this);
  }

  bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
    if (AWatched == FControl->parentWidget() && AEvent->type() == QEvent::Resize)
      Follow();
    return false;
  }

private:
  void Follow() {
    const QWidget *parent = FControl->parentWidget();
    QRect r = FControl->geometry();
    if (FAnchors & akRight) {
      const int right = parent->width() - FRight;
      if (FAnchors & akLeft)
        r.setRight(right);
      else
        r.moveRight(right);
    }
    if (FAnchors & akBottom) {
      const int bottom = parent->height() - FBottom;
      if (FAnchors & akTop)
        r.setBottom(bottom);
      else
        r.moveBottom(bottom);
    }
    FControl->setGeometry(r);
  }

  QWidget *FControl;
  int FAnchors;
  int FRight;
  int FBottom;
};
} // namespace

void SetAnchors(QWidget *AControl, int AAnchors) { new TAnchorKeeper(AControl, AAnchors); }
