#pragma once
// The outer levels of the progress window, saved while an inner level shows.
#include <QString>
#include <memory>
#include <vector>

// One saved outer level.
class TProgressBarState {
public:
  QString Title;
  QString Caption;
  qint32 MaxValue = 0;
  qint32 Position = 0;
};

// Saved outer levels, used as a stack; owns its items.
class TProgressBarStateList {
public:
  void AddState(const QString &ATitle, const QString &ACaption, qint32 AMaxValue, qint32 APosition);
  // None when AIndex is negative or beyond the last item.
  TProgressBarState *GetState(qint32 AIndex) const;
  qint32 Count() const { return qint32(FItems.size()); }
  void Delete(qint32 AIndex);

private:
  std::vector<std::unique_ptr<TProgressBarState>> FItems;
};
