#pragma once
// Lets one test executable hold several QTest classes: each tst_*.cpp ends with
// ZV_TEST(ClassName) and the shared main runs them all.
#include <QObject>
#include <functional>
#include <vector>

namespace ZvTest {
using Factory = std::function<QObject *()>;
std::vector<Factory> &Registry();
struct Registrar {
  explicit Registrar(Factory AFactory) { Registry().push_back(std::move(AFactory)); }
};
} // namespace ZvTest

#define ZV_TEST(TestClass) \
  static ZvTest::Registrar TestClass##Registrar([]() -> QObject * { return new TestClass; });
