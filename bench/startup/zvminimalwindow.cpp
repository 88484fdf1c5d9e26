// The yardstick of bench/startup: a bare Qt window that prints "shown" once
// its first show has been handled by the event loop, the moment at which the
// download window sends its first request.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(480, 200);
  window.show();
  QTimer::singleShot(0, [] {
    std::puts("shown");
    std::fflush(stdout);
  });
  return app.exec();
}
