#include "common/emitter.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace common {

Emitter family_emitter(std::string family, EventSink send) {
  std::string note = family + "-note";
  return std::make_shared<const EventSink>(
      [family = std::move(family), note = std::move(note), send = std::move(send)](std::string_view event,
                                                                                   const nlohmann::ordered_json& payload) {
        if (event == note) {
          std::string text;
          if (payload.is_object()) {
            if (auto it = payload.find("text"); it != payload.end() && it->is_string()) text = it->get<std::string>();
          }
          fmt::print(stderr, "{}: {}\n", family, text);
          std::fflush(stderr);
        }
        send(event, payload);
      });
}

}  // namespace common
