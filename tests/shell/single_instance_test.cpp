#include "shell/platform/single_instance.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(SingleInstance, ACopyOnItsWayOutTakesNoMoreLinks) {
  const QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  int argument_count = 1;
  char name[] = "single_instance_test";
  char* arguments[] = {name, nullptr};
  const QCoreApplication application{argument_count, arguments};

  SingleInstance first;
  ASSERT_TRUE(first.claim(""));
  SingleInstance second;
  EXPECT_FALSE(second.claim("tavrin://early"));

  // A later copy waits for the lock instead, and runs by itself once no one answers.
  first.stop_taking_links();
  SingleInstance third;
  EXPECT_TRUE(third.claim("tavrin://late"));
}

}  // namespace
}  // namespace shell
