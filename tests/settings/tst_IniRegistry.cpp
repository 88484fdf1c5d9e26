// Registry trees into settings files and back: the value texts, the section
// named by the key path, byte arrays of every size, and export as strings.
#include "settings/_ZvxIniFile.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/settings/ZvIniTestFiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString Ini = QStringLiteral("C:\\reg.ini");
} // namespace

// Each test starts from a fresh ZvTestMachine, builds registry or file content, then drives
// TZvxIniFile's import or export and checks the other side. Registry contents are written inside
// an inner scope so the TRegistry is gone before the ini object reads the same tree.
class TestIniRegistry : public QObject {
  Q_OBJECT
private slots:
  // Import places each key's values in a section named by the full key path. Subkeys get their own
  // sections, and a subkey with no values gets none.
  void ImportWritesEveryValueAsText() {
    ZvTestMachine machine;
    {
      TRegistry registry;
      QVERIFY(registry.OpenKey(QStringLiteral("Software\\Prova"), true));
      registry.WriteString(QStringLiteral("Testo"), QStringLiteral("uno due"));
      registry.WriteExpandString(QStringLiteral("Percorso"), QStringLiteral("%TEMP%\\x"));
      registry.WriteBinaryData(QStringLiteral("Byte"), QByteArray("\0\x10\xFF\x05\xAB", 5));
      registry.WriteBinaryData(QStringLiteral("Vuoto"), QByteArray());
      registry.WriteValue(RegNumberValue(QStringLiteral("Numero"), REG_DWORD, 4294967295u));
      registry.WriteValue(RegNumberValue(QStringLiteral("Grande"), REG_QWORD, 5));
      registry.WriteValue(RegMultiTextValue(QStringLiteral("Righe"), {QStringLiteral("a")}));
      // A value with an empty name is written, but the expected section below has no line for it.
      registry.WriteString(QString(), QStringLiteral("skipped: no name"));
      QVERIFY(registry.OpenKey(QStringLiteral("Software\\Prova\\Sub"), true));
      registry.WriteInteger(QStringLiteral("n"), 12);
      QVERIFY(registry.OpenKey(QStringLiteral("Software\\Prova\\Sub\\Deep"), true));
    }
    TZvxIniFile ini(Ini);
    // A missing key and a key under another root must both leave the file uncreated, not an empty
    // file.
    ini.ImportaDaRegistro(HKEY_CURRENT_USER, QStringLiteral("Software\\Missing"));
    QVERIFY(!QFile::exists(machine.Host(Ini)));
    ini.ImportaDaRegistro(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Prova")); // another root
    QVERIFY(!QFile::exists(machine.Host(Ini)));
    ini.ImportaDaRegistro(HKEY_CURRENT_USER, QStringLiteral("Software\\Prova"));
    // The byte value 00 10 FF 05 AB becomes " 0", "10", "FF", " 5", "AB", giving " 010FF 5AB" once
    // joined. The DWORD 4294967295 reads back as -1, so it is taken as signed 32-bit. The QWORD
    // and multi-string values come in as empty text.
    QCOMPARE(SectionLines(ini, QStringLiteral("Software\\Prova")),
             QStringList({"Testo=uno due", "Percorso=%TEMP%\\x", "Byte=010FF 5AB", "Vuoto=", "Numero=-1", "Grande=",
                          "Righe="}));
    // The file holds the padding space; loading trims it.
    QVERIFY(ReadTestFile(machine.Host(Ini)).contains("\r\nByte= 010FF 5AB\r\n"));
    // The Sub section holds only its own value, not the parent's.
    QCOMPARE(SectionLines(ini, QStringLiteral("Software\\Prova\\Sub")), QStringList({"n=12"}));
    QVERIFY(!ini.EsisteSezione(QStringLiteral("Software\\Prova\\Sub\\Deep")));

    // Export is not the reverse of import: the whole path lands below the
    // new key, every value as a string.
    ini.EsportaSuRegistro(HKEY_CURRENT_USER, QStringLiteral("Backup"));
    // After export, Sub is a subkey of the exported path, and every value is read back as a
    // string.
    TRegistry registry;
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("Backup\\Software\\Prova")));
    QCOMPARE(registry.GetKeyNames(), QStringList({"Sub"}));
    QCOMPARE(registry.GetValueNames(), QStringList({"Testo", "Percorso", "Byte", "Vuoto", "Numero", "Grande", "Righe"}));
    QCOMPARE(registry.ReadString(QStringLiteral("Numero")), QStringLiteral("-1"));
    QCOMPARE(registry.ReadString(QStringLiteral("Byte")), QStringLiteral("010FF 5AB"));
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("Backup\\Software\\Prova\\Sub")));
    // Even an integer from the file comes back as REG_SZ, which is why export cannot restore the
    // original types.
    QCOMPARE(registry.ReadValue(QStringLiteral("n"))->Type, quint32(REG_SZ));
  }

  // An import rewrites the file once, however many values it brings, and
  // keeps what the file held (a comment among it) as single writes do.
  void ImportRewritesOnce() {
    ZvTestMachine machine;
    {
      TRegistry registry;
      QVERIFY(registry.OpenKey(QStringLiteral("Molti"), true));
      for (int i = 0; i < 300; ++i)
        registry.WriteInteger(QStringLiteral("v%1").arg(i), i);
      QVERIFY(registry.OpenKey(QStringLiteral("Molti\\Sub"), true));
      registry.WriteString(QStringLiteral("v0"), QStringLiteral("sub"));
    }
    const QString host = machine.Host(Ini);
    // The file already has a comment and an old v7 value. Import must replace v7 in place and keep
    // the comment line ahead of the section.
    WriteTestFile(host, "; kept\r\n[Molti]\r\nv7=old\r\n");
    // The directory is watched rather than the file, because a rename onto reg.ini replaces the
    // inode and a file watch would lose it. Non-blocking mode lets the read loop end once the
    // queued events run out.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(QFileInfo(host).path()).constData(),
                                IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE) >= 0);
    TZvxIniFile ini(Ini);
    ini.ImportaDaRegistro(HKEY_CURRENT_USER, QStringLiteral("Molti"));
    // Only IN_MOVED_TO events for reg.ini are counted, so one rename means the whole import
    // reached disk in one write, not 300.
    int changes = 0; // renames onto the file
    alignas(struct inotify_event) char buffer[65536];
    // read returns every queued event at once. Its result is -1 when none remain, which ends the
    // loop.
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
      for (char *at = buffer; at < buffer + n;) {
        const auto *event = reinterpret_cast<const struct inotify_event *>(at);
        if (event->len && QByteArray(event->name) == "reg.ini" && (event->mask & IN_MOVED_TO))
          ++changes;
        // Each record is a fixed header followed by len name bytes, so the next event starts right
        // after the name.
        at += sizeof(struct inotify_event) + event->len;
      }
    ::close(watch);
    QCOMPARE(changes, 1);
    const QByteArray bytes = ReadTestFile(host);
    // v7 keeps its old position but takes the registry's value. Values new to the file follow it
    // in the registry's order, starting with v0.
    QVERIFY(bytes.startsWith("; kept\r\n[Molti]\r\nv7=7\r\nv0=0\r\n"));
    QCOMPARE(ini.LeggiInteger(QStringLiteral("Molti"), QStringLiteral("v299"), -1), 299);
    QCOMPARE(ini.LeggiValore(QStringLiteral("Molti\\Sub"), QStringLiteral("v0"), QString()), QStringLiteral("sub"));
  }

  // Another process changes a key and its subkey together, over and over:
  // each import sees both from the same change.
  void ImportReadsOneState() {
    ZvTestMachine machine;
    // The pipe tells the parent that the first commit is done, so Tree exists before any import
    // runs.
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(ready[0]);
      // The child writes the same counter to Tree and Tree\Sub inside one
      // BeginChanges/CommitChanges pair, forever, until the parent kills it.
      for (int i = 0;; ++i) {
        TRegistry registry;
        registry.BeginChanges();
        registry.OpenKey(QStringLiteral("Tree"), true);
        registry.WriteInteger(QStringLiteral("v"), i);
        registry.OpenKey(QStringLiteral("Tree\\Sub"), true);
        registry.WriteInteger(QStringLiteral("v"), i);
        registry.CommitChanges();
        if (i == 0 && ::write(ready[1], "1", 1) != 1)
          ::_exit(1);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), 1);
    // Each round imports into a new file name so no earlier round's content can mask a mixed read.
    int mixed = 0;
    for (int round = 0; round < 300; ++round) {
      const QString ini = QStringLiteral("C:\\r%1.ini").arg(round);
      TZvxIniFile(ini).ImportaDaRegistro(HKEY_CURRENT_USER, QStringLiteral("Tree"));
      TZvxIniFile file(ini);
      // The defaults "a" and "b" differ, so a value missing from either section also counts as
      // mixed.
      if (file.LeggiValore(QStringLiteral("Tree"), QStringLiteral("v"), QStringLiteral("a")) !=
          file.LeggiValore(QStringLiteral("Tree\\Sub"), QStringLiteral("v"), QStringLiteral("b")))
        ++mixed;
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    // Any round where the key and subkey disagree means the import saw two different commits.
    QCOMPARE(mixed, 0);
  }

  // Names the ini file tells apart stay apart in the registry, and names it
  // takes as one stay one.
  void ExportKeepsNamesApartAsTheFileDoes() {
    ZvTestMachine machine;
    // The file starts with a UTF-8 byte-order mark. It has two sections whose names differ, and
    // three value names of which the last two differ only in case.
    WriteTestFile(machine.Host(Ini), "\xEF\xBB\xBF[Stra\xC3\x9F" "e]\r\nMa\xC3\x9F" "e=1\r\nMasse=2\r\nMASSE=3\r\n"
                                  "[STRASSE]\r\nk=4\r\n");
    TZvxIniFile ini(Ini);
    ini.EsportaSuRegistro(HKEY_CURRENT_USER, QStringLiteral("X"));
    TRegistry registry;
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("X")));
    // The two sections stay two keys.
    QCOMPARE(registry.GetKeyNames().size(), 2);
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("X\\Straße")));
    // The names differing only in case collapse to the first, Masse. The test expects its value
    // "2" back, not the later "3", even when read with a lowercase name.
    QCOMPARE(registry.GetValueNames(), QStringList({"Maße", "Masse"}));
    QCOMPARE(registry.ReadString(QStringLiteral("masse")), QStringLiteral("2"));
  }

  // Byte arrays of 64 KiB and more come in whole.
  void LargeByteArrays_data() {
    // The sizes sit around the 64 KiB boundary and at its double, so a length kept in 16 bits
    // would show up.
    QTest::addColumn<int>("size");
    QTest::newRow("65535") << 65535;
    QTest::newRow("65536") << 65536;
    QTest::newRow("70000") << 70000;
    QTest::newRow("131072") << 131072;
  }
  void LargeByteArrays() {
    QFETCH(int, size);
    ZvTestMachine machine;
    // Each byte is the low 8 bits of i*7, so the sampled positions in the middle and at the end
    // differ from the start.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
      data[i] = char(i * 7);
    data[0] = '\xAB'; // a first byte below 16 would start with a space, which loading trims
    {
      TRegistry registry;
      QVERIFY(registry.OpenKey(QStringLiteral("Big"), true));
      registry.WriteBinaryData(QStringLiteral("b"), data);
    }
    TZvxIniFile ini(Ini);
    ini.ImportaDaRegistro(HKEY_CURRENT_USER, QStringLiteral("Big"));
    const QStringList lines = SectionLines(ini, QStringLiteral("Big"));
    QCOMPARE(lines.size(), 1);
    // mid(2) drops the "b=" prefix, leaving two characters per byte.
    const QString text = lines[0].mid(2);
    QCOMPARE(text.size(), 2 * size);
    // Each sampled byte is formatted as two upper-case hex digits, with a leading space below 16,
    // matching the import's own padding.
    for (int i : {0, 1, 2, size / 2, size - 1})
      QCOMPARE(text.mid(2 * i, 2), QStringLiteral("%1").arg(uchar(data[i]), 2, 16, QLatin1Char(' ')).toUpper());
  }

  // The command-line tool sees what the store exported, and the store
  // imports what the tool set, on the user's default database.
  void ToolSharesTheDatabase() {
    ZvTestMachine machine;
    QTemporaryDir data;
    // The store's database is put at Zarvex/registry.sqlite3 under a temporary directory. The tool
    // gets that directory as XDG_DATA_HOME, so both are expected to reach the same file.
    machine.Settings().RegistryFile = data.filePath(QStringLiteral("Zarvex/registry.sqlite3"));
    machine.Apply();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    // The lambda returns the tool's exit code, or -1 if it did not exit normally. Output is
    // captured only when a buffer is given.
    const auto zvreg = [&](const QStringList &AArgs, QByteArray *AOutput = nullptr) {
      QProcess tool;
      tool.setProcessEnvironment(environment);
      tool.start(qEnvironmentVariable("ZV_BINARY_DIR") + QStringLiteral("/bin/zvreg"), AArgs);
      tool.waitForFinished(30000);
      if (AOutput)
        *AOutput = tool.readAllStandardOutput();
      return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    };
    // "Action = 2 " has spaces around the value, and the export writes it trimmed, as "2".
    WriteTestFile(machine.Host(Ini), "[Diag\\ASCCOMDBG]\r\nActivate=1\r\nAction = 2 \r\n");
    TZvxIniFile ini(Ini);
    ini.EsportaSuRegistro(HKEY_CURRENT_USER, QStringLiteral("SOFTWARE\\ZARVEX\\Common"));
    QByteArray output;
    // The tool is asked with different letter case and root spelling than the export used, so key
    // names and root aliases must match case-insensitively.
    QCOMPARE(zvreg({QStringLiteral("list"), QStringLiteral("HKCU\\Software\\Zarvex\\Common\\Diag")}, &output), 0);
    QCOMPARE(output, QByteArray("HKCU\\Software\\Zarvex\\Common\\Diag\\ASCCOMDBG\n"));
    QCOMPARE(zvreg({QStringLiteral("list"), QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\ZARVEX\\Common\\Diag\\ASCCOMDBG")},
                   &output),
             0);
    QCOMPARE(output, QByteArray("Activate\tREG_SZ\t1\nAction\tREG_SZ\t2\n"));
    // The bytes AB 05 10 come back into the file as "AB 510", using the same space padding as the
    // store's own import.
    QCOMPARE(zvreg({QStringLiteral("set"), QStringLiteral("HKCU\\New"), QStringLiteral("Bytes"), QStringLiteral("REG_BINARY"),
                    QStringLiteral("AB0510")}),
             0);
    QCOMPARE(zvreg({QStringLiteral("set"), QStringLiteral("HKCU\\New"), QStringLiteral("Num"), QStringLiteral("REG_DWORD"),
                    QStringLiteral("4294967295")}),
             0);
    ini.ImportaDaRegistro(HKEY_CURRENT_USER, QStringLiteral("New"));
    QCOMPARE(SectionLines(ini, QStringLiteral("New")), QStringList({"Bytes=AB 510", "Num=-1"}));
    // get prints the DWORD unsigned while the file holds -1. The value name "num" matches "Num".
    QCOMPARE(zvreg({QStringLiteral("get"), QStringLiteral("HKCU\\New"), QStringLiteral("num")}, &output), 0);
    QCOMPARE(output, QByteArray("4294967295\n"));
    // The expected exit codes are 1 for a missing value or key, and 2 for a bad number or a path
    // without a root.
    QCOMPARE(zvreg({QStringLiteral("get"), QStringLiteral("HKCU\\New"), QStringLiteral("missing")}), 1);
    QCOMPARE(zvreg({QStringLiteral("delete"), QStringLiteral("HKCU\\New")}), 0);
    QCOMPARE(zvreg({QStringLiteral("list"), QStringLiteral("HKCU\\New")}), 1);
    QCOMPARE(zvreg({QStringLiteral("set"), QStringLiteral("HKCU\\New"), QStringLiteral("n"), QStringLiteral("REG_DWORD"),
                    QStringLiteral("x")}),
             2);
    QCOMPARE(zvreg({QStringLiteral("list"), QStringLiteral("Software")}), 2);
  }

  void ExportSkipsKeysThatCannotBeOpened() {
    ZvTestMachine machine;
    // "lone" has no '=' and must not become a value. The section name contains a doubled
    // backslash.
    WriteTestFile(machine.Host(Ini), "[A]\r\nk=1\r\nlone\r\n[B\\\\C]\r\nk=2\r\n");
    TZvxIniFile ini(Ini);
    // An empty target key exports the sections straight under the root.
    ini.EsportaSuRegistro(HKEY_CURRENT_USER, QString());
    TRegistry registry;
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("A")));
    QCOMPARE(registry.GetValueNames(), QStringList({"k"}));
    QCOMPARE(registry.ReadString(QStringLiteral("k")), QStringLiteral("1"));
    // The doubled separator in the section name still reaches the key B\C.
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("B\\C")));
    QCOMPARE(registry.ReadString(QStringLiteral("k")), QStringLiteral("2"));
    // An unknown root opens nothing: no section lands anywhere.
    ini.EsportaSuRegistro(HKEY(0x80000099u), QStringLiteral("X"));
    QVERIFY(!registry.KeyExists(QStringLiteral("X")));
  }
};

ZV_TEST(TestIniRegistry)
#include "tst_IniRegistry.moc"
