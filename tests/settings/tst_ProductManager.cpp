/*
 * Checks the product catalogue that the start-up fills: its two entries, lookups by position, name
 * and id, display names and distributed versions, and the values each product keeps in its
 * vendor's Info.ini. Every test gets a fresh test machine, then a freshly initialized manager and
 * catalogue, from init. cleanup finalizes them in reverse order, so nothing carries over from one
 * test to the next. Info.ini is reached through the machine's C: drive, and FRoot is the host
 * folder behind it, where tests write and inspect the file directly.
 */
#include "settings/_ZvProductManager.h"

#include "platform/profile/ZvProfileFiles.h"
#include "settings/_ZvDisplayUtils.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>

class TestProductManager : public QObject {
  Q_OBJECT
private slots:
  void init() {
    // The machine is created before the manager and catalogue, so their start-up already sees its
    // C: drive.
    FMachine = std::make_unique<ZvTestMachine>();
    FRoot = FMachine->DriveRoot('C');
    InitializeZvProductManager();
    InitializeZarvexProducts();
  }
  void cleanup() {
    // Teardown runs in the reverse order of init. The machine goes last, so the finalizers still
    // see its files.
    FinalizeZarvexProducts();
    FinalizeZvProductManager();
    FMachine.reset();
  }

  void StartUpEntries() {
    QVERIFY(FullWidthProgressStyle());
    // The start-up registers exactly two products, Velmora at index 0 and Tarnello at 1. Indexes
    // outside 0..1 give null rather than an error.
    QCOMPARE(ProductCatalogue->Count(), 2);
    const TZvZarvexProduct *velmora = ProductCatalogue->GetProduct(0);
    QCOMPARE(velmora->ProductId, 2700);
    QCOMPARE(velmora->ProductName, QStringLiteral("Velmora"));
    QCOMPARE(velmora->VendorName(), QStringLiteral("Ostrel"));
    QCOMPARE(velmora->VersionHistoryList, QStringList{"14.00"});
    QCOMPARE(velmora->OwnerList, ProductCatalogue);
    QCOMPARE(ProductCatalogue->GetProduct(1)->ProductName, QStringLiteral("Tarnello"));
    QVERIFY(!ProductCatalogue->GetProduct(-1));
    QVERIFY(!ProductCatalogue->GetProduct(2));
  }

  void Lookups() {
    // Name lookup ignores case but needs the whole name, so a prefix finds nothing.
    QCOMPARE(ProductCatalogue->GetProductByName("VELMORA"), ProductCatalogue->GetProduct(0));
    QVERIFY(!ProductCatalogue->GetProductByName("Velmor"));
    QCOMPARE(ProductCatalogue->GetProductById(2800), ProductCatalogue->GetProduct(1));
    QVERIFY(!ProductCatalogue->GetProductById(2900));
    QCOMPARE(ProductCatalogue->GetVendorNameByProductId(2700), QStringLiteral("Ostrel"));
    // An id with no product, such as 2900, still gets a vendor name, the same Zarvex that Tarnello
    // has.
    QCOMPARE(ProductCatalogue->GetVendorNameByProductId(2800), QStringLiteral("Zarvex"));
    QCOMPARE(ProductCatalogue->GetVendorNameByProductId(2900), QStringLiteral("Zarvex"));
    // A second entry with the same id is accepted; lookups find the first.
    ProductCatalogue->AddProduct(2700, "Altro")->VendorId = 1;
    QCOMPARE(ProductCatalogue->GetVendorNameByProductId(2700), QStringLiteral("Ostrel"));
  }

  void NamesAndVersions() {
    TZvZarvexProduct *tarnello = ProductCatalogue->GetProductById(2800);
    QCOMPARE(tarnello->DisplayName(), QStringLiteral("Tarnello"));
    tarnello->SetDisplayName("Tarnello Pro");
    QCOMPARE(tarnello->DisplayName(), QStringLiteral("Tarnello Pro"));
    // An empty display name falls back to ProductName instead of showing a blank.
    tarnello->SetDisplayName("");
    QCOMPARE(tarnello->DisplayName(), QStringLiteral("Tarnello"));
    // The latest distributed version is the last one added. A product with none gives an empty
    // string.
    QCOMPARE(tarnello->UltimaVersioneDistribuita(), QStringLiteral("12.00"));
    tarnello->AddVersion("13.00");
    QCOMPARE(tarnello->UltimaVersioneDistribuita(), QStringLiteral("13.00"));
    QVERIFY(TZvZarvexProduct(1, "x").UltimaVersioneDistribuita().isEmpty());
  }

  // Without Info.ini every value is empty and writes are dropped; reading
  // makes the vendor folder.
  void MissingInfoIni() {
    const TZvZarvexProduct *velmora = ProductCatalogue->GetProductById(2700);
    QVERIFY(!QFileInfo::exists(FRoot + "/Ostrel"));
    QCOMPARE(velmora->InstallDir(), QString());
    // The InstallDir read made the vendor folder even though the value it returned was empty.
    QVERIFY(QFileInfo(FRoot + "/Ostrel").isDir());
    TZvZarvexProduct *tarnello = ProductCatalogue->GetProductById(2800);
    tarnello->SetVersioneInstallata("12.00");
    QCOMPARE(tarnello->VersioneInstallata(), QString());
    // The path names C:\Zarvex\Info.ini, but the dropped write above did not create it.
    QCOMPARE(tarnello->VendorInfoIniFile(), QStringLiteral("C:\\Zarvex\\Info.ini"));
    QVERIFY(!QFileInfo::exists(FRoot + "/Zarvex/Info.ini"));
  }

  void InfoIniValues() {
    // Each product reads the section named after it. The Edizione under [Altro] must not show up
    // as Tarnello's.
    WriteTestFile(FRoot + "/Zarvex/Info.ini",
              "[Tarnello]\r\nInstallDir=  \"C:\\Programmi\\Tarnello\"  \r\nVersione=11.50\r\n"
              "[Altro]\r\nEdizione=Pro\r\n");
    TZvZarvexProduct *tarnello = ProductCatalogue->GetProductById(2800);
    // Spaces around the value and one pair of quotes are stripped, as with the plain INI reads.
    QCOMPARE(tarnello->InstallDir(), QStringLiteral("C:\\Programmi\\Tarnello"));
    QCOMPARE(tarnello->VersioneInstallata(), QStringLiteral("11.50"));
    QCOMPARE(tarnello->EdizioneInstallata(), QString());
    tarnello->SetVersioneInstallata("12.00");
    tarnello->SetEdizioneInstallata("Standard");
    QCOMPARE(tarnello->VersioneInstallata(), QStringLiteral("12.00"));
    QCOMPARE(tarnello->EdizioneInstallata(), QStringLiteral("Standard"));
    // Writing Tarnello's values leaves the other section's lines as they were.
    QVERIFY(ReadTestFile(FRoot + "/Zarvex/Info.ini").contains("[Altro]\r\nEdizione=Pro"));
  }

  // A failed write is not retried: the platform's error reaches the caller.
  void FailedWriteRaises() {
    // The UTF-8 BOM makes the file UTF-8, but the value bytes after it are not valid UTF-8, so the
    // platform write fails.
    WriteTestFile(FRoot + "/Zarvex/Info.ini", "\xEF\xBB\xBF[Tarnello]\r\nVersione=\xFF\xFE\r\n");
    QVERIFY_THROWS_EXCEPTION(EIniFileException,
                             ProductCatalogue->GetProductById(2800)->SetVersioneInstallata("12.00"));
  }

private:
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FRoot;
};
ZV_TEST(TestProductManager)
#include "tst_ProductManager.moc"
