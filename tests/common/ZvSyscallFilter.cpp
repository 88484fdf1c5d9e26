/*
 * Installs a seccomp filter of four instructions: load the call number, compare it with ACall,
 * return the chosen action on a match, and allow every other call. PR_SET_NO_NEW_PRIVS comes first
 * because the kernel requires it before an unprivileged process may install a filter. A filter
 * cannot be removed later.
 */
#include "tests/common/ZvSyscallFilter.h"

#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

namespace {
// ACall gets AAction; every other call is let through.
bool FilterSystemCall(int ACall, unsigned AAction) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(ACall), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, AAction),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}
} // namespace

bool RefuseSystemCall(int ACall, int AError) {
  // The errno value travels in the low bits of the return action.
  return FilterSystemCall(ACall, SECCOMP_RET_ERRNO | static_cast<unsigned>(AError));
}

bool KillAtSystemCall(int ACall) { return FilterSystemCall(ACall, SECCOMP_RET_KILL_PROCESS); }
