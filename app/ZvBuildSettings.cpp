// Compiled into each executable with its own values (see app/CMakeLists.txt).
#include "ZvBuildSettings.h"

QString DownloadHost() { return QStringLiteral(ZARVEX_DOWNLOAD_HOST); }

QByteArray PackagePublicKey() { return QByteArrayLiteral(ZARVEX_PACKAGE_PUBLIC_KEY); }
