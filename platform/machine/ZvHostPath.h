#pragma once
// Host paths are the host's own "/"-separated names (ZvPath maps Windows
// paths onto them). The one home of joining them, taking them apart, and
// naming the hidden files kept beside a file: partial files, archive locks
// and settings journals.
#include <QLatin1String>
#include <QString>

// Starts of the hidden names beside a file, one for each kind.
inline constexpr QLatin1String HiddenPartKind(".zvpart.");       // a file being written whole
inline constexpr QLatin1String HiddenZipLockKind(".zvzip.");     // the lock of an archive being edited
inline constexpr QLatin1String HiddenJournalKind(".zvjournal."); // a settings file's journal
inline constexpr QLatin1String HiddenScratchKind(".zvtmp.");     // scratch data, removed at once
inline constexpr QLatin1String HiddenSettingsLockKind(".zvlock."); // the lock a settings file's writers take

// AName inside the folder AFolder, with one "/" between them.
QString JoinHostPath(const QString &AFolder, const QString &AName);
// The folder that holds AHostPath ("." for a bare name, "/" for a name in
// the root).
QString HostFolderOf(const QString &AHostPath);
// The last step of AHostPath.
QString HostNameOf(const QString &AHostPath);
// AName beside AHostPath, in the same folder; a bare AHostPath gives AName
// bare.
QString HostSiblingOf(const QString &AHostPath, const QString &AName);
// The hidden name of AKind that every writer of AHostPath derives alike
// from its name: AKind and 16 hex digits.
QString HiddenNameFor(const QString &AHostPath, QLatin1String AKind);
// The hidden name of AKind that every writer of one file derives alike from
// the file's identity, whatever name it reaches the file by: AKind, then
// the device and the inode in hex.
QString HiddenNameForFile(QLatin1String AKind, quint64 ADevice, quint64 AInode);
