#pragma once
// The suite's folder tree at the root of the system drive:
// {system drive}\Zarvex\ with Common, Common\Liste and Download.
// Every routine recomputes its path, creates the folder when missing and
// returns the path whether or not the folder could be made.
#include <QString>

// The drive designator of the Windows folder ("C:"), empty when unknown.
QString SystemDrive();
QString GetSuiteFolder(const QString &SubFolder);
QString GetCommonFolder();
QString GetListeFolder();
QString GetDownloadFolder();
