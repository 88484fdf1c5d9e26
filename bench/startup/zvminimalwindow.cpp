// The yardstick of bench/startup: a minimal Qt window with one line of text
// that prints "shown" when it is first painted, that is when a user first
// sees it.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {
class TMinimalWindow : public QWidget {
protected:
  void paintEvent(QPaintEvent *AEvent) override {
    QWidget::paintEvent(AEvent);
    if (!FShown) {
      FShown = true;
      std::puts("shown");
      std::fflush(stdout);
    }
  }

private:
  bool FShown = false;
};
} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  TMinimalWindow window;
  auto *layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("Download...")));
  window.resize(480, 200);
  window.show();
  return app.exec();
}
