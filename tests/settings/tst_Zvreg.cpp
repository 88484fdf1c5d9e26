// zvreg on a database that fails, onto output that fails, with data from
// standard input, with values that a plain listing would split, and trees
// exported and imported as registry files.
#include "tests/common/ZvSmallDisk.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvTestUsers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct TRun {
  int Status = -1; // the exit code; -1 when the tool did not end by itself
  // What the tool printed on standard output and on standard error. Output stays empty when
  // AOutputFile takes standard output.
  QByteArray Output, Errors;
};

// Runs zvreg on the database below ADataHome.
TRun Zvreg(const QString &ADataHome, const QStringList &AArgs, const QByteArray &AInput = QByteArray(),
           const QString &AOutputFile = QString(), bool AAsNobody = false) {
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // XDG_DATA_HOME is the only change to the inherited environment. It places the database under
  // ADataHome, at the path DatabaseOf builds.
  environment.insert(QStringLiteral("XDG_DATA_HOME"), ADataHome);
  tool.setProcessEnvironment(environment);
  if (!AOutputFile.isEmpty())
    tool.setStandardOutputFile(AOutputFile);
  if (AAsNobody)
    tool.setChildProcessModifier([] {
      if (!BecomeNobody())
        ::_exit(99);
    });
  tool.start(qEnvironmentVariable("ZV_BINARY_DIR") + QStringLiteral("/bin/zvreg"), AArgs);
  tool.write(AInput);
  // Closing the write channel gives the tool end of file after AInput, so a "-" read ends even
  // when AInput is empty.
  tool.closeWriteChannel();
  tool.waitForFinished(30000);
  TRun run;
  // A run that crashed counts as -1, so it can never match a real status such as 0 or 2.
  run.Status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
  run.Output = tool.readAllStandardOutput();
  run.Errors = tool.readAllStandardError();
  return run;
}

// The tests damage, resize and chmod this file directly to set up each failure.
QString DatabaseOf(const QTemporaryDir &ADataHome) { return ADataHome.filePath(QStringLiteral("Zarvex/registry.sqlite3")); }

// Every value of the database as "key path|name|type|hex data", sorted.
QStringList Dump(const QTemporaryDir &ADataHome) {
  // The database is opened read-only so that a dump never changes what it inspects. If the open
  // fails, the list stays empty, which the tests read as no values.
  sqlite3 *database = nullptr;
  QStringList rows;
  if (sqlite3_open_v2(DatabaseOf(ADataHome).toUtf8().constData(), &database, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt *select = nullptr;
    // The recursive query starts at each root key and follows the parent links downwards, joining
    // names with a backslash. Each value thus gets its full key path, such as
    // HKEY_CURRENT_USER\Software\Prova.
    sqlite3_prepare_v2(database,
                       "WITH RECURSIVE path(id, text) AS (SELECT id, name FROM keys WHERE parent IS NULL UNION ALL "
                       "SELECT keys.id, path.text || '\\' || keys.name FROM keys JOIN path ON keys.parent = path.id) "
                       "SELECT path.text, v.name, v.type, hex(v.data) FROM reg_values v JOIN path ON v.key = path.id",
                       -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW)
      rows.append(QStringList{QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0))),
                              QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 1))),
                              QString::number(sqlite3_column_int64(select, 2)),
                              QString::fromLatin1(reinterpret_cast<const char *>(sqlite3_column_text(select, 3)))}
                      .join(QLatin1Char('|')));
    sqlite3_finalize(select);
  }
  // The close runs even when the open failed, since a failed open can still leave a handle behind.
  sqlite3_close(database);
  // Sorting removes any dependence on row order, so two databases holding the same values compare
  // equal.
  std::sort(rows.begin(), rows.end());
  return rows;
}
} // namespace

