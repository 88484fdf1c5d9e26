#include "platform/machine/ZvError.h"
#include "platform/net/IdHTTP.h"
#include "platform/net/ZvCurlLibrary.h"
#include "tests/common/ZvTestMain.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

namespace {
const QString WithoutCurlClass = QStringLiteral("TestCurlLibraryMissing");

// The text EZvError carries out of AWork; empty when nothing is raised.
template <typename TWork> QString RaisedText(TWork AWork) {
  try {
    AWork();
  } catch (const EZvError &E) {
    return E.Message();
  }
  return {};
}
} // namespace

// Runs in a child whose library path offers a broken libcurl.so.4.
class TestCurlLibraryMissing : public QObject {
  Q_OBJECT
private slots:
  // Making a handle or a client's first request raises the loader's text;
  // global set-up reports failure; releasing what was never made does
  // nothing.
  void EveryEntryFailsCleanly() {
    QVERIFY(!CurlLibrary().Loaded());
    const QString text = CurlLibrary().Error();
    QVERIFY2(text.startsWith(QStringLiteral("The network library libcurl.so.4 could not be loaded: ")),
             qPrintable(text));
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_FAILED_INIT);
    QCOMPARE(RaisedText([] { curl_easy_init(); }), text);
    QCOMPARE(RaisedText([] { curl_multi_init(); }), text);
    QCOMPARE(RaisedText([] { curl_share_init(); }), text);
    QCOMPARE(RaisedText([] {
               TIdHTTP client;
               client.Disconnect();
               QBuffer body;
               body.open(QIODevice::WriteOnly);
               client.Get(QStringLiteral("http://127.0.0.1:1/"), &body);
             }),
             text);
    curl_easy_cleanup(nullptr);
    curl_slist_free_all(nullptr);
    QCOMPARE(curl_multi_cleanup(nullptr), CURLM_BAD_HANDLE);
    QCOMPARE(curl_share_cleanup(nullptr), CURLSHE_INVALID);
  }
};

class TestCurlLibrary : public QObject {
  Q_OBJECT
private slots:
  void RefusesWhatIsNotLibcurl_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "libzv-no-such-library.so.4"
                             << "The network library libzv-no-such-library.so.4 could not be loaded: "
                                "libzv-no-such-library.so.4: cannot open shared object file: No such file or "
                                "directory";
    QTest::newRow("another library") << "libz.so.1" << "The network library libz.so.1 lacks curl_global_init.";
  }
  void RefusesWhatIsNotLibcurl() {
    QFETCH(QString, file);
    QFETCH(QString, error);
    const TZvCurlLibrary library(file.toLocal8Bit().constData());
    QVERIFY(!library.Loaded());
    QCOMPARE(library.Error(), error);
    QCOMPARE(RaisedText([&] { library.Require(); }), error);
  }

  // Every function the room calls is found in the real library.
  void OpensLibcurl() {
    const TZvCurlLibrary library("libcurl.so.4");
    QVERIFY2(library.Loaded(), qPrintable(library.Error()));
    QVERIFY(library.Error().isEmpty());
  }

  // A process whose libcurl.so.4 is broken starts without it and says so
  // when a client is made (the child class above).
  void ProcessWithoutLibcurl() {
    QTemporaryDir libraries;
    QFile broken(libraries.filePath(QStringLiteral("libcurl.so.4")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries.path());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {WithoutCurlClass});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitCode() == 0 && output.contains("Totals: 3 passed, 0 failed"), output.constData());
  }
};

ZV_TEST_CHILD(TestCurlLibraryMissing)
ZV_TEST(TestCurlLibrary)
#include "tst_CurlLibrary.moc"
