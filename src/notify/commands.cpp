#include "notify/commands.hpp"

#include "notify/show.hpp"

namespace notify {

// A plain function, not a coroutine: GCC 12 mislays a lambda's moved captures when the lambda
// is made inside a coroutine.
runtime::Task<std::expected<nlohmann::ordered_json, std::string>> notify(shell::App& app, std::string title,
                                                                          std::string body,
                                                                          std::optional<std::string> data) {
  return runtime::spawn_blocking<nlohmann::ordered_json>(
      "failed to show notification: the task",
      [&app, title = std::move(title), body = std::move(body), data = std::move(data)]() -> common::Result<nlohmann::ordered_json> {
        if (auto shown = show(app, title, body, data); !shown) return std::unexpected(shown.error());
        return nullptr;
      });
}

}  // namespace notify
