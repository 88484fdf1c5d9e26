/*
 * Keeps the open-file registry: handle and name pairs owned through unique pointers and searched
 * one by one by position, by name without regard to letter case, or by handle. The global list
 * starts as null, so InitializeZvFileUtils must run before anything uses it; FinalizeZvFileUtils
 * frees it and sets the pointer back to null.
 */
#include "_ZvFileUtils.h"

#include "platform/machine/ZvPath.h"
#include "platform/machine/ZvWindowMessages.h"

TzvHandleFileObjectList *HandleFileObjectList = nullptr;
quint32 ZvApplyShowedMessage = 0;

void TzvHandleFileObjectList::AddFileItem(quint32 AHFileRes, const QString &AFilename) {
  auto item = std::make_unique<TzvHandleFileObject>();
  item->HFileRes = AHFileRes;
  item->FileName = AFilename;
  FItems.push_back(std::move(item));
}

TzvHandleFileObject *TzvHandleFileObjectList::GetFileItem(qint32 AIndex) const {
  return AIndex >= 0 && AIndex < Count() ? FItems[size_t(AIndex)].get() : nullptr;
}

TzvHandleFileObject *TzvHandleFileObjectList::GetFileItemByName(const QString &AFilename) const {
  for (const auto &item : FItems)
    if (SameText(item->FileName, AFilename))
      return item.get();
  return nullptr;
}

TzvHandleFileObject *TzvHandleFileObjectList::GetFileItemByHandle(quint32 AHFileRes) const {
  for (const auto &item : FItems)
    if (item->HFileRes == AHFileRes)
      return item.get();
  return nullptr;
}

// Only the first entry with that name is removed. When no name matches, found is null, no stored
// item equals it, and nothing is removed.
void TzvHandleFileObjectList::DeleteFileItemByName(const QString &AFilename) {
  const TzvHandleFileObject *found = GetFileItemByName(AFilename);
  std::erase_if(FItems, [found](const auto &AItem) { return AItem.get() == found; });
}

void InitializeZvFileUtils() {
  ZvApplyShowedMessage = RegisterWindowMessageW(QStringLiteral("ZVAPPLYSHOWED"));
  HandleFileObjectList = new TzvHandleFileObjectList();
}

void FinalizeZvFileUtils() {
  delete HandleFileObjectList;
  HandleFileObjectList = nullptr;
}
