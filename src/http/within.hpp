#pragma once
// A blocking request run on the run time's blocking pool while the calling thread waits for it,
// at most for a whole limit. For the start-up, before the main loop runs.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"

namespace http {

namespace detail {

template <class T>
runtime::Task<std::expected<T, std::string>> on_blocking_pool(std::function<std::expected<T, std::string>()> work) {
  co_return co_await runtime::spawn_blocking<T>("asking the feed", std::move(work));
}

}  // namespace detail

// The work's result; nothing when `limit` passed first or the work could not run to its end.
// The work then goes on by itself and its result is dropped.
template <class T>
std::optional<T> within(std::chrono::milliseconds limit, std::function<T()> work) {
  std::function<std::expected<T, std::string>()> wrapped = [work = std::move(work)]() -> std::expected<T, std::string> {
    return work();
  };
  auto result = runtime::block_on(detail::on_blocking_pool<T>(std::move(wrapped)), limit);
  if (!result || !*result) return std::nullopt;
  return std::move(**result);
}

}  // namespace http
