#pragma once
// Answers modal dialogs that the code under test opens: each time a modal
// widget becomes active, the handler is called with it and must close it.
// Message boxes are recorded and answered with their first button by default.
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

struct ZvShownBox {
  QString Caption;
  QString Text;
  QStringList Buttons;
};

class ZvModalWatcher : public QObject {
  Q_OBJECT
public:
  using THandler = std::function<void(QWidget *ADialog)>;
  explicit ZvModalWatcher(THandler AHandler = {});

  // Every message box answered so far, in order.
  QList<ZvShownBox> Boxes;
  int DialogsHandled = 0;

private:
  void Look();
  THandler FHandler;
  QTimer FTimer;
};
