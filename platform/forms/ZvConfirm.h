#pragma once
// A modal confirmation with the buttons OK and Cancel, under the
// application's title. UI thread only.
#include <QString>

// True when the user answered OK.
bool ConfirmOkCancel(const QString &AText);
