#pragma once
// Another user for tests run as root: the user nobody, a forked child that
// becomes it, and a skip where the test does not run as root.
#include <QTest>

#include <functional>
#include <initializer_list>
#include <sys/types.h>
#include <unistd.h>

// Skips the running test, saying AWhy, unless it runs as root.
#define ZV_SKIP_UNLESS_ROOT(AWhy)                                                                                       \
  do {                                                                                                                 \
    if (::geteuid() != 0)                                                                                              \
      QSKIP(AWhy);                                                                                                     \
  } while (false)

struct TZvTestUser {
  uid_t Uid;
  gid_t Gid;
};

// The user nobody and its group (65534 where the system does not name it).
TZvTestUser Nobody();
// Makes this process nobody, with AGroups as its only extra groups; false
// when it cannot. For a forked child.
bool BecomeNobody(std::initializer_list<gid_t> AGroups = {});
// Runs AWork as nobody in a forked child; true when it ended without
// raising.
bool AsNobody(const std::function<void()> &AWork);
