#include "platform/forms/ZvAnchors.h"

#include <QEvent>

namespace {
class TAnchorKeeper : public QObject {
public:
  TAnchorKeeper(QWidget *AControl, int AAnchors)
      : QObject(AControl), FControl(AControl), FAnchors(AAnchors) {
    FParentSize = AControl->parentWidget()->size();
    TakeDistances();
    AControl->parentWidget()->installEventFilter(this);
  }

  bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
    if (AWatched == FControl->parentWidget() && AEvent->type() == QEvent::Resize)
      Follow();
    return false;
  }

private:
  // The distances to the right and bottom edges, as the control stands now.
  void TakeDistances() {
    FApplied = FControl->geometry();
    FRight = FParentSize.width() - FApplied.right();
    FBottom = FParentSize.height() - FApplied.bottom();
  }

  void Follow() {
    // A control that moved or sized itself since (a label fitting its text)
    // keeps its new bounds: the distances are taken again from them.
    if (FControl->geometry() != FApplied)
      TakeDistances();
    const QWidget *parent = FControl->parentWidget();
    FParentSize = parent->size();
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
    FApplied = r;
  }

  QWidget *FControl;
  int FAnchors;
  QSize FParentSize; // at the last resize followed
  QRect FApplied;    // the bounds the keeper last knew
  int FRight = 0;
  int FBottom = 0;
};
} // namespace

void SetAnchors(QWidget *AControl, int AAnchors) { new TAnchorKeeper(AControl, AAnchors); }
