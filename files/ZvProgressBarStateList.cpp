/*
 * Saved levels kept in push order; callers pop the last one via Count() - 1.
 */
#include "ZvProgressBarStateList.h"

void TProgressBarStateList::AddState(const QString &ATitle, const QString &ACaption,
                                     qint32 AMaxValue, qint32 APosition) {
  auto state = std::make_unique<TProgressBarState>();
  state->Title = ATitle;
  state->Caption = ACaption;
  state->MaxValue = AMaxValue;
  state->Position = APosition;
  FItems.push_back(std::move(state));
}

// Null rather than an error, so popping an empty list does nothing.
TProgressBarState *TProgressBarStateList::GetState(qint32 AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    return nullptr;
  return FItems[size_t(AIndex)].get();
}

void TProgressBarStateList::Delete(qint32 AIndex) { FItems.erase(FItems.begin() + AIndex); }
