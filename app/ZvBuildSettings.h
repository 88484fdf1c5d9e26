#pragma once
// Values the build bakes into each program file. The program reads no other
// setting: no environment variable and no command line.
#include <QByteArray>
#include <QString>

// Host ("host" or "host:port") of the download-information service.
QString DownloadHost();
// Key line of the minisign public key packages are verified against; empty
// when the build was given none.
QByteArray PackagePublicKey();
