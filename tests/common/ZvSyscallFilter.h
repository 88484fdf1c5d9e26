#pragma once
// Fault injection for tests: a system call made to fail in this process.

// From here on the system call ACall (a __NR_ number) fails with AError in
// this process and its children; false where the machine does not let a
// process filter its system calls. Meant for a forked child.
bool RefuseSystemCall(int ACall, int AError);
// The same, where the process is killed (SIGSYS) when it makes ACall, as a
// kill at that instruction would leave things.
bool KillAtSystemCall(int ACall);
