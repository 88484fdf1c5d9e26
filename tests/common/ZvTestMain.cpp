#include "ZvTestMain.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <memory>

std::vector<ZvTest::Entry> &ZvTest::Registry() {
  static std::vector<Entry> registry;
  return registry;
}

namespace {
// Runs every class that is not a child-only one, each in a process of its
// own; the exit code is 1 when any of them failed.
int RunEachInItsOwnProcess(const QStringList &AQTestArguments) {
  int failed = 0;
  for (const auto &entry : ZvTest::Registry()) {
    if (entry.ChildOnly)
      continue;
    std::unique_ptr<QObject> test(entry.Make());
    const QString name = QString::fromLatin1(test->metaObject()->className());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList{name} + AQTestArguments);
    child.waitForFinished(-1);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
      std::fprintf(stderr, "FAILED: %s\n", qPrintable(name));
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}

// The tests' peers listen on loopback; a proxy named by the environment
// (a developer's or a CI machine's) would take their requests. A test of
// the proxy sets its own.
void ClearProxyEnvironment() {
  for (const char *name :
       {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
    qunsetenv(name);
}
} // namespace

// "tst_x TestClass [QTest arguments]" runs that one class; "tst_x" alone runs
// every class, each in a child process.
int main(int argc, char **argv) {
  ClearProxyEnvironment();
  QApplication app(argc, argv);
  const bool named = argc > 1 && argv[1][0] != '-' && !QString::fromLocal8Bit(argv[1]).contains(QLatin1Char('('));
  if (!named)
    return RunEachInItsOwnProcess(QCoreApplication::arguments().mid(1));
  const QString only = QString::fromLocal8Bit(argv[1]);
  argv[1] = argv[0];
  for (const auto &entry : ZvTest::Registry()) {
    std::unique_ptr<QObject> test(entry.Make());
    if (only == QLatin1String(test->metaObject()->className()))
      return QTest::qExec(test.get(), argc - 1, argv + 1);
  }
  std::fprintf(stderr, "No test class named %s in this executable\n", qPrintable(only));
  return 2;
}
