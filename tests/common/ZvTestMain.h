#pragma once
// Lets one test executable hold several QTest classes: each tst_*.cpp ends with
// ZV_TEST(ClassName) and the shared main runs the class named on its command
// line. Every class runs in a process of its own, so nothing one class does
// (a skip in initTestCase, a crash, a changed global) can hide another.
// ZV_TEST_CHILD(ClassName) registers a class that another test starts in a
// child process under conditions it sets up (a compositor, a display); it is
// not run on its own.
#include <QObject>
#include <functional>
#include <vector>

namespace ZvTest {
using Factory = std::function<QObject *()>;
struct Entry {
  Factory Make;
  bool ChildOnly;
};
std::vector<Entry> &Registry();
struct Registrar {
  Registrar(Factory AFactory, bool AChildOnly) { Registry().push_back({std::move(AFactory), AChildOnly}); }
};
} // namespace ZvTest

#define ZV_TEST(TestClass) \
  static ZvTest::Registrar TestClass##Registrar([]() -> QObject * { return new TestClass; }, false);
#define ZV_TEST_CHILD(TestClass) \
  static ZvTest::Registrar TestClass##Registrar([]() -> QObject * { return new TestClass; }, true);
