#pragma once
// What a page that forwards bytes as they come sends to one link without awaiting: a first
// write so big that reading and decoding its arguments keeps its task far longer than each
// small one behind it needs to reach the link, then small numbered ones. A path that lets one
// call overtake another on its way to the link therefore shows it, whatever the scheduling.

#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "page_call.hpp"

namespace test_support {

struct NumberedWrites {
  std::vector<std::string> pieces;

  NumberedWrites(std::size_t first_size, std::size_t count) {
    pieces.push_back("<0:" + std::string(first_size, 'x') + ">");
    for (std::size_t i = 1; i < count; ++i) pieces.push_back(fmt::format("<{}>", i));
  }

  // Every piece once, in call order: all the peer may receive.
  std::string stream() const {
    std::string all;
    for (const auto& piece : pieces) all += piece;
    return all;
  }
};

inline std::string base64_of(const std::string& bytes) {
  return common::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Sends one call per piece, `args` making the arguments from the piece's Base64, without
// awaiting any; then waits for every answer and expects each to be null.
template <class Args>
void send_unawaited(shell::App& app, const std::vector<std::string>& pieces, const std::string& name, Args args,
                    std::vector<shell::Reply>& replies) {
  std::vector<std::future<PageAnswer>> answers;
  for (const auto& piece : pieces) answers.push_back(send(app, name, args(base64_of(piece)), replies));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto answer = answer_to(answers[i]);
    EXPECT_TRUE(answer.ok && answer.json == "null") << name << " #" << i << ": " << answer.json;
  }
}

}  // namespace test_support
