// The whole-file operations of the settings store: the model's load and
// rewrite rules, section operations, merging and copying files, bad input,
// and a real peer reading what the store wrote.
#include "platform/machine/ZvError.h"
#include "settings/_ZvxIniFile.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvTestTools.h"
#include "tests/settings/ZvIniTestFiles.h"

#include <QFileInfo>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The name the store is given, in Windows form; machine.Host maps it to the host file that the
// tests read and write directly.
const QString Ini = QStringLiteral("C:\\a.ini");

// What AWork writes to standard error.
template <typename TWork> QByteArray StandardErrorOf(TWork AWork) {
  // If the capture file cannot be opened, the result is a marker text that no expected output
  // matches.
  QTemporaryFile capture;
  if (!capture.open())
    return "<no capture>";
  // Flushing before the swap keeps earlier buffered output out of the capture; flushing after
  // AWork keeps its own buffered output in it.
  std::fflush(stderr);
  // The duplicate keeps the original standard error, so it can be put back once AWork returns.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(capture.handle(), STDERR_FILENO);
  AWork();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The redirected writes left the shared file position at the end, so rewinding is needed to read
  // them from the start.
  capture.seek(0);
  return capture.readAll();
}
} // namespace

class TestIniFile : public QObject {
  Q_OBJECT
private slots:
  void LoadRules() {
    ZvTestMachine machine;
    // Expected: "[ A ]" is found as "a" (blanks trimmed, case ignored), the comment is dropped, "
    // k  =  v w  " becomes "k=v w" with its inner blank kept, "plain line" stays as a line without
    // '=', "x=1=2" splits at the first '=', and the later "[a]" adds nothing to what the first
    // gives. "top=1" belongs to no section.
    WriteTestFile(machine.Host(Ini), "top=1\r\n[ A ]\r\n ; note\r\n  k  =  v w  \r\n\r\nplain line \r\n"
                                  "x=1=2\r\n[a]\r\nk=second\r\n[]\r\n[Empty]\r\n");
    TZvxIniFile ini(Ini);
    QCOMPARE(SectionLines(ini, QStringLiteral("a")), QStringList({"k=v w", "plain line", "x=1=2"}));
    // With the flag, each line gives its name: "k", an empty name for "plain line", and "x" for
    // "x=1=2".
    QCOMPARE(SectionLines(ini, QStringLiteral("A"), true), QStringList({"k", "", "x"}));
    QCOMPARE(SectionLines(ini, QStringLiteral("missing")), QStringList());
    QVERIFY(ini.EsisteSezione(QStringLiteral("a")));
    QVERIFY(!ini.EsisteSezione(QStringLiteral("Empty"))); // a header alone counts as absent
    QVERIFY(!ini.EsisteSezione(QStringLiteral("missing")));
  }

