/*
 * Looks up the user nobody and lets a forked child drop to it: AsNobody forks, the child calls
 * BecomeNobody and runs the work, and the parent reads success from the child's exit status.
 */
#include "ZvTestUsers.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <vector>

TZvTestUser Nobody() {
  const struct passwd *nobody = ::getpwnam("nobody");
  return nobody ? TZvTestUser{nobody->pw_uid, nobody->pw_gid} : TZvTestUser{65534, 65534};
}

bool BecomeNobody(std::initializer_list<gid_t> AGroups) {
  const TZvTestUser nobody = Nobody();
  const std::vector<gid_t> groups(AGroups);
  // Groups, then group id, then user id: once setuid gives up root, the other two calls would be
  // refused.
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(nobody.Gid) == 0 && ::setuid(nobody.Uid) == 0;
}

bool AsNobody(const std::function<void()> &AWork) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Exit 3 means the drop failed and 1 an exception; the parent only tells 0 from the rest.
    if (!BecomeNobody())
      ::_exit(3);
    try {
      AWork();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
