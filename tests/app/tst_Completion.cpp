#include "ZvWindowFixture.h"
#include "platform/forms/cxProgressBar.h"
#include "platform/machine/ZvQuitSignals.h"
#include "tests/common/ZvMinisign.h"
#include "tests/common/ZvTestMain.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

namespace {
// A zip made by Info-ZIP from the given files, in that order; a name ending
// in "/" is a folder.
QByteArray MakeZip(const QStringList &AEntries) {
  QTemporaryDir folder;
  for (const QString &entry : AEntries) {
    if (entry.endsWith(QLatin1Char('/'))) {
      QDir(folder.path()).mkpath(entry);
      continue;
    }
    if (!WriteTestFile(folder.filePath(entry), "content of " + entry.toUtf8()))
      return {};
  }
  QProcess zip;
  zip.setWorkingDirectory(folder.path());
  zip.start(QStringLiteral("zip"), QStringList{"-q", "-X", "pack.zip"} + AEntries);
  if (!zip.waitForFinished() || zip.exitCode() != 0)
    return {};
  return ReadTestFile(folder.filePath(QStringLiteral("pack.zip")));
}

const ZvMinisignKey &Key() {
  static const ZvMinisignKey key;
  return key;
}

// Runs the whole operation: the service names the package, which is then
// downloaded; ASigned decides whether the service sends its signature.
void Download(ZvWindowFixture &f, const QString &AName, const QByteArray &APackage, bool AInstall,
              bool ASigned = true) {
  f.EnqueueAnswer(AName, f.Server.Url("/p"), ASigned ? Key().SignBytes(APackage) : QString());
  f.Form.PackageKey = Key().PublicKeyLine();
  f.Server.Enqueue(TZvScriptedResponse::Ok(APackage));
  f.Server.Enqueue(TZvScriptedResponse::Ok(APackage));
  f.ShowAndAsk(AName);
  if (AInstall)
    f.Form.ButtonSalvaEInstalla->click();
  else
    f.Form.ButtonSalva->click();
}

// Positions of a progress bar at each of its paint events.
class ZvPaintedPositions : public QObject {
public:
  explicit ZvPaintedPositions(TcxProgressBar *ABar) : FBar(ABar) { ABar->installEventFilter(this); }
  QList<double> Positions;

protected:
  bool eventFilter(QObject *AObject, QEvent *AEvent) override {
    if (AObject == FBar && AEvent->type() == QEvent::Paint)
      Positions.append(FBar->Position());
    return false;
  }

private:
  TcxProgressBar *FBar;
};
} // namespace

