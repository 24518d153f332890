#include <fmt/format.h>

#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/facilities/facilities.hpp"

namespace shell {

namespace {

// Event names are kept to a plain alphabet so that a name never needs escaping anywhere.
bool valid_event_name(const nlohmann::json& name) {
  if (!name.is_string()) return false;
  const auto& text = name.get_ref<const std::string&>();
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

std::string target_label(const nlohmann::json& target) {
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object() && target.contains("label") && target["label"].is_string()) return target["label"].get<std::string>();
  return {};
}

class EventFacility final : public Facility {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(App& app, FacilityCall& call) override {
    const auto& args = call.args;
    if (call.command == "listen" || call.command == "unlisten" || call.command == "emit" || call.command == "emit_to") {
      if (!valid_event_name(args.value("event", nlohmann::json()))) {
        call.reply.reject("invalid event name: use letters, digits, '-', '/', ':' and '_'");
        return true;
      }
    }
    std::string event = args.value("event", std::string());
    if (call.command == "listen") {
      auto handler = args.find("handler");
      if (handler == args.end() || !handler->is_number_unsigned()) {
        call.reply.reject("listen needs a numeric handler id");
        return true;
      }
      app.events().listen(call.view, event, handler->get<std::uint64_t>());
      call.reply.resolve(*handler);
    } else if (call.command == "unlisten") {
      auto id = args.find("eventId");
      if (id != args.end() && id->is_number_unsigned()) app.events().unlisten(call.view, event, id->get<std::uint64_t>());
      call.reply.resolve(nullptr);
    } else if (call.command == "emit") {
      app.emit(event, args.value("payload", nlohmann::json()));
      call.reply.resolve(nullptr);
    } else if (call.command == "emit_to") {
      app.emit_to(target_label(args.value("target", nlohmann::json())), event, args.value("payload", nlohmann::json()));
      call.reply.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> make_event_facility() { return std::make_unique<EventFacility>(); }

}  // namespace shell
