#pragma once
// A command as the main window's page of the app origin sends it, and the same through the
// dispatcher to its answer.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "shell/invoke.hpp"

namespace test_support {

inline shell::Invoke page_call(std::string name, std::string args, shell::Reply reply) {
  shell::Invoke invoke;
  invoke.name = std::move(name);
  invoke.body = std::move(args);
  invoke.origin = "pellucor://localhost";
  invoke.label = "main";
  invoke.reply = std::move(reply);
  return invoke;
}

struct PageAnswer {
  bool ok;
  std::string json;
};

// Sends the call through the dispatcher without waiting, as a page that does not await it;
// the answer arrives in the future. `replies` keeps each reply, so that a call left unanswered
// stays pending.
inline std::future<PageAnswer> send(shell::App& app, std::string name, std::string args,
                                    std::vector<shell::Reply>& replies) {
  auto promise = std::make_shared<std::promise<PageAnswer>>();
  shell::Invoke invoke = page_call(std::move(name), std::move(args), shell::Reply([promise](bool ok, std::string json) {
                                     promise->set_value({ok, std::move(json)});
                                   }));
  replies.push_back(invoke.reply);
  EXPECT_TRUE(core::dispatch(app, std::move(invoke)));
  return promise->get_future();
}

// The answer of a call sent; a minute is only a guard against a hung test.
inline PageAnswer answer_to(std::future<PageAnswer>& answer) {
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return {false, "no answer"};
  return answer.get();
}

// Sends the call through the dispatcher and waits for its answer.
inline PageAnswer answer_of(shell::App& app, std::string name, std::string args, std::vector<shell::Reply>& replies) {
  auto answer = send(app, std::move(name), std::move(args), replies);
  return answer_to(answer);
}

}  // namespace test_support
