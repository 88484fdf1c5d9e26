#pragma once
// What the default machine is built from: the facts found on this host. It
// never asks for the machine in force, which it helps to make.
#include "platform/machine/ZvMachineFacts.h"

#include <QString>

// Drives C: (the home folder) and Z: (/), the host's removable media, the
// current and Documents folders seen through them, and the per-user files.
TZvMachine DefaultMachine();
// $XDG_DATA_HOME/Zarvex/registry.sqlite3 (~/.local/share when unset).
QString DefaultRegistryFile();
// Mounted removable media (under /media/<user>/ or /run/media/<user>/, on a
// block device that reports itself removable) get the next free letters from
// D: as removable drives.
void AddHostRemovableMedia(TZvMachine &AMachine);
// The XDG documents folder (user-dirs.dirs, else ~/Documents) as a host path.
QString HostDocumentsFolder();
// The registered window messages' table file in the user's runtime folder.
QString HostMessageTableFile();
