#pragma once
// The suite's product catalogue: each product's id, name, vendor and the
// versions distributed so far, and what this computer's Info.ini in the
// vendor's folder records about its installation.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class TZvZarvexProductList;

class TZvZarvexProduct {
public:
  TZvZarvexProduct(qint32 AProductId, const QString &AProductName);
  virtual ~TZvZarvexProduct() = default;

  qint32 VendorId = 1; // 2: Ostrel, anything else: Zarvex
  qint32 ProductId;
  QString ProductName; // also the product's section in Info.ini
  QString FDisplayName;
  QString SiglaProgramma;
  QString EstensioneFileDefault;
  QStringList VersionHistoryList; // oldest first
  TZvZarvexProductList *OwnerList = nullptr;

  void AddVersion(const QString &AVersion);

  // FDisplayName, or ProductName when that is empty.
  QString DisplayName() const;
  void SetDisplayName(const QString &AValue);
  QString VendorName() const;
  // {system drive}\{VendorName}\, created when missing.
  QString VendorFolder() const;
  QString VendorInfoIniFile() const;
  // Info.ini values: empty when the file is missing. Writes go only into an
  // existing Info.ini and raise EIniFileException when they fail.
  QString InstallDir() const;
  QString VersioneInstallata() const;
  void SetVersioneInstallata(const QString &AValue);
  QString EdizioneInstallata() const;
  void SetEdizioneInstallata(const QString &AValue);
  QString UltimaVersioneDistribuita() const;

private:
  QString ReadInfo(const QString &AKey) const;
  void WriteInfo(const QString &AKey, const QString &AValue);
};

// The catalogue; owns its entries.
class TZvZarvexProductList {
public:
  TZvZarvexProduct *AddProduct(qint32 AProductId, const QString &AProductName);
  // None when AIndex is outside 0 ... Count() - 1.
  TZvZarvexProduct *GetProduct(qint32 AIndex) const;
  TZvZarvexProduct *GetProductById(qint32 AId) const;
  // Names compared without regard to letter case.
  TZvZarvexProduct *GetProductByName(const QString &AName) const;
  // "Zarvex" when no entry has the id.
  QString GetVendorNameByProductId(qint32 AProductId) const;
  qint32 Count() const { return qint32(FItems.size()); }

private:
  std::vector<std::unique_ptr<TZvZarvexProduct>> FItems;
};

extern TZvZarvexProductList *ProductCatalogue;

// Start-up: the empty catalogue; shut-down destroys it with its entries.
void InitializeZvProductManager();
void FinalizeZvProductManager();
// Later in the start-up: the suite's two products join the catalogue and the
// progress window takes its full-width look; shut-down puts the look back.
void InitializeZarvexProducts();
void FinalizeZarvexProducts();
