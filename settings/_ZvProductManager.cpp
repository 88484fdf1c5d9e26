/*
 * Keeps the suite's product catalogue as one global list that owns its entries, and reads and
 * writes each product's installation facts in Info.ini inside {system drive}\{vendor}, using the
 * product name as the section. InitializeZvProductManager must run before
 * InitializeZarvexProducts, which adds to ProductCatalogue without checking it for null.
 */
#include "_ZvProductManager.h"

#include "_ZvDisplayUtils.h"
#include "_ZvFolders.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"
#include "platform/profile/ZvProfileFiles.h"

TZvZarvexProductList *ProductCatalogue = nullptr;

namespace {
// The one vendor id that picks the second vendor name; any other id gives the default one.
constexpr qint32 OstrelVendorId = 2;
} // namespace

TZvZarvexProduct::TZvZarvexProduct(qint32 AProductId, const QString &AProductName)
    : ProductId(AProductId), ProductName(AProductName) {}

void TZvZarvexProduct::AddVersion(const QString &AVersion) { VersionHistoryList.append(AVersion); }

QString TZvZarvexProduct::DisplayName() const { return FDisplayName.isEmpty() ? ProductName : FDisplayName; }

void TZvZarvexProduct::SetDisplayName(const QString &AValue) { FDisplayName = AValue; }

QString TZvZarvexProduct::VendorName() const {
  return VendorId == OstrelVendorId ? QStringLiteral("Ostrel") : QStringLiteral("Zarvex");
}

QString TZvZarvexProduct::VendorFolder() const {
  // Every call, reads included, creates the vendor folder when it is missing.
  const QString folder = IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(SystemDrive()) + VendorName());
  if (!DirectoryExists(folder))
    ForceDirectories(folder);
  return folder;
}

QString TZvZarvexProduct::VendorInfoIniFile() const { return VendorFolder() + QStringLiteral("Info.ini"); }

QString TZvZarvexProduct::ReadInfo(const QString &AKey) const {
  const QString file = VendorInfoIniFile();
  // A missing Info.ini gives an empty text, and so does a missing key.
  if (!FileExists(file))
    return QString();
  return TIniFile(file).ReadString(ProductName, AKey, QString());
}

void TZvZarvexProduct::WriteInfo(const QString &AKey, const QString &AValue) {
  const QString file = VendorInfoIniFile();
  // Info.ini is made by the installers, never here.
  if (FileExists(file))
    TIniFile(file).WriteString(ProductName, AKey, AValue);
}

QString TZvZarvexProduct::InstallDir() const { return ReadInfo(QStringLiteral("InstallDir")); }

QString TZvZarvexProduct::VersioneInstallata() const { return ReadInfo(QStringLiteral("Versione")); }

void TZvZarvexProduct::SetVersioneInstallata(const QString &AValue) { WriteInfo(QStringLiteral("Versione"), AValue); }

QString TZvZarvexProduct::EdizioneInstallata() const { return ReadInfo(QStringLiteral("Edizione")); }

void TZvZarvexProduct::SetEdizioneInstallata(const QString &AValue) { WriteInfo(QStringLiteral("Edizione"), AValue); }

QString TZvZarvexProduct::UltimaVersioneDistribuita() const {
  // AddVersion appends, so the last entry is the newest, and an empty history gives an empty text.
  return VersionHistoryList.isEmpty() ? QString() : VersionHistoryList.last();
}

TZvZarvexProduct *TZvZarvexProductList::AddProduct(qint32 AProductId, const QString &AProductName) {
  // Each product lives in its own unique_ptr, so returned pointers stay valid as the vector grows,
  // until the list is destroyed.
  FItems.push_back(std::make_unique<TZvZarvexProduct>(AProductId, AProductName));
  FItems.back()->OwnerList = this;
  return FItems.back().get();
}

TZvZarvexProduct *TZvZarvexProductList::GetProduct(qint32 AIndex) const {
  // With two entries, indexes 0 and 1 give products, while 2 or -1 give nullptr.
  return AIndex >= 0 && AIndex < Count() ? FItems[size_t(AIndex)].get() : nullptr;
}

TZvZarvexProduct *TZvZarvexProductList::GetProductById(qint32 AId) const {
  for (const auto &item : FItems)
    if (item->ProductId == AId)
      return item.get();
  return nullptr;
}

// When names repeat, the first match in insertion order wins.
TZvZarvexProduct *TZvZarvexProductList::GetProductByName(const QString &AName) const {
  for (const auto &item : FItems)
    if (SameText(item->ProductName, AName))
      return item.get();
  return nullptr;
}

QString TZvZarvexProductList::GetVendorNameByProductId(qint32 AProductId) const {
  const TZvZarvexProduct *product = GetProductById(AProductId);
  return product ? product->VendorName() : QStringLiteral("Zarvex");
}

void InitializeZvProductManager() { ProductCatalogue = new TZvZarvexProductList(); }

void FinalizeZvProductManager() {
  // Deleting the list destroys every product through its unique_ptr, so pointers handed out
  // earlier must not be used afterwards.
  delete ProductCatalogue;
  ProductCatalogue = nullptr;
}

void InitializeZarvexProducts() {
  // Product 2700 gets vendor 2 and product 2800 gets vendor 1, and each starts with one
  // distributed version, which UltimaVersioneDistribuita returns.
  TZvZarvexProduct *velmora = ProductCatalogue->AddProduct(2700, QStringLiteral("Velmora"));
  velmora->VendorId = OstrelVendorId;
  velmora->AddVersion(QStringLiteral("14.00"));
  TZvZarvexProduct *tarnello = ProductCatalogue->AddProduct(2800, QStringLiteral("Tarnello"));
  tarnello->VendorId = 1;
  tarnello->AddVersion(QStringLiteral("12.00"));
  SetFullWidthProgressStyle(true);
}

void FinalizeZarvexProducts() { SetFullWidthProgressStyle(false); }
