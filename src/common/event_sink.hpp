#pragma once
// Where a module sends its events: the application's pages in the host (App::emit), a list
// in tests. Called from any thread; it never waits. Payload keys go out in the order they were
// written, since the page reads some payloads by position.

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace common {

using EventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

}  // namespace common
