// What follows a saved package.
#include "OrvaltoMainForm.h"

void TMainFormDownloadSetup::CompleteDownload(const QString &, bool) {}