class TestCompletion : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() { QVERIFY(Key().Valid()); }

  void OpensTheFolder() {
    ZvWindowFixture f;
    Download(f, QStringLiteral("Setup.exe"), "MZ installer", false, false);
    QCOMPARE(f.ShellCalls.size(), 1);
    const ZvShellCall call = f.ShellCalls[0];
    QCOMPARE(call.Owner, &f.Form);
    QCOMPARE(call.Operation, QStringLiteral("open"));
    QCOMPARE(call.File, QStringLiteral("\"C:\\Zarvex\\Download\\\""));
    QVERIFY(call.Parameters.isEmpty());
    QVERIFY(call.Directory.isEmpty());
    QCOMPARE(call.ShowCmd, 1);
    QVERIFY(!f.Form.isVisible());
    QVERIFY(Application().Terminated());
  }

  // Which file is started or opened after a verified download.
  void Installs_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("zipEntries"); // empty: the package is not a zip
    QTest::addColumn<QStringList>("lyingThere"); // files already in the folder
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("label");
    const QStringList none;
    QTest::newRow("Setup.exe") << "Setup.exe" << none << none << "Setup.exe" << "Sto installando...Setup.exe";
    QTest::newRow("Setup.msi") << "Setup.msi" << none << none << "Setup.msi" << "Sto estraendo...Setup.msi";
    // The older program was not verified with this package: the package is opened instead.
    QTest::newRow("Setup.msi beside an older Setup.exe")
        << "Setup.msi" << none << QStringList{"Setup.exe"} << "Setup.msi" << "Sto estraendo...Setup.msi";
    QTest::newRow("not a zip beside an older Pack.exe")
        << "Pack.zip" << none << QStringList{"Pack.exe"} << "Pack.zip" << "Sto estraendo...Pack.zip";
    // The saved Setup.EXE is started, not the older Setup.exe beside it.
    QTest::newRow("Setup.EXE beside an older Setup.exe")
        << "Setup.EXE" << none << QStringList{"Setup.EXE", "Setup.exe"} << "Setup.EXE"
        << "Sto installando...Setup.EXE";
    QTest::newRow("Pack.ZIP") << "Pack.ZIP" << QStringList{"Install.exe", "readme.txt"} << none << "Install.exe"
                              << "Sto installando...Pack.ZIP";
    // The older Install.exe is replaced by the verified one before it is started.
    QTest::newRow("Pack.zip beside an older Install.exe")
        << "Pack.zip" << QStringList{"Install.exe"} << QStringList{"Install.exe"} << "Install.exe"
        << "Sto installando...Pack.zip";
    QTest::newRow("zip whose first entry is a folder") << "Pack.zip" << QStringList{"docs/", "docs/a.txt"} << none
                                                       << "Pack.zip" << "Sto estraendo...Pack.zip";
  }
  void Installs() {
    QFETCH(QString, name);
    QFETCH(QStringList, zipEntries);
    QFETCH(QStringList, lyingThere);
    QFETCH(QString, opened);
    QFETCH(QString, label);
    ZvWindowFixture f;
    for (const QString &older : lyingThere)
      QVERIFY(WriteTestFile(f.Downloaded(older), "older"));
    const QByteArray package = zipEntries.isEmpty() ? QByteArray("package bytes") : MakeZip(zipEntries);
    QVERIFY(!package.isEmpty());
    Download(f, name, package, true);

    QVERIFY(f.Boxes.Boxes.isEmpty());
    QCOMPARE(f.ShellCalls.size(), 1);
    QCOMPARE(f.ShellCalls[0].File, "\"C:\\Zarvex\\Download\\" + opened + "\"");
    QCOMPARE(f.ShellCalls[0].Operation, QStringLiteral("open"));
    QCOMPARE(f.Form.LabelAvanzamento->text(), label);
    QVERIFY(!f.Form.isVisible());
    for (const QString &entry : zipEntries)
      if (!entry.endsWith(QLatin1Char('/')))
        QCOMPARE(ReadTestFile(f.Downloaded(entry)), "content of " + entry.toUtf8());
    QCOMPARE(ReadTestFile(f.Downloaded(name)), package);
  }

  // Without a good signature nothing is unpacked or started: the package is
  // only saved and its folder opened.
  void UnverifiedPackageIsOnlySaved_data() {
    QTest::addColumn<bool>("signed_");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<bool>("tampered");
    QTest::newRow("no signature") << false << true << false;
    QTest::newRow("no key") << true << false << false;
    QTest::newRow("other bytes") << true << true << true;
  }
  void UnverifiedPackageIsOnlySaved() {
    QFETCH(bool, signed_);
    QFETCH(bool, withKey);
    QFETCH(bool, tampered);
    ZvWindowFixture f;
    const QByteArray package = MakeZip({"Install.exe"});
    f.EnqueueAnswer(QStringLiteral("Pack.zip"), f.Server.Url("/p"), signed_ ? Key().SignBytes(package) : QString());
    f.Form.PackageKey = withKey ? Key().PublicKeyLine() : QByteArray();
    const QByteArray served = tampered ? package + "!" : package;
    f.Server.Enqueue(TZvScriptedResponse::Ok(served));
    f.Server.Enqueue(TZvScriptedResponse::Ok(served));
    f.Form.RequestDownloadInfo();
    f.Form.ButtonSalvaEInstalla->click();

    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QVERIFY(f.Boxes.Boxes[0].Text.startsWith(QStringLiteral("Impossibile verificare il pacchetto Pack.zip")));
    QCOMPARE(f.ShellCalls.size(), 1);
    QCOMPARE(f.ShellCalls[0].File, QStringLiteral("\"C:\\Zarvex\\Download\\\""));
    QCOMPARE(f.DownloadFolderEntries(), QStringList{QStringLiteral("Pack.zip")});
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.zip")), served);
  }

  // An archive that looks valid but whose entry is damaged: reported, nothing
  // started, the window stays.
  void ExtractionError() {
    ZvWindowFixture f;
    QByteArray package = MakeZip({"Install.exe"});
    const qsizetype data = package.indexOf("content of Install.exe");
    QVERIFY(data > 0);
    package[data] = 'X'; // stored entry: its CRC no longer matches
    Download(f, QStringLiteral("Pack.zip"), package, true);
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
    QVERIFY(f.ShellCalls.isEmpty());
    QVERIFY(f.Form.isVisible());
    QVERIFY(!Application().Terminated());
  }

  // A quit signal while a large package is checked or unpacked stops that
  // work between two pieces: the package stays saved and nothing is started,
  // opened or shown. Meanwhile the window is drawn: the bar's reset to 0
  // before the unpacking is painted.
  void QuitWhileCheckingOrUnpacking_data() {
    QTest::addColumn<bool>("unpacking"); // false: during the check
    QTest::newRow("check") << false;
    QTest::newRow("unpacking") << true;
  }
  void QuitWhileCheckingOrUnpacking() {
    QFETCH(bool, unpacking);
    QTemporaryDir content;
    QVERIFY(WriteTestFile(content.filePath("Setup.exe"), "MZ installer"));
    QByteArray data(160 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    QVERIFY(WriteTestFile(content.filePath("data.bin"), data));
    data.clear();
    QProcess zip;
    zip.setWorkingDirectory(content.path());
    zip.start(QStringLiteral("zip"), {"-q", "-0", "-X", "pack.zip", "Setup.exe", "data.bin"});
    QVERIFY(zip.waitForFinished(60000));
    QCOMPARE(zip.exitCode(), 0);
    const QByteArray package = ReadTestFile(content.filePath("pack.zip"));

    ZvWindowFixture f;
    const TZvQuitSignals quitSignals([&f] { f.Form.close(); });
    const ZvPaintedPositions painted(f.Form.cxProgressBar1);
    int signalled = 0;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (signalled > 0 || !f.Form.LabelAvanzamento->text().startsWith(QStringLiteral("Sto estraendo...")))
        return;
      // During the check the bar is still full; the unpacking follows its
      // painted reset to 0.
      const bool inPhase = unpacking ? painted.Positions.value(painted.Positions.size() - 1, -1) == 0.0
                                     : f.Form.cxProgressBar1->Position() == 100.0;
      if (inPhase && ++signalled)
        ::raise(SIGTERM);
    });
    watch.start();
    Download(f, QStringLiteral("Pack.zip"), package, true);
    watch.stop();

    QCOMPARE(signalled, 1);
    QVERIFY(Application().Terminated());
    QCOMPARE(f.ShellCalls.size(), 0);
    QCOMPARE(f.Boxes.Boxes.size(), 0);
    QVERIFY(ReadTestFile(f.Downloaded("Pack.zip")) == package);
  }
};
ZV_TEST(TestCompletion)
#include "tst_Completion.moc"
