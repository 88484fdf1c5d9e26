// The registry stand-in: names without regard to case, the platform's list
// orders, typed values, read-only keys, whole-tree removal and two processes
// at once.
#include "platform/machine/ZvPath.h"
#include "platform/profile/ZvRegistry.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QTest>

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

// Tests TRegistry against a ZvTestMachine set up at the start of each test: key and value names
// matched regardless of case, the order of names in lists, typed values, read-only keys, removal
// of whole trees, the limits on key paths, an older database file, a file that cannot be opened,
// and two processes writing at once.
class TestRegistry : public QObject {
  Q_OBJECT
private slots:
  void KeysAreCaseInsensitiveAndListedByName() {
    ZvTestMachine machine;
    TRegistry registry;
    // With the create flag false, a missing key is not made and OpenKey returns false.
    QVERIFY(!registry.OpenKey(QStringLiteral("Software\\Prova"), false));
    // Leading and trailing backslashes are dropped, so CurrentPath shows the key as
    // "Software\\Prova", spelled as it was first made.
    QVERIFY(registry.OpenKey(QStringLiteral("\\Software\\Prova\\"), true));
    QCOMPARE(registry.CurrentPath(), QStringLiteral("Software\\Prova"));
    for (const char *name : {"b", "_x", "A", "C", "a1"})
      QVERIFY(registry.OpenKey(QStringLiteral("SOFTWARE\\PROVA\\") + QLatin1String(name), true));
    // "B" reaches the existing "b" instead of making a sixth key, and the listed name keeps the
    // spelling "b" from its creation.
    QVERIFY(registry.OpenKey(QStringLiteral("software\\prova\\B"), true)); // the same key as "b"
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("software\\prova")));
    // Upper-case order, as the platform compares: "_" comes after the letters.
    QCOMPARE(registry.GetKeyNames(), QStringList({"A", "a1", "b", "C", "_x"}));
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("Software")));
    QCOMPARE(registry.GetKeyNames(), QStringList({"Prova"}));

    // The keys above were made under the default root, so a registry rooted at HKEY_LOCAL_MACHINE
    // does not see them.
    TRegistry machineRoot(HKEY_LOCAL_MACHINE);
    QVERIFY(!machineRoot.KeyExists(QStringLiteral("Software\\Prova")));
    // DeleteKey takes the path in any case and removes the key with all its subkeys; the parent
    // "Software" stays, and deleting the same key again returns false.
    QVERIFY(registry.DeleteKey(QStringLiteral("software\\PROVA")));
    QVERIFY(!registry.KeyExists(QStringLiteral("Software\\Prova\\A")));
    QVERIFY(registry.KeyExists(QStringLiteral("Software")));
    QVERIFY(!registry.DeleteKey(QStringLiteral("Software\\Prova")));
  }

  // Values are listed in the order they were first made, and a later write in another case keeps
  // that value's spelling and place.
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
    // An empty name writes the key's default value, which is listed as "".
    registry.WriteString(QString(), QStringLiteral("default"));
    registry.WriteString(QStringLiteral("ZETA"), QStringLiteral("again")); // keeps name and place
    QCOMPARE(registry.GetValueNames(), QStringList({"Zeta", "alpha", "Bin", "Path", "Multi", "Big", ""}));
    // A deleted value loses its place: written again as "Alpha", it is listed last under its new
    // spelling.
    QVERIFY(registry.DeleteValue(QStringLiteral("alpha")));
    registry.WriteInteger(QStringLiteral("Alpha"), 7); // made again: now last
    QCOMPARE(registry.GetValueNames(), QStringList({"Zeta", "Bin", "Path", "Multi", "Big", "", "Alpha"}));

    // The key is opened again as "k" in read-only mode, so the writes and the delete at the end of
    // this test must fail.
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("k")));
    QCOMPARE(registry.ReadString(QStringLiteral("zeta")), QStringLiteral("again"));
    QCOMPARE(registry.ReadString(QStringLiteral("path")), QStringLiteral("%TEMP%\\x"));
    // A missing value yields the default passed in, here "0".
    QCOMPARE(registry.ReadString(QStringLiteral("missing"), QStringLiteral("0")), QStringLiteral("0"));
    QCOMPARE(registry.ReadInteger(QStringLiteral("ALPHA")), 7);
    QCOMPARE(registry.ReadBinaryData(QStringLiteral("bin")), QByteArray("\0\x10\xFF", 3));
    QCOMPARE(RegMultiText(registry.ReadValue(QStringLiteral("multi"))->Data), QStringList({"a", "b"}));
    QCOMPARE(RegNumber(*registry.ReadValue(QStringLiteral("big"))), 1ull << 40);
    QCOMPARE(registry.ReadValue(QStringLiteral("big"))->Type, quint32(REG_QWORD));
    // Reading a value as the wrong type throws, and so does writing to a read-only key; deleting
    // from one returns false instead.
    QVERIFY_THROWS_EXCEPTION(ERegistryException, registry.ReadString(QStringLiteral("Bin")));
    QVERIFY_THROWS_EXCEPTION(ERegistryException, registry.ReadInteger(QStringLiteral("Zeta")));
    QVERIFY_THROWS_EXCEPTION(ERegistryException, registry.WriteString(QStringLiteral("x"), QStringLiteral("y")));
    QVERIFY(!registry.DeleteValue(QStringLiteral("Zeta")));
  }

  // One character never stands for two: the registry tells apart what the
  // ini files tell apart.
  void NamesCompareCharacterByCharacter_data() {
    // Each row gives two names and whether the registry must take them as one name.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    // Case folding maps one character to one character, so "ß" never matches "ss", not even
    // against capitals.
    QTest::newRow("sharp s") << QStringLiteral("Maße") << QStringLiteral("Masse") << false;
    QTest::newRow("sharp s, capitals") << QStringLiteral("Straße") << QStringLiteral("STRASSE") << false;
    QTest::newRow("ligature") << QStringLiteral("\uFB01le") << QStringLiteral("FILE") << false;
    QTest::newRow("capitals") << QStringLiteral("STRASSE") << QStringLiteral("strasse") << true;
    QTest::newRow("umlaut") << QStringLiteral("ÄRGER") << QStringLiteral("ärger") << true;
    // The final "ς" and the inner "σ" both match "Σ", so the two spellings count as one name.
    QTest::newRow("final sigma") << QStringLiteral("ΣΊΣΥΦΟΣ") << QStringLiteral("σίσυφος") << true;
    // Signs the platform's table leaves as they are.
    QTest::newRow("Kelvin sign") << QStringLiteral("\u212Aelvin") << QStringLiteral("kelvin") << false;
    // The Kelvin, Angstrom and Ohm signs, the theta symbol and the capital sharp s are left as
    // they are, so they do not match the letters they resemble.
    QTest::newRow("Angstrom sign") << QStringLiteral("\u212B") << QStringLiteral("\u00E5") << false;
    QTest::newRow("Ohm sign") << QStringLiteral("\u2126") << QStringLiteral("\u03C9") << false;
    QTest::newRow("theta symbol") << QStringLiteral("\u03F4") << QStringLiteral("\u03B8") << false;
    QTest::newRow("capital sharp s") << QStringLiteral("\u1E9E") << QStringLiteral("\u00DF") << false;
    // Lone surrogates, which no UTF-8 text holds, stay themselves.
    QTest::newRow("two lone surrogates") << QStringView(u"a\xD800").toString() << QStringView(u"a\xD801").toString() << false;
    // A lone surrogate is not turned into "?", so it stays apart from a real "?".
    QTest::newRow("lone surrogate and ?") << QStringView(u"\xDC00" u"b").toString() << QStringLiteral("?b") << false;
    // A surrogate pair and the same halves in reverse order are different names.
    QTest::newRow("pair and lone halves") << QStringView(u"\xD83D\xDE00").toString() << QStringView(u"\xDE00\xD83D").toString() << false;
  }
  // The registry's matching has to agree with SameName, which the ini files use, for value names
  // and for key names alike.
  void NamesCompareCharacterByCharacter() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    QCOMPARE(SameName(first, second), same); // as the ini files compare
    ZvTestMachine machine;
    TRegistry registry;
    QVERIFY(registry.OpenKey(QStringLiteral("K\\") + first, true));
    registry.WriteString(first, QStringLiteral("1"));
    registry.WriteString(second, QStringLiteral("2"));
    // Where the names match, the second write lands on the first value, so reading it gives "2";
    // either way the first spelling is the one listed.
    QCOMPARE(registry.ReadString(first), same ? QStringLiteral("2") : QStringLiteral("1"));
    QCOMPARE(registry.GetValueNames().size(), same ? 1 : 2);
    QCOMPARE(registry.GetValueNames().first(), first);
    // A second key is made only where the names differ; when they match, this opens the key made
    // under the first name.
    QVERIFY(registry.OpenKey(QStringLiteral("K\\") + second, true));
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("K")));
    QCOMPARE(registry.GetKeyNames().size(), same ? 1 : 2);
    QVERIFY(registry.GetKeyNames().contains(first));
  }

  // Keys are made at most 512 levels deep, with names of at most 255
  // characters; nothing of a refused path is made.
  void KeyLimits_data() {
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<bool>("made");
    QTest::newRow("512 levels") << 512 << 1 << true;
    QTest::newRow("513 levels") << 513 << 1 << false;
    QTest::newRow("name of 255") << 2 << 255 << true;
    QTest::newRow("name of 256") << 2 << 256 << false;
  }
  // Builds a path of `levels` names, each made of `nameLength` copies of "k"; for example, 513
  // levels of "k" are refused.
  void KeyLimits() {
    QFETCH(int, levels);
    QFETCH(int, nameLength);
    QFETCH(bool, made);
    ZvTestMachine machine;
    QStringList steps;
    for (int level = 0; level < levels; ++level)
      steps.append(QString(nameLength, QLatin1Char('k')));
    TRegistry registry;
    // A refused path returns false and sets LastError, and an accepted one leaves LastError empty.
    QCOMPARE(registry.OpenKey(steps.join(QLatin1Char('\\')), true), made);
    QCOMPARE(registry.LastError().isEmpty(), made);
    // The first level is missing after a refusal, which shows that no part of the refused path was
    // made.
    QCOMPARE(registry.KeyExists(steps.first()), made);
  }

  // A database made under the former rule of comparison (upper case) still
  // finds its names.
  void OlderDatabaseIsRefolded() {
    // Writes a database file in the older layout by hand (upper-case names in the folded column,
    // user_version 1) before TRegistry opens it.
    ZvTestMachine machine;
    sqlite3 *database = nullptr;
    QCOMPARE(sqlite3_open(machine.Settings().RegistryFile.toUtf8().constData(), &database), SQLITE_OK);
    QCOMPARE(sqlite3_exec(database,
                          "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES keys(id) ON DELETE "
                          "CASCADE, name TEXT NOT NULL, folded TEXT NOT NULL, UNIQUE(parent, folded));"
                          "CREATE TABLE reg_values(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL "
                          "REFERENCES keys(id) ON DELETE CASCADE, name TEXT NOT NULL, folded TEXT NOT NULL, type "
                          "INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, folded));"
                          "INSERT INTO keys VALUES(1, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
                          "(2, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'), (3, 1, 'Software', 'SOFTWARE');"
                          "INSERT INTO reg_values(key, name, folded, type, data) VALUES(3, 'Maße', 'MASSE', 4, "
                          "x'07000000'), (3, char(8490) || 'elvin', 'KELVIN', 4, x'01000000'),"
                          "(3, 'kelvin', 'kelvin', 4, x'02000000');"
                          "PRAGMA user_version = 1;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // The file is closed before TRegistry opens it, so the registry is the only one using it.
    sqlite3_close(database);
    TRegistry registry;
    QVERIFY(registry.OpenKey(QStringLiteral("software"), false));
    // "MAßE" finds the value stored as "Maße" even though its stored folded name is "MASSE", while
    // "masse" no longer finds it.
    QCOMPARE(registry.ReadInteger(QStringLiteral("MAßE")), 7);
    QVERIFY(!registry.ReadValue(QStringLiteral("masse")));
    // Names an older rule merged are each reached, also by a change.
    QCOMPARE(registry.ReadInteger(QStringLiteral("\u212AELVIN")), 1);
    QCOMPARE(registry.ReadInteger(QStringLiteral("Kelvin")), 2);
    // The write lands on the "kelvin" value: after the Kelvin sign value is deleted, "kelvin"
    // reads 3.
    registry.WriteInteger(QStringLiteral("KELVIN"), 3);
    QVERIFY(registry.DeleteValue(QStringLiteral("\u212Aelvin")));
    QVERIFY(!registry.ReadValue(QStringLiteral("\u212Aelvin")));
    QCOMPARE(registry.ReadInteger(QStringLiteral("kelvin")), 3);
    // An empty path opens the root, which lists only "Software".
    QVERIFY(registry.OpenKeyReadOnly(QString()));
    QCOMPARE(registry.GetKeyNames(), QStringList{QStringLiteral("Software")});
  }

  void DatabaseThatCannotBeOpened() {
    ZvTestMachine machine;
    // This path under /proc cannot be created, and Apply is needed before TRegistry uses the
    // changed setting.
    machine.Settings().RegistryFile = QStringLiteral("/proc/no/registry.sqlite3");
    machine.Apply();
    TRegistry registry;
    // When the file cannot be opened, OpenKey and KeyExists report false, while DeleteKey throws.
    QVERIFY(!registry.OpenKey(QStringLiteral("K"), true));
    QVERIFY(!registry.KeyExists(QStringLiteral("K")));
    QVERIFY_THROWS_EXCEPTION(ERegistryException, registry.DeleteKey(QStringLiteral("K")));
  }

  // Two forked children each write 200 values at once into the same five subkeys.
  void TwoProcessesAtOnce() {
    ZvTestMachine machine;
    QList<pid_t> children;
    for (int process = 0; process < 2; ++process) {
      // Each child leaves with _exit, so the test framework's exit handlers and static destructors
      // do not run in the child.
      const pid_t pid = ::fork();
      if (pid == 0) {
        bool ok = true;
        for (int i = 0; i < 200 && ok; ++i) {
          TRegistry registry;
          // The counter i % 5 cycles through Sub0 to Sub4, and each value name "p<process>_<i>" is
          // unique, so every write adds a new value.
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
      // Both children must exit normally with status 0, which means every OpenKey call succeeded.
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
    // 2 processes × 200 unique names = 400 values, so no write was lost to the other process.
    QCOMPARE(values, 400);
  }
};

ZV_TEST(TestRegistry)
#include "tst_Registry.moc"
