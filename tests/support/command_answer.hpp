#pragma once
// Running a command body to its answer, and checking an answer against a table row: it
// answers, or it fails with a text that begins as the row says (the rest is the system's).

#include <chrono>
#include <expected>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace test_support {

// Waits for the task's result on the run time; a minute only guards against a hung test.
template <class T>
T run(runtime::Task<T> task) {
  auto result = runtime::block_on(std::move(task), std::chrono::minutes(1));
  if (!result) ADD_FAILURE() << "the command never answered";
  return result ? std::move(*result) : T{};
}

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
