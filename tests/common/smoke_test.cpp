/*
 * Runs the talvo binary without arguments and expects exit 0 with its banner on standard output.
 */
#include "support/run_talvo.hpp"

#include <gtest/gtest.h>

TEST(Binary, RunsWithoutArguments) {
  const auto result = talvo::testing::runTalvo({});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("TORV talvo monorepo toolkit"), std::string::npos);
}
