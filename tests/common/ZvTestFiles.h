#pragma once
// Whole-file reads and writes on host paths, folder listings, and the
// modes, owners and links of host files, for tests.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <source_location>
#include <sys/types.h>

// The file's content; "<missing>" when it cannot be read, so that a missing
// file never compares equal to an empty one.
QByteArray ReadTestFile(const QString &AHostPath);
// Writes AContent, making missing parent folders. A write that fails fails
// the running test at the caller's line, with the path and the reason, and
// returns false: no test goes on quietly without the file it set up.
bool WriteTestFile(const QString &AHostPath, const QByteArray &AContent, bool AExecutable = false,
                   std::source_location ACaller = std::source_location::current());
// Every name in a folder, hidden ones, links, FIFOs and devices included,
// sorted: what a test expects to find left there.
QStringList Entries(const QString &AHostFolder);
// chmod, chown, link and symlink of host paths; false when the call fails.
bool SetMode(const QString &AHostPath, mode_t AMode);
bool SetOwner(const QString &AHostPath, uid_t AUser, gid_t AGroup);
bool HardLink(const QString &AHostPath, const QString &ANewName);
bool SymLink(const QString &ATarget, const QString &ALinkName);

// One entry of a POSIX access list: its tag (ACL_USER_OBJ 0x01, ACL_USER
// 0x02, ACL_GROUP_OBJ 0x04, ACL_MASK 0x10, ACL_OTHER 0x20), its rwx bits and
// its user or group (none for the tags that name no one).
struct TAccessListEntry {
  quint16 Tag;
  quint16 Permissions;
  quint32 Id = ~0u;
};
// The value of a system.posix_acl_access or _default attribute holding
// AEntries, as the kernel stores it.
QByteArray AccessListValue(std::initializer_list<TAccessListEntry> AEntries);
