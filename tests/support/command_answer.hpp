#pragma once
// Checking a command body's answer against a table row: it answers, or it fails with a text
// that begins as the row says (the rest is the system's).

#include <expected>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// An empty `error_start` means the command must answer.
template <class T>
void expect_answer(const std::expected<T, std::string>& answer, const std::string& error_start) {
  if (error_start.empty()) {
    EXPECT_TRUE(answer) << answer.error();
  } else if (!answer) {
    EXPECT_TRUE(answer.error().starts_with(error_start)) << answer.error();
  } else {
    ADD_FAILURE() << "answered where it should fail with " << error_start;
  }
}

}  // namespace test_support
