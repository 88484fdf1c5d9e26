#pragma once
// The stand-in machine in force. Tests install a machine of their own;
// nothing else changes it.
#include "platform/machine/ZvMachineFacts.h"

// The machine in force; the default one is made on first use, from any
// thread (start-up makes it before any thread starts).
const TZvMachine &Machine();
// Only while no other thread uses the machine (tests install theirs).
void SetMachine(const TZvMachine &AMachine);
