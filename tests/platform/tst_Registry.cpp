// The registry stand-in: names without regard to case, the platform's list
// orders, typed values, read-only keys, whole-tree removal and two processes
// at once.
#include "platform/profile/ZvRegistry.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

class TestRegistry : public QObject {
  Q_OBJECT
private slots:
  void KeysAreCaseInsensitiveAndListedByName() {
    ZvTestMachine machine;
    TRegistry registry;
    QVERIFY(!registry.OpenKey(QStringLiteral("Software\\Prova"), false));
    QVERIFY(registry.OpenKey(QStringLiteral("\\Software\\Prova\\"), true));
    QCOMPARE(registry.CurrentPath(), QStringLiteral("Software\\Prova"));
    for (const char *name : {"b", "_x", "A", "C", "a1"})
      QVERIFY(registry.OpenKey(QStringLiteral("SOFTWARE\\PROVA\\") + QLatin1String(name), true));
    QVERIFY(registry.OpenKey(QStringLiteral("software\\prova\\B"), true)); // the same key as "b"
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("software\\prova")));
    // Upper-case order, as the platform compares: "_" comes after the letters.
    QCOMPARE(registry.GetKeyNames(), QStringList({"A", "a1", "b", "C", "_x"}));
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("Software")));
    QCOMPARE(registry.GetKeyNames(), QStringList({"Prova"}));

    TRegistry machineRoot(HKEY_LOCAL_MACHINE);
    QVERIFY(!machineRoot.KeyExists(QStringLiteral("Software\\Prova")));
    QVERIFY(registry.DeleteKey(QStringLiteral("software\\PROVA")));
    QVERIFY(!registry.KeyExists(QStringLiteral("Software\\Prova\\A")));
    QVERIFY(registry.KeyExists(QStringLiteral("Software")));
    QVERIFY(!registry.DeleteKey(QStringLiteral("Software\\Prova")));
  }

  void ValuesKeepTypeCaseAndCreationOrder() {
    ZvTestMachine machine;
    TRegistry registry;
    QVERIFY(registry.OpenKey(QStringLiteral("K"), true));
    registry.WriteString(QStringLiteral("Zeta"), QStringLiteral("z"));
    registry.WriteInteger(QStringLiteral("alpha"), -1);
    registry.WriteBinaryData(QStringLiteral("Bin"), QByteArray("\0\x10\xFF", 3));
    registry.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%TEMP%\\x"));
    registry.WriteValue(RegMultiTextValue(QStringLiteral("Multi"), {QStringLiteral("a"), QStringLiteral("b")}));
    registry.WriteValue(RegNumberValue(QStringLiteral("Big"), REG_QWORD, 1ull << 40));
    registry.WriteString(QString(), QStringLiteral("default"));
    registry.WriteString(QStringLiteral("ZETA"), QStringLiteral("again")); // keeps name and place
    QCOMPARE(registry.GetValueNames(), QStringList({"Zeta", "alpha", "Bin", "Path", "Multi", "Big", ""}));
    QVERIFY(registry.DeleteValue(QStringLiteral("alpha")));
    registry.WriteInteger(QStringLiteral("Alpha"), 7); // made again: now last
    QCOMPARE(registry.GetValueNames(), QStringList({"Zeta", "Bin", "Path", "Multi", "Big", "", "Alpha"}));

    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("k")));
    QCOMPARE(registry.ReadString(QStringLiteral("zeta")), QStringLiteral("again"));
    QCOMPARE(registry.ReadString(QStringLiteral("path")), QStringLiteral("%TEMP%\\x"));
    QCOMPARE(registry.ReadString(QStringLiteral("missing"), QStringLiteral("0")), QStringLiteral("0"));
    QCOMPARE(registry.ReadInteger(QStringLiteral("ALPHA")), 7);
    QCOMPARE(registry.ReadBinaryData(QStringLiteral("bin")), QByteArray("\0\x10\xFF", 3));
    QCOMPARE(RegMultiText(registry.ReadValue(QStringLiteral("multi"))->Data), QStringList({"a", "b"}));
    QCOMPARE(RegNumber(*registry.ReadValue(QStringLiteral("big"))), 1ull << 40);
    QCOMPARE(registry.ReadValue(QStringLiteral("big"))->Type, quint32(REG_QWORD));
    QVERIFY_THROWS_EXCEPTION(ERegistryException, registry.ReadString(QStringLiteral("Bin")));
    QVERIFY_THROWS_EXCEPTION(ERegistryException, registry.ReadInteger(QStringLiteral("Zeta")));
    QVERIFY_THROWS_EXCEPTION(ERegistryException, registry.WriteString(QStringLiteral("x"), QStringLiteral("y")));
    QVERIFY(!registry.DeleteValue(QStringLiteral("Zeta")));
  }

  void DatabaseThatCannotBeOpened() {
    ZvTestMachine machine;
    machine.Settings().RegistryFile = QStringLiteral("/proc/no/registry.sqlite3");
    machine.Apply();
    TRegistry registry;
    QVERIFY(!registry.OpenKey(QStringLiteral("K"), true));
    QVERIFY(!registry.KeyExists(QStringLiteral("K")));
    QVERIFY_THROWS_EXCEPTION(ERegistryException, registry.DeleteKey(QStringLiteral("K")));
  }

  void TwoProcessesAtOnce() {
    ZvTestMachine machine;
    QList<pid_t> children;
    for (int process = 0; process < 2; ++process) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        bool ok = true;
        for (int i = 0; i < 200 && ok; ++i) {
          TRegistry registry;
          ok = registry.OpenKey(QStringLiteral("Shared\\Sub%1").arg(i % 5), true);
          if (ok)
            registry.WriteInteger(QStringLiteral("p%1_%2").arg(process).arg(i), i);
        }
        ::_exit(ok ? 0 : 1);
      }
      children.append(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      QCOMPARE(::waitpid(pid, &status, 0), pid);
      QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry registry;
    int values = 0;
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("Shared")));
    QCOMPARE(registry.GetKeyNames(), QStringList({"Sub0", "Sub1", "Sub2", "Sub3", "Sub4"}));
    for (int sub = 0; sub < 5; ++sub) {
      QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("Shared\\Sub%1").arg(sub)));
      values += int(registry.GetValueNames().size());
    }
    QCOMPARE(values, 400);
  }
};

ZV_TEST(TestRegistry)
#include "tst_Registry.moc"