  void RewriteFormatAndEncodings_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // Deleting "D" from "t" matches [T] and d regardless of case. The comment and the blank input
    // lines go, "k = ..." loses its blanks, line ends become CR LF, each section ends with a blank
    // line, and the byte past ASCII is passed through unchanged.
    QTest::newRow("ansi") << QByteArray("; c\n[S]\nk = caff\xE8\n\n[T]\nd=1\nx=2\n")
                          << QByteArray("[S]\r\nk=caff\xE8\r\n\r\n[T]\r\nx=2\r\n\r\n");
    // Bare CR line ends are read as line ends; the byte order mark is kept at the front. [T] stays
    // as a header alone once d is gone.
    QTest::newRow("utf8 bom") << QByteArray("\xEF\xBB\xBF[S]\rk=\xC3\xA8\r[T]\rd=1\r")
                              << QByteArray("\xEF\xBB\xBF[S]\r\nk=\xC3\xA8\r\n\r\n[T]\r\n\r\n");
    // The explicit length of 16 keeps the NUL bytes in the data. The rewrite keeps the byte order
    // and its mark, and writes CR LF in that encoding.
    QTest::newRow("utf16le") << QByteArray("\xFF\xFE[\0T\0]\0\n\0d\0=\0\x01\x01", 16)
                             << QByteArray("\xFF\xFE[\0T\0]\0\r\0\n\0\r\0\n\0", 16);
    QTest::newRow("utf16be") << QByteArray("\xFE\xFF\0[\0T\0]\0\n\0d\0=\0x", 16)
                             << QByteArray("\xFE\xFF\0[\0T\0]\0\r\0\n\0\r\0\n", 16);
    // A null array marks the missing-file row; after the deletion the file exists and is empty.
    QTest::newRow("missing file") << QByteArray() << QByteArray();
  }
  void RewriteFormatAndEncodings() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    ZvTestMachine machine;
    // The check is isNull, not isEmpty, so only the missing-file row skips writing a file.
    if (!before.isNull())
      WriteTestFile(machine.Host(Ini), before);
    TZvxIniFile ini(Ini);
    // A missing key still rewrites the file (a missing file is made empty).
    ini.EliminaChiave(QStringLiteral("t"), QStringLiteral("D"));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), after);
  }

  void SectionOperations() {
    ZvTestMachine machine;
    // Renaming Old onto the existing New merges them. New keeps its spelling and order, Old's b=2
    // replaces New's b=x in place, Old's a=1 is added at the end, and the line without '=' and the
    // leading comment are not kept.
    WriteTestFile(machine.Host(Ini), "; kept nowhere\r\n[Old]\r\na=1\r\nb = 2\r\nno equals\r\n\r\n"
                                  "[New]\r\nb=x\r\nc=3\r\n[Z]\r\nz=9\r\n");
    TZvxIniFile ini(Ini);
    ini.RinominaSezione(QStringLiteral("old"), QStringLiteral("NEW"));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), QByteArray("[New]\r\nb=2\r\nc=3\r\na=1\r\n\r\n[Z]\r\nz=9\r\n\r\n"));
    // Renaming to an absent name only changes the header; the section keeps its place.
    ini.RinominaSezione(QStringLiteral("Z"), QStringLiteral("Y"));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), QByteArray("[New]\r\nb=2\r\nc=3\r\na=1\r\n\r\n[Y]\r\nz=9\r\n\r\n"));
    // "new" finds [New] regardless of case.
    ini.EliminaSezione(QStringLiteral("new"));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), QByteArray("[Y]\r\nz=9\r\n\r\n"));
  }

  // A section without entries does not exist: renaming it leaves the file
  // exactly as it was, comments included.
  void RenameOfEmptySectionDoesNothing() {
    ZvTestMachine machine;
    const QByteArray before("; note\r\n[E]\r\n\r\n[F]\r\nk=v\r\n");
    WriteTestFile(machine.Host(Ini), before);
    TZvxIniFile ini(Ini);
    ini.RinominaSezione(QStringLiteral("E"), QStringLiteral("G"));
    ini.RinominaSezione(QStringLiteral("missing"), QStringLiteral("G"));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), before);
  }

  // Each imported line takes the value its section gives for its name: the
  // first of equal names.
  void ImportMerges() {
    ZvTestMachine machine;
    WriteTestFile(machine.Host(Ini), "[A]\r\nkeep=1\r\nk=old\r\n[B]\r\nb=1\r\n");
    WriteTestFile(machine.Host(QStringLiteral("C:\\b.ini")),
               "[a]\r\nK=new\r\nk=ignored\r\nlone line\r\n[C]\r\nc=3\r\n");
    TZvxIniFile ini(Ini);
    // A missing source gives false and the target is not even rewritten: it keeps its bytes, with
    // no blank lines added.
    QVERIFY(!ini.ImportaFileIni(QStringLiteral("C:\\missing.ini")));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), QByteArray("[A]\r\nkeep=1\r\nk=old\r\n[B]\r\nb=1\r\n"));
    QVERIFY(ini.ImportaFileIni(QStringLiteral("C:\\b.ini")));
    // [a] from b.ini merges into [A]: the value "new" of "K" replaces k=old under the target's
    // spelling "k", "lone line" is not imported, and [C] is appended as a new section.
    QCOMPARE(ReadTestFile(machine.Host(Ini)),
             QByteArray("[A]\r\nkeep=1\r\nk=new\r\n\r\n[B]\r\nb=1\r\n\r\n[C]\r\nc=3\r\n\r\n"));
  }

  void ExportCopies() {
    ZvTestMachine machine;
    TZvxIniFile ini(Ini);
    QVERIFY(!ini.EsportaFileIni(QStringLiteral("C:\\copy.ini"))); // no own file yet
    QVERIFY(!QFile::exists(machine.Host(QStringLiteral("C:\\copy.ini"))));
    const QByteArray own("[S]\nk=v\n");
    WriteTestFile(machine.Host(Ini), own);
    WriteTestFile(machine.Host(QStringLiteral("C:\\other.ini")), "other");
    // An existing target is refused and keeps its bytes.
    QVERIFY(!ini.EsportaFileIni(QStringLiteral("C:\\other.ini")));
    QCOMPARE(ReadTestFile(machine.Host(QStringLiteral("C:\\other.ini"))), QByteArray("other"));
    QVERIFY(!ini.EsportaFileIni(Ini));
    QVERIFY(!ini.EsportaFileIni(QStringLiteral("C:\\A.INI"))); // the same file under another spelling
    // A target in a missing folder is refused.
    QVERIFY(!ini.EsportaFileIni(QStringLiteral("C:\\no\\such\\copy.ini")));
    // The copy holds the own file's bytes unchanged, the own file is not rewritten, and the copy
    // gets the same modification time, to the second.
    QVERIFY(ini.EsportaFileIni(QStringLiteral("C:\\copy.ini")));
    QCOMPARE(ReadTestFile(machine.Host(QStringLiteral("C:\\copy.ini"))), own);
    QCOMPARE(ReadTestFile(machine.Host(Ini)), own);
    QCOMPARE(QFileInfo(machine.Host(QStringLiteral("C:\\copy.ini"))).lastModified().toSecsSinceEpoch(),
             QFileInfo(machine.Host(Ini)).lastModified().toSecsSinceEpoch());
  }

  // Hostile files never crash: reads give what they can or their
  // defaults, and a change either works or raises without touching the file.
  void BadInput_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("changes"); // whether a whole-file change may rewrite it
    // The first two rows cannot be decoded, so a whole-file change must raise; "odd utf16" has 9
    // bytes, an odd count for a two-byte encoding.
    QTest::newRow("invalid utf8") << QByteArray("\xEF\xBB\xBF[S]\r\nk=\xFF\xC3\r\n") << false;
    QTest::newRow("odd utf16") << QByteArray("\xFF\xFE[\0S\0]\0\n", 9) << false;
    // The explicit length keeps the NUL byte in the data.
    QTest::newRow("nul") << QByteArray("[S]\r\nk=a\0b\r\n", 12) << true;
    // One value of 1 << 20 = 1048576 bytes on a single line.
    QTest::newRow("1 MB line") << QByteArray("[S]\r\nk=") + QByteArray(1 << 20, 'v') + "\r\n" << true;
    QTest::newRow("brackets") << QByteArray("[a]b\\c]\r\nk=v\r\n[x\r\n") << true;
    QByteArray many;
    // 100000 sections of one key each, in LF form.
    for (int i = 0; i < 100000; ++i)
      many += "[S" + QByteArray::number(i) + "]\nk=" + QByteArray::number(i) + "\n";
    QTest::newRow("100000 sections") << many << true;
  }
  void BadInput() {
    QFETCH(QByteArray, file);
    QFETCH(bool, changes);
    ZvTestMachine machine;
    WriteTestFile(machine.Host(Ini), file);
    TZvxIniFile ini(Ini);
    // These results are not checked: the reads must only return without crashing.
    ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("d"));
    QStringList list;
    ini.LeggiValoriSezione(QStringLiteral("S"), list);
    try {
      // Deleting a key that exists nowhere still rewrites the whole file. So it either succeeds
      // where changes is true, or raises an EZvError naming the host file and leaves the file byte
      // for byte.
      ini.EliminaChiave(QStringLiteral("none"), QStringLiteral("none"));
      QVERIFY(changes);
    } catch (const EZvError &E) {
      QVERIFY2(!changes, qPrintable(E.Message()));
      QVERIFY(E.Message().contains(machine.Host(Ini)));
      QCOMPARE(ReadTestFile(machine.Host(Ini)), file);
    }
    // A single-value write refuses what it cannot decode, and is dropped
    // with one line on standard error that names the file.
    const QByteArray said = StandardErrorOf([&] {
      ini.ScriviValore(QStringLiteral("S"), QStringLiteral("new"), QStringLiteral("v"));
    });
    // The value reads back as "v" only where the file could be decoded; otherwise the read gives
    // the empty default.
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("new"), QString()),
             changes ? QStringLiteral("v") : QString());
    if (changes) {
      QCOMPARE(said, QByteArray());
    } else {
      QCOMPARE(said.count('\n'), 1);
      // The line starts with the name the store was given, not the host path, then a colon, and
      // mentions decoding.
      QVERIFY2(said.startsWith(Ini.toUtf8() + ":") && said.contains("decode"), said.constData());
    }
  }

  // Names with blanks around them find the lines a read finds, on both
  // paths: a write replaces, it never adds a second section or key.
  void BlanksAroundNames() {
    ZvTestMachine machine;
    WriteTestFile(machine.Host(Ini), "[ S ]\r\n k = old\r\nother=1\r\n");
    TZvxIniFile ini(Ini);
    // " S" and "k\t" find "[ S ]" and " k = old": the line is replaced as "k=single", and the
    // header keeps its own blanks.
    ini.ScriviValore(QStringLiteral(" S"), QStringLiteral("k\t"), QStringLiteral("single"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("S "), QStringLiteral(" k"), QString()), QStringLiteral("single"));
    // "\tT " creates [T] with n=x; the second write to T/n replaces it, so the file holds one [T]
    // with n=y.
    ini.ScriviValore(QStringLiteral("\tT "), QStringLiteral(" n "), QStringLiteral("x"));
    ini.ScriviValore(QStringLiteral("T"), QStringLiteral("n"), QStringLiteral("y"));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), QByteArray("[ S ]\r\nk=single\r\nother=1\r\n[T]\r\nn=y\r\n"));
    // Blanks and case in both names are ignored: other=1 goes.
    ini.EliminaChiave(QStringLiteral(" s "), QStringLiteral(" OTHER "));
    ini.RinominaSezione(QStringLiteral(" t "), QStringLiteral(" U "));
    // S renamed onto "u\t" merges into U: k=single follows n=y, and the header stays as the first
    // rename wrote it.
    ini.RinominaSezione(QStringLiteral("S"), QStringLiteral("u\t"));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), QByteArray("[U]\r\nn=y\r\nk=single\r\n\r\n"));
    // A key of blanks only is one key on both paths: replaced, not added.
    ini.ScriviValore(QStringLiteral("B"), QStringLiteral("  "), QStringLiteral("1"));
    ini.ScriviValore(QStringLiteral("B"), QStringLiteral(" "), QStringLiteral("2"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("B"), QStringLiteral("\t"), QString()), QStringLiteral("2"));
    // A key of blanks is stored as an empty name, so the line is "=2".
    QCOMPARE(SectionLines(ini, QStringLiteral("B")), QStringList{QStringLiteral("=2")});
  }

  // A file far larger than a settings file can be (here sparse, 6 GB, with
  // an address space too small to hold it) gives defaults to single reads
  // and an error to whole-file operations; nothing runs out of memory.
  void HugeFileGivesTheDefault() {
    ZvTestMachine machine;
    const QString host = machine.Host(Ini);
    WriteTestFile(host, "[S]\r\nk=1\r\n");
    // 6 << 30 bytes is 6 GiB with no data written. The first bytes still hold k=1, so a "def"
    // result shows the content was not read.
    QVERIFY(::truncate(QFile::encodeName(host).constData(), qint64(6) << 30) == 0);
    // Forking keeps the address-space limit in the child; the parent only waits for its exit code.
    const pid_t child = ::fork();
    if (child == 0) {
      // 3 << 30 is a 3 GiB limit, half the file, so the whole file cannot be held in memory.
      const struct rlimit space = {rlim_t(3) << 30, rlim_t(3) << 30};
      if (::setrlimit(RLIMIT_AS, &space) != 0)
        ::_exit(3);
      TZvxIniFile ini(Ini);
      bool ok = ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("def")) == QStringLiteral("def");
      ok = ok && ini.LeggiInteger(QStringLiteral("S"), QStringLiteral("k"), 5) == 5;
      // EsisteSezione must raise here; returning normally sets ok to false and fails the child.
      try {
        ini.EsisteSezione(QStringLiteral("S"));
        ok = false;
      } catch (const EZvError &) {
      }
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Not exiting means the child was killed, as running out of memory would do, rather than
    // finishing.
    QVERIFY2(WIFEXITED(status), "the reader died");
    QCOMPARE(WEXITSTATUS(status), 0);
  }

  // Readers refuse a file over 64 MiB: a write that would make one is
  // refused, and a deletion that shrinks one that is too large goes through.
  void SizeLimit() {
    ZvTestMachine machine;
    const QString host = machine.Host(Ini);
    // 64 << 20 minus 1 << 19 is 67108864 - 524288 = 66584576 'f' bytes. With 9 framing bytes and
    // the 10-byte section, the file is 66584595 bytes, 524269 under 64 MiB, so a 1 MiB value
    // crosses the limit.
    const QByteArray filler = "[F]\r\nf=" + QByteArray((qsizetype(64) << 20) - (qsizetype(1) << 19), 'f') + "\r\n";
    const QByteArray section("[S]\r\nk=v\r\n");
    WriteTestFile(host, filler + section);
    TZvxIniFile ini(Ini);
    // The write is refused: the size check below finds the file unchanged, and k still reads.
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("big"), QString(1 << 20, QLatin1Char('b')));
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("def")), QStringLiteral("v"));
    QCOMPARE(QFileInfo(host).size(), filler.size() + section.size());

    // Written directly, the file is now over 64 MiB, so reads fall back to their default.
    WriteTestFile(host, filler + section + "big=" + QByteArray(1 << 20, 'b') + "\r\n");
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("def")), QStringLiteral("def"));
    // Deleting big brings the file back under the limit; the deletion goes through although the
    // file was too large to read.
    ini.EliminaChiave(QStringLiteral("S"), QStringLiteral("big"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("def")), QStringLiteral("v"));
  }

  // Names compare as the platform compares them, on both paths: the Kelvin
  // sign and K, the Angstrom sign and Å are different names.
  void NamesCompareAsThePlatform() {
    ZvTestMachine machine;
    WriteTestFile(machine.Host(Ini), "\xEF\xBB\xBF[\xE2\x84\xAA]\r\n\xE2\x84\xAB=sign\r\n");
    TZvxIniFile ini(Ini);
    // "k" is a different name from the sign section, so this write makes a new section rather than
    // joining it.
    ini.ScriviValore(QStringLiteral("k"), QStringLiteral("\u00E5"), QStringLiteral("letter"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("\u212A"), QStringLiteral("\u212B"), QString()), QStringLiteral("sign"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("K"), QStringLiteral("\u00C5"), QString()), QStringLiteral("letter"));
    // "K" with the Angstrom sign finds nothing: the key there is the letter, written above.
    QCOMPARE(ini.LeggiValore(QStringLiteral("K"), QStringLiteral("\u212B"), QStringLiteral("none")), QStringLiteral("none"));
    // The sign section has no key å, so nothing is removed there.
    ini.EliminaChiave(QStringLiteral("\u212A"), QStringLiteral("\u00E5"));
    QCOMPARE(SectionLines(ini, QStringLiteral("\u212A")), QStringList{QStringLiteral("\u212B=sign")});
    // "K" finds the section written as "k", ASCII case being ignored, and removes it. The file
    // keeps its byte order mark and gains the closing blank line.
    ini.EliminaSezione(QStringLiteral("K"));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), QByteArray("\xEF\xBB\xBF[\xE2\x84\xAA]\r\n\xE2\x84\xAB=sign\r\n\r\n"));
  }

  void SectionNamesWithBracketsAndBackslashes() {
    ZvTestMachine machine;
    TZvxIniFile ini(Ini);
    // A ']' in the name and an '=' in the value both come back; "A]B" finds the section regardless
    // of case.
    ini.ScriviValore(QStringLiteral("a]b"), QStringLiteral("k"), QStringLiteral("x=y"));
    // Backslashes in a section name are kept as ordinary characters.
    ini.ScriviValore(QStringLiteral("SOFTWARE\\ZARVEX\\COMMON"), QStringLiteral("k"), QStringLiteral("2"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("A]B"), QStringLiteral("k"), QString()), QStringLiteral("x=y"));
    QCOMPARE(SectionLines(ini, QStringLiteral("software\\zarvex\\common")), QStringList({"k=2"}));
  }

  void UnwritablePlaces() {
    ZvTestMachine machine;
    const QByteArray before("[S]\r\nk=v\r\n");
    WriteTestFile(machine.Host(Ini), before);
    QVERIFY(::chmod(QFile::encodeName(machine.Host(Ini)).constData(), 0444) == 0);
    TZvxIniFile ini(Ini);
    // The single-value write on the read-only file does not raise; the whole-file deletion does,
    // and the file keeps its bytes.
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    QVERIFY_THROWS_EXCEPTION(EZvError, ini.EliminaSezione(QStringLiteral("S")));
    QCOMPARE(ReadTestFile(machine.Host(Ini)), before);
    // WriteString on the object behind FileIni() raises EIniFileException instead of being
    // dropped.
    QVERIFY_THROWS_EXCEPTION(EIniFileException,
                             ini.FileIni()->WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("x")));

    // In a missing folder a write is dropped, reads give defaults, the section counts as absent,
    // and a whole-file change raises.
    TZvxIniFile lost(QStringLiteral("C:\\no\\folder\\a.ini"));
    lost.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(lost.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    QVERIFY(!lost.EsisteSezione(QStringLiteral("S")));
    QVERIFY_THROWS_EXCEPTION(EZvError, lost.EliminaChiave(QStringLiteral("S"), QStringLiteral("k")));
    // A pipe in place of the file neither blocks nor takes values.
    QVERIFY(::mkfifo(QFile::encodeName(machine.Host(QStringLiteral("C:\\pipe.ini"))).constData(), 0644) == 0);
    TZvxIniFile pipe(QStringLiteral("C:\\pipe.ini"));
    pipe.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(pipe.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    QVERIFY_THROWS_EXCEPTION(EZvError, pipe.EsisteSezione(QStringLiteral("S")));
    // Q: is a drive the test machine lacks: reads give the default, and a whole-file change
    // raises.
    TZvxIniFile noDrive(QStringLiteral("Q:\\a.ini"));
    QCOMPARE(noDrive.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    QVERIFY_THROWS_EXCEPTION(EZvError, noDrive.EliminaSezione(QStringLiteral("S")));
  }

  // Python's configparser reads back what both paths wrote.
  void PythonReadsTheFile() {
    ZvTestMachine machine;
    TZvxIniFile ini(Ini);
    ini.ScriviValore(QStringLiteral("Generale"), QStringLiteral("Lingua"), QStringLiteral("it"));
    ini.ScriviValore(QStringLiteral("SOFTWARE\\ZARVEX\\COMMON"), QStringLiteral("PercorsoCommon"),
                     QStringLiteral("C:\\Zarvex\\Common\\"));
    // The float is expected back as "1.25".
    ini.ScriviFloat(QStringLiteral("Generale"), QStringLiteral("Scala"), 1.25);
    ini.ScriviValore(QStringLiteral("Dati"), QStringLiteral("Formula"), QStringLiteral("a=b; c"));
    ini.ScriviValore(QStringLiteral("Dati"), QStringLiteral("Città"), QStringLiteral("Forlì"));
    // Renaming after the writes checks that both paths land, and that the name with a blank inside
    // is read back.
    ini.RinominaSezione(QStringLiteral("Dati"), QStringLiteral("Altri dati"));
    // True is written as "-1", as the expected output shows.
    ini.ScriviBool(QStringLiteral("Generale"), QStringLiteral("Attivo"), true);
    // optionxform = str keeps the keys' case, which configparser would otherwise lower.
    // strict=False and interpolation=None read the text as it is. The file, written without a byte
    // order mark, is read as cp1252, so the accented values must decode in that code page.
    const QString script = QStringLiteral(
        "import configparser, json, sys\n"
        "p = configparser.ConfigParser(strict=False, interpolation=None)\n"
        "p.optionxform = str\n"
        "p.read(sys.argv[1], encoding='cp1252')\n"
        "print(json.dumps({s: dict(p[s]) for s in p.sections()}, sort_keys=True, ensure_ascii=True))\n");
    const TToolRun python = RunPython(script, {machine.Host(Ini)});
    QCOMPARE(python.Exit, 0);
    QCOMPARE(python.Out.trimmed(),
             QByteArray(R"({"Altri dati": {"Citt\u00e0": "Forl\u00ec", "Formula": "a=b; c"}, )"
                        R"("Generale": {"Attivo": "-1", "Lingua": "it", "Scala": "1.25"}, )"
                        R"("SOFTWARE\\ZARVEX\\COMMON": {"PercorsoCommon": "C:\\Zarvex\\Common\\"}})"));
  }
};

ZV_TEST(TestIniFile)
#include "tst_IniFile.moc"
