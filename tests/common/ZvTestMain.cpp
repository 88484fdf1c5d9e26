#include "ZvTestMain.h"

#include <QApplication>
#include <QTest>
#include <memory>

std::vector<ZvTest::Factory> &ZvTest::Registry() {
  static std::vector<Factory> registry;
  return registry;
}

// "tst_x [TestClass] [QTest arguments]": a leading class name runs that class only.
int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QString only;
  if (argc > 1 && argv[1][0] != '-' && !QString::fromLocal8Bit(argv[1]).contains(QLatin1Char('('))) {
    only = QString::fromLocal8Bit(argv[1]);
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  int failed = 0;
  for (const auto &factory : ZvTest::Registry()) {
    std::unique_ptr<QObject> test(factory());
    if (!only.isEmpty() && only != QLatin1String(test->metaObject()->className()))
      continue;
    failed += QTest::qExec(test.get(), argc, argv) != 0 ? 1 : 0;
  }
  return failed == 0 ? 0 : 1;
}
