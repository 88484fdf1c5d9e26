/*
 * Checks how ReadDiagnosticsSwitch turns the values under the current user's ASCCOMDBG registry
 * key into the state that DiagnosticsSwitch() returns. Each test first sets up a ZvTestMachine,
 * then writes the registry key or file, then reads the switch and compares Active, CreateFileName
 * and Action. cleanup clears the switch after every test function, so one case's result cannot
 * carry into the next.
 */
#include "app/ZvDiagnosticsSwitch.h"
#include "platform/profile/ZvRegistry.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QTest>

namespace {
const QString CommonKey = QStringLiteral("SOFTWARE\\ZARVEX\\Common");
const QString SwitchKey = QStringLiteral("SOFTWARE\\ZARVEX\\Common\\ASCCOMDBG");

// Opens the switch key, creating it when absent, and writes each value as given. A failed open
// returns from this helper with the test marked failed.
void WriteSwitch(const QList<TZvRegValue> &AValues) {
  TRegistry registry(HKEY_CURRENT_USER);
  QVERIFY(registry.OpenKey(SwitchKey, true));
  for (const TZvRegValue &value : AValues)
    registry.WriteValue(value);
}

// Every value made here is of type REG_SZ, so the cases with REG_DWORD values differ from the
// others only in type.
TZvRegValue Text(const QString &AName, const QString &AText) { return RegTextValue(AName, REG_SZ, AText); }
} // namespace

class TestDiagnosticsSwitch : public QObject {
  Q_OBJECT
private slots:
  void cleanup() { ClearDiagnosticsSwitch(); }

  // The first run makes the key, with no values and no subkey.
  void KeyIsCreatedEmpty() {
    ZvTestMachine machine;
    ReadDiagnosticsSwitch();
    QVERIFY(!DiagnosticsSwitch().Active);
    TRegistry registry(HKEY_CURRENT_USER);
    QVERIFY(registry.OpenKeyReadOnly(CommonKey));
    // After the read, Common holds no values and no subkey, so reading never makes the ASCCOMDBG
    // subkey itself.
    QVERIFY(registry.GetValueNames().isEmpty());
    QVERIFY(registry.GetKeyNames().isEmpty());
  }

  void OnlyTheExactTextOneTurnsItOn_data() {
    QTest::addColumn<QList<TZvRegValue>>("values");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("createFileName");
    QTest::addColumn<qint32>("action");
    const TZvRegValue names[] = {Text("CreateFileName", "c.log"), Text("DestroyFileName", "d.log")};
    // An empty list still makes the subkey through WriteSwitch, so this case is an existing key
    // with no Activate value.
    QTest::newRow("subkey without values") << QList<TZvRegValue>{} << false << "" << 0;
    QTest::newRow("1") << QList<TZvRegValue>{Text("Activate", "1"), names[0], names[1], Text("Action", "42")}
                       << true << "c.log" << 42;
    // Missing names and Action leave the defaults, an empty text and 0, while the switch is still
    // on.
    QTest::newRow("1 without the others") << QList<TZvRegValue>{Text("Activate", "1")} << true << "" << 0;
    QTest::newRow("negative action") << QList<TZvRegValue>{Text("Activate", "1"), Text("Action", "-7")} << true
                                     << "" << -7;
    // When the switch is off, CreateFileName reads back empty even though the registry gives it.
    QTest::newRow("true") << QList<TZvRegValue>{Text("Activate", "true"), names[0]} << false << "" << 0;
    QTest::newRow("space before 1") << QList<TZvRegValue>{Text("Activate", " 1"), names[0]} << false << "" << 0;
    QTest::newRow("0") << QList<TZvRegValue>{Text("Activate", "0"), names[0]} << false << "" << 0;
    // Values the switch cannot use leave it off and start-up goes on.
    QTest::newRow("Activate as a number") << QList<TZvRegValue>{RegNumberValue("Activate", REG_DWORD, 1)} << false
                                          << "" << 0;
    // One unusable value turns the whole switch off and resets every field, so "x2" also loses
    // c.log.
    QTest::newRow("action not a number") << QList<TZvRegValue>{Text("Activate", "1"), names[0], Text("Action", "x2")}
                                         << false << "" << 0;
    QTest::newRow("file name as a number")
        << QList<TZvRegValue>{Text("Activate", "1"), RegNumberValue("CreateFileName", REG_DWORD, 3)} << false << ""
        << 0;
  }
  void OnlyTheExactTextOneTurnsItOn() {
    QFETCH(QList<TZvRegValue>, values);
    QFETCH(bool, active);
    QFETCH(QString, createFileName);
    QFETCH(qint32, action);
    ZvTestMachine machine;
    WriteSwitch(values);
    ReadDiagnosticsSwitch();
    QCOMPARE(DiagnosticsSwitch().Active, active);
    QCOMPARE(DiagnosticsSwitch().CreateFileName, createFileName);
    QCOMPARE(DiagnosticsSwitch().Action, action);
  }

  // A registry that cannot be used leaves the switch off and is not replaced.
  void DamagedRegistryIsLeftAlone() {
    ZvTestMachine machine;
    QFile damaged(machine.Settings().RegistryFile);
    QVERIFY(QDir().mkpath(QFileInfo(damaged).path()));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    const QByteArray garbage(8192, '\x5a');
    damaged.write(garbage);
    damaged.close();
    ReadDiagnosticsSwitch();
    QVERIFY(!DiagnosticsSwitch().Active);
    QVERIFY(damaged.open(QIODevice::ReadOnly));
    // The file must come back byte for byte, so the read neither rewrites nor repairs it.
    QCOMPARE(damaged.readAll(), garbage);
  }
};

ZV_TEST(TestDiagnosticsSwitch)
#include "tst_DiagnosticsSwitch.moc"
