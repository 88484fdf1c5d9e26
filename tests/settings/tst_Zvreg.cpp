// zvreg on a database that fails, onto output that fails, with data from
// standard input and with values that a plain listing would split.
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct TRun {
  int Status = -1; // the exit code; -1 when the tool did not end by itself
  QByteArray Output, Errors;
};

// Runs zvreg on the database below ADataHome.
TRun Zvreg(const QString &ADataHome, const QStringList &AArgs, const QByteArray &AInput = QByteArray(),
           const QString &AOutputFile = QString(), bool AAsNobody = false) {
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), ADataHome);
  tool.setProcessEnvironment(environment);
  if (!AOutputFile.isEmpty())
    tool.setStandardOutputFile(AOutputFile);
  if (AAsNobody) {
    const struct passwd *nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    tool.setChildProcessModifier([uid, gid] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        ::_exit(99);
    });
  }
  tool.start(qEnvironmentVariable("ZV_BINARY_DIR") + QStringLiteral("/bin/zvreg"), AArgs);
  tool.write(AInput);
  tool.closeWriteChannel();
  tool.waitForFinished(30000);
  TRun run;
  run.Status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
  run.Output = tool.readAllStandardOutput();
  run.Errors = tool.readAllStandardError();
  return run;
}

QString DatabaseOf(const QTemporaryDir &ADataHome) { return ADataHome.filePath(QStringLiteral("Zarvex/registry.sqlite3")); }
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
    QCOMPARE(Zvreg(home.path(), {QStringLiteral("set"), QStringLiteral("HKCU\\K5\\Sub"), QStringLiteral("v"),
                                 QStringLiteral("REG_SZ"), QStringLiteral("value")})
                 .Status,
             0);
    QVERIFY(QFileInfo(database).size() > 8192);
    bool asNobody = false;
    if (kind == QLatin1String("damaged")) {
      QFile file(database);
      QVERIFY(file.open(QIODevice::WriteOnly));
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
      for (const QString &folder : {home.path(), home.filePath(QStringLiteral("Zarvex"))})
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    }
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
      return Zvreg(home.path(), {QStringLiteral("set"), key, AName, AType, QStringLiteral("-")}, AInput).Status;
    };
    QByteArray bytes(70000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
      bytes[i] = char(i * 13);
    const QByteArray hex = bytes.toHex().toUpper();
    QCOMPARE(set(QStringLiteral("bin"), QStringLiteral("REG_BINARY"), hex + "\n"), 0);
    TRun run = Zvreg(home.path(), {QStringLiteral("get"), key, QStringLiteral("bin")});
    QCOMPARE(run.Status, 0);
    QCOMPARE(run.Output, hex + "\n");

    QCOMPARE(set(QStringLiteral("text"), QStringLiteral("REG_SZ"), "one\ttwo\r\nthree\\four\n"), 0);
    QCOMPARE(set(QStringLiteral("lines"), QStringLiteral("REG_MULTI_SZ"), "a\tb\nc\n"), 0);
    QCOMPARE(set(QStringLiteral("odd\nname"), QStringLiteral("REG_DWORD"), "7\n"), 0);
    run = Zvreg(home.path(), {QStringLiteral("get"), key, QStringLiteral("text")});
    QCOMPARE(run.Output, QByteArray("one\ttwo\r\nthree\\four\n"));
    run = Zvreg(home.path(), {QStringLiteral("list"), key});
    QCOMPARE(run.Status, 0);
    QCOMPARE(run.Output, QByteArray("bin\tREG_BINARY\t" + hex + "\n"
                                    "text\tREG_SZ\tone\\ttwo\\r\\nthree\\\\four\n"
                                    "lines\tREG_MULTI_SZ\ta\\tb\\0c\n"
                                    "odd\\nname\tREG_DWORD\t7\n"));
  }
};

ZV_TEST(TestZvreg)
#include "tst_Zvreg.moc"
