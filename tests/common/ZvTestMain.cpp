#include "ZvTestMain.h"

#include <QApplication>
#include <QTest>
#include <memory>

std::vector<ZvTest::Factory> &ZvTest::Registry() {
  static std::vector<Factory> registry;
  return registry;
}

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  int failed = 0;
  for (const auto &factory : ZvTest::Registry()) {
    std::unique_ptr<QObject> test(factory());
    failed += QTest::qExec(test.get(), argc, argv) != 0 ? 1 : 0;
  }
  return failed == 0 ? 0 : 1;
}