class TestZvreg : public QObject {
  Q_OBJECT
private slots:
  // A database that cannot be used is reported with its own error and
  // exit status 2, never as a missing key.
  void DatabaseErrors_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("damaged") << QStringLiteral("damaged") << QByteArray("file is not a database");
    QTest::newRow("truncated") << QStringLiteral("truncated") << QByteArray("malformed");
    QTest::newRow("folder in its place") << QStringLiteral("folder") << QByteArray("unable to open");
    QTest::newRow("unreadable") << QStringLiteral("unreadable") << QByteArray("unable to open");
  }
  void DatabaseErrors() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, error);
    QTemporaryDir home;
    const QString database = DatabaseOf(home);
    // The first set creates a database with a real key and value. The size check then makes sure
    // that a cut to 4096 bytes removes table pages.
    QCOMPARE(Zvreg(home.path(), {QStringLiteral("set"), QStringLiteral("HKCU\\K5\\Sub"), QStringLiteral("v"),
                                 QStringLiteral("REG_SZ"), QStringLiteral("value")})
                 .Status,
             0);
    QVERIFY(QFileInfo(database).size() > 8192);
    bool asNobody = false;
    if (kind == QLatin1String("damaged")) {
      QFile file(database);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // WriteOnly truncates the file, so it becomes 8192 bytes of text with no database header.
      file.write(QByteArray(8192, 'x'));
    } else if (kind == QLatin1String("truncated")) {
      QVERIFY(QFile::resize(database, 4096)); // the schema stays, the tables go
    } else if (kind == QLatin1String("folder")) {
      QVERIFY(QFile::remove(database));
      QVERIFY(QDir().mkpath(database));
    } else {
      // Root reads every file: the tool then runs as nobody, who may enter
      // the folders but not read the database.
      asNobody = ::geteuid() == 0;
      QVERIFY(::chmod(QFile::encodeName(database).constData(), asNobody ? 0600 : 0) == 0);
      // Both folders get 0755, so the failure comes from the database file itself and not from a
      // folder that nobody cannot enter.
      for (const QString &folder : {home.path(), home.filePath(QStringLiteral("Zarvex"))})
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    }
    // Reads and writes alike must fail. get and delete name a value that did exist, so a wrong
    // "not found" answer would show up.
    const QList<QStringList> commands = {
        {QStringLiteral("get"), QStringLiteral("HKCU\\K5\\Sub"), QStringLiteral("v")},
        {QStringLiteral("list"), QStringLiteral("HKCU\\K5")},
        {QStringLiteral("delete"), QStringLiteral("HKCU\\K5\\Sub"), QStringLiteral("v")},
        {QStringLiteral("set"), QStringLiteral("HKCU\\K5"), QStringLiteral("w"), QStringLiteral("REG_SZ"),
         QStringLiteral("x")}};
    for (const QStringList &command : commands) {
      const TRun run = Zvreg(home.path(), command, QByteArray(), QString(), asNobody);
      QVERIFY2(run.Status == 2, qPrintable(command.join(QLatin1Char(' ')) + QStringLiteral(": ") + run.Errors));
      QVERIFY2(run.Errors.contains(error) && run.Errors.contains(QFile::encodeName(database)), run.Errors.constData());
      // The error must take exactly one line: the message once, with no second message after it.
      QCOMPARE(run.Errors.count('\n'), 1);
    }
  }

  // Output that cannot be written makes get and list fail.
  void OutputThatCannotBeWritten() {
    QTemporaryDir home;
    QCOMPARE(Zvreg(home.path(), {QStringLiteral("set"), QStringLiteral("HKCU\\K"), QStringLiteral("v"),
                                 QStringLiteral("REG_SZ"), QStringLiteral("x")})
                 .Status,
             0);
    for (const QStringList &command : {QStringList{QStringLiteral("get"), QStringLiteral("HKCU\\K"), QStringLiteral("v")},
                                       QStringList{QStringLiteral("list"), QStringLiteral("HKCU\\K")}}) {
      // /dev/full opens but fails every write, so the tool must check its writes to standard
      // output and not just exit 0.
      const TRun run = Zvreg(home.path(), command, QByteArray(), QStringLiteral("/dev/full"));
      QCOMPARE(run.Status, 2);
      QVERIFY2(run.Errors.contains("cannot write the output"), run.Errors.constData());
    }
  }

  // "-" takes the data from standard input, which a command line could not
  // carry (a REG_BINARY of 70,000 bytes); the listing escapes what would
  // split its lines.
  void StandardInputAndEscapedListing() {
    QTemporaryDir home;
    const QString key = QStringLiteral("HKCU\\K");
    const auto set = [&](const QString &AName, const QString &AType, const QByteArray &AInput) {
      // "-" as the data makes set take the value from AInput.
      return Zvreg(home.path(), {QStringLiteral("set"), key, AName, AType, QStringLiteral("-")}, AInput).Status;
    };
    QByteArray bytes(70000, Qt::Uninitialized);
    // Multiplying by 13 runs through all byte values many times over, so every byte appears in the
    // 140,000-digit hex.
    for (int i = 0; i < bytes.size(); ++i)
      bytes[i] = char(i * 13);
    const QByteArray hex = bytes.toHex().toUpper();
    QCOMPARE(set(QStringLiteral("bin"), QStringLiteral("REG_BINARY"), hex + "\n"), 0);
    TRun run = Zvreg(home.path(), {QStringLiteral("get"), key, QStringLiteral("bin")});
    QCOMPARE(run.Status, 0);
    // get prints the binary as upper-case hex on one line.
    QCOMPARE(run.Output, hex + "\n");

    QCOMPARE(set(QStringLiteral("text"), QStringLiteral("REG_SZ"), "one\ttwo\r\nthree\\four\n"), 0);
    // For REG_MULTI_SZ each input line becomes one string, so this stores "a<tab>b" and "c".
    QCOMPARE(set(QStringLiteral("lines"), QStringLiteral("REG_MULTI_SZ"), "a\tb\nc\n"), 0);
    // The value name itself holds a line break.
    QCOMPARE(set(QStringLiteral("odd\nname"), QStringLiteral("REG_DWORD"), "7\n"), 0);
    run = Zvreg(home.path(), {QStringLiteral("get"), key, QStringLiteral("text")});
    QCOMPARE(run.Output, QByteArray("one\ttwo\r\nthree\\four\n"));
    run = Zvreg(home.path(), {QStringLiteral("list"), key});
    QCOMPARE(run.Status, 0);
    // Fields in the listing are separated by tabs. Tabs, CR, LF and backslashes in names and data
    // are therefore written as \t, \r, \n and \\, and the strings of a REG_MULTI_SZ are joined
    // with \0.
    QCOMPARE(run.Output, QByteArray("bin\tREG_BINARY\t" + hex + "\n"
                                    "text\tREG_SZ\tone\\ttwo\\r\\nthree\\\\four\n"
                                    "lines\tREG_MULTI_SZ\ta\\tb\\0c\n"
                                    "odd\\nname\tREG_DWORD\t7\n"));
  }

  // Standard input that cannot be read (a folder, a closed descriptor, an
  // endless device) fails the "set" and changes nothing; so does an endless
  // file to import.
  void UnreadableStandardInput() {
    QTemporaryDir home;
    const QStringList set{QStringLiteral("set"), QStringLiteral("HKCU\\K"), QStringLiteral("v"), QStringLiteral("REG_SZ"),
                          QStringLiteral("-")};
    // The old value lets the end of the test show that the failed sets changed nothing.
    QCOMPARE(Zvreg(home.path(), set, "old\n").Status, 0);
    // A folder cannot be read. An empty entry closes standard input in the child instead of
    // redirecting it. /dev/zero never ends. Each case must exit 2 within the 30-second wait.
    for (const QString &input : {home.path(), QString(), QStringLiteral("/dev/zero")}) {
      QProcess tool;
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
      tool.setProcessEnvironment(environment);
      if (input.isEmpty())
        tool.setChildProcessModifier([] { ::close(STDIN_FILENO); });
      else
        tool.setStandardInputFile(input);
      tool.start(qEnvironmentVariable("ZV_BINARY_DIR") + QStringLiteral("/bin/zvreg"), set);
      QVERIFY(tool.waitForFinished(30000));
      QCOMPARE(tool.exitCode(), 2);
      QVERIFY(tool.readAllStandardError().contains("cannot read standard input"));
    }
    // An endless file passed to import is refused in the same way.
    const TRun run = Zvreg(home.path(), {QStringLiteral("import"), QStringLiteral("/dev/zero")});
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Errors.contains("cannot read /dev/zero"), run.Errors.constData());
    // After all four failures the value is still the old one.
    QCOMPARE(Zvreg(home.path(), {QStringLiteral("get"), QStringLiteral("HKCU\\K"), QStringLiteral("v")}).Output,
             QByteArray("old\n"));
  }

  // Every type and every byte comes back from an export through an import,
  // into the same database and into a fresh one; a hand-written file with
  // continued hex lines, the default value and deletions is taken as the
  // registry editor takes it, and a broken one changes nothing.
  void ExportImportRoundTrip() {
    QTemporaryDir home, other, work;
    const QString key = QStringLiteral("HKCU\\Software\\Prova");
    const auto set = [&](const QString &AKey, const QString &AName, const QString &AType, const QByteArray &AInput) {
      return Zvreg(home.path(), {QStringLiteral("set"), AKey, AName, AType, QStringLiteral("-")}, AInput).Status;
    };
    QByteArray bytes(70000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
      bytes[i] = char(i * 7);
    QCOMPARE(set(key, QStringLiteral("bin"), QStringLiteral("REG_BINARY"), bytes.toHex() + "\n"), 0);
    // A name with quotes, a backslash, a semicolon and brackets, and data ending in CRLF, test the
    // quoting of the exported file.
    QCOMPARE(set(key, QStringLiteral("text \"quoted\" \\ ; [x]"), QStringLiteral("REG_SZ"), "a\tb\r\n\r\n"), 0);
    // A value whose data is "-" must not come back from the file as a deletion.
    QCOMPARE(set(key, QStringLiteral("dash"), QStringLiteral("REG_SZ"), "-\n"), 0);
    QCOMPARE(set(key, QStringLiteral("odd\nname"), QStringLiteral("REG_EXPAND_SZ"), "%TEMP%\\x\n"), 0);
    QCOMPARE(set(key, QStringLiteral("lines"), QStringLiteral("REG_MULTI_SZ"), "a\n\nc\n"), 0);
    QCOMPARE(set(key, QStringLiteral("n"), QStringLiteral("REG_DWORD"), "-1\n"), 0);
    // -1 as a DWORD and the largest unsigned 64-bit number test the number types at their limits.
    QCOMPARE(set(key, QStringLiteral("q"), QStringLiteral("REG_QWORD"), "18446744073709551615\n"), 0);
    // A subkey and a value name outside ASCII, both holding U+212A, with an empty REG_NONE value.
    QCOMPARE(set(key + QStringLiteral("\\K\u00E9y \u212A"), QStringLiteral("\u212Aelvin"), QStringLiteral("REG_NONE"), "\n"), 0);
    // Data no "set" makes: a text without its zero, a short number, a
    // type of its own, the unnamed value.
    const QString hand = work.filePath(QStringLiteral("hand.reg"));
    {
      QFile file(hand);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // A comment ends at its line, even with a backslash last.
      file.write("Windows Registry Editor Version 5.00\r\n\r\n; made by hand in C:\\\r\n"
                 "[HKEY_CURRENT_USER\\Software\\Prova\\Raw]\r\n"
                 "@=\"default\"\r\n"
                 "\"sz\"=hex(1):41,00,42\r\n"
                 "\"short\"=hex(4):01,02,\\\r\n  03\r\n"
                 "\"own\"=hex(1234):ff\r\n"
                 "\"gone\"=\"x\"\r\n"
                 "\"gone\"=-\r\n"
                 "[-HKEY_CURRENT_USER\\Software\\Missing]\r\n");
    }
    // In the hand file, "sz" lacks its closing zero, "short" is three bytes split over a
    // continuation line, "own" has type hex(1234), "gone" is set and then removed, and the deleted
    // key never existed. The import must take all of this with no errors printed.
    TRun run = Zvreg(home.path(), {QStringLiteral("import"), hand});
    QCOMPARE(run.Status, 0);
    QVERIFY2(run.Errors.isEmpty(), run.Errors.constData());
    const QStringList before = Dump(home);
    // The 12 values are the 8 from the sets plus @, sz, short and own under Raw. gone is absent.
    QCOMPARE(before.size(), 12);
    QVERIFY(before.contains(QStringLiteral("HKEY_CURRENT_USER\\Software\\Prova\\Raw|sz|1|410042")));
    QVERIFY(before.contains(QStringLiteral("HKEY_CURRENT_USER\\Software\\Prova\\Raw|short|4|010203")));
    // hex(1234) gives the type in hex, and it is stored as 4660.
    QVERIFY(before.contains(QStringLiteral("HKEY_CURRENT_USER\\Software\\Prova\\Raw|own|4660|FF")));

    const QString exported = work.filePath(QStringLiteral("out.reg"));
    QCOMPARE(Zvreg(home.path(), {QStringLiteral("export"), QStringLiteral("HKCU\\Software"), exported}).Status, 0);
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The export is UTF-16LE with a BOM and starts with the "Windows Registry Editor" header.
    QVERIFY(file.readAll().startsWith(QByteArray("\xFF\xFEW\0i\0n\0", 8)));
    // Standard output carries the same bytes.
    run = Zvreg(home.path(), {QStringLiteral("export"), QStringLiteral("HKCU\\Software")});
    QCOMPARE(run.Status, 0);
    file.seek(0);
    QCOMPARE(run.Output, file.readAll());

    // Deleting HKCU\Software removes every value made above, so the dump is empty before the
    // reimport.
    QCOMPARE(Zvreg(home.path(), {QStringLiteral("delete"), QStringLiteral("HKCU\\Software")}).Status, 0);
    QVERIFY(Dump(home).isEmpty());
    QCOMPARE(Zvreg(home.path(), {QStringLiteral("import"), exported}).Status, 0);
    QCOMPARE(Dump(home), before);
    // Importing the same file into a database that did not exist yet gives the same dump.
    QCOMPARE(Zvreg(other.path(), {QStringLiteral("import"), exported}).Status, 0);
    QCOMPARE(Dump(other), before);

    // A broken line anywhere: exit 2 and nothing imported.
    {
      QFile broken(hand);
      QVERIFY(broken.open(QIODevice::WriteOnly));
      broken.write("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\New]\r\n\"a\"=\"1\"\r\n\"b\"=hex:zz\r\n");
    }
    QTemporaryDir fresh;
    run = Zvreg(fresh.path(), {QStringLiteral("import"), hand});
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Errors.contains("line 4"), run.Errors.constData());
    QVERIFY(Dump(fresh).isEmpty());
    // So is a text whose last character is cut off.
    {
      QFile broken(hand);
      QVERIFY(broken.open(QIODevice::WriteOnly));
      // The file ends with the first byte of a two-byte UTF-8 character.
      broken.write("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\New]\r\n\"a\"=\"1\"\r\n\xC3");
    }
    run = Zvreg(fresh.path(), {QStringLiteral("import"), hand});
    QCOMPARE(run.Status, 2);
    QVERIFY(Dump(fresh).isEmpty());
  }

  // Files the import refuses whole: nothing lands, exit 2.
  void RefusedImports_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("error");
    // head alone is a valid file, so each row's refusal comes from the bytes the row adds after
    // it.
    const QByteArray head("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"1\"\r\n");
    QString deep = QStringLiteral("HKEY_CURRENT_USER");
    // 513 levels under the root key, one more than the 512 the error message names.
    for (int level = 0; level < 513; ++level)
      deep += QStringLiteral("\\k");
    const auto utf16 = [](const QString &AText) {
      // Raw UTF-16 units in host byte order after an FF FE mark.
      return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(AText.utf16()), AText.size() * 2);
    };
    // One stray byte leaves half a UTF-16 unit at the end.
    QTest::newRow("odd-length UTF-16") << utf16(QString::fromLatin1(head)) + QByteArray("x", 1) << QByteArray("half");
    QTest::newRow("key 513 levels deep") << head + "[" + deep.toLatin1() + "]\r\n" << QByteArray("512 levels");
    QTest::newRow("key name of 256 characters")
        << head + "[HKEY_CURRENT_USER\\" + QByteArray(256, 'n') + "]\r\n" << QByteArray("255 characters");
  }
  void RefusedImports() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, error);
    QTemporaryDir home, work;
    const QString file = work.filePath(QStringLiteral("in.reg"));
    QFile out(file);
    // The byte count is checked, so a short write cannot pass as a refused import.
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    out.close();
    const TRun run = Zvreg(home.path(), {QStringLiteral("import"), file});
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Errors.contains(error), run.Errors.constData());
    QVERIFY(Dump(home).isEmpty());
  }

  // The user's registry is readable by the user alone, also one an older
  // version made readable by all.
  void DatabaseIsPrivate_data() {
    QTest::addColumn<bool>("older");
    QTest::newRow("new") << false;
    QTest::newRow("made readable by all") << true;
  }
  void DatabaseIsPrivate() {
    QFETCH(bool, older);
    QTemporaryDir home;
    const auto set = [&] {
      return Zvreg(home.path(), {QStringLiteral("set"), QStringLiteral("HKCU\\A"), QStringLiteral("v"),
                                 QStringLiteral("REG_SZ"), QStringLiteral("secret")})
          .Status;
    };
    QCOMPARE(set(), 0);
    if (older)
      for (const char *suffix : {"", "-wal", "-shm"})
        ::chmod(QFile::encodeName(DatabaseOf(home) + QLatin1String(suffix)).constData(), 0644);
    // The second set must take group and other access away again.
    QCOMPARE(set(), 0);
    // Every file that exists must have no access bits for group or others. Only the -wal and -shm
    // files may be missing.
    for (const char *suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      if (::stat(QFile::encodeName(DatabaseOf(home) + QLatin1String(suffix)).constData(), &st) == 0)
        QVERIFY2((st.st_mode & 077) == 0, suffix);
      else
        QVERIFY(*suffix); // the database itself is there
    }
  }

  // An import that fails while it writes (here a full disk, on its second
  // key) takes back what it had already changed.
  void FailedImportChangesNothing() {
    ZV_SKIP_UNLESS_ROOT("mounting a small disk needs root");
    QTemporaryDir home, work;
    // A 512 KiB disk is mounted over the data home, so the 1 MiB value under B cannot fit.
    const TSmallDisk disk(home.path(), 512 * 1024);
    if (!disk.Mounted())
      QSKIP("this machine does not let the test mount a tmpfs");
    QCOMPARE(Zvreg(home.path(), {QStringLiteral("set"), QStringLiteral("HKCU\\A"), QStringLiteral("v"),
                                 QStringLiteral("REG_SZ"), QStringLiteral("old")})
                 .Status,
             0);
    const QStringList before = Dump(home);
    const QString big = work.filePath(QStringLiteral("big.reg"));
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"new\"\r\n"
               "[HKEY_CURRENT_USER\\B]\r\n\"b\"=hex:" +
               QByteArray(1 << 20, 'x').toHex(',') + "\r\n");
    file.close();
    const TRun run = Zvreg(home.path(), {QStringLiteral("import"), big});
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Errors.contains("full"), run.Errors.constData());
    // The database holds exactly what it held before the import, with A's old value included.
    QCOMPARE(Dump(home), before);
  }
};

ZV_TEST(TestZvreg)
#include "tst_Zvreg.moc"
