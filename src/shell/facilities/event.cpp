/*
 * Lets pages subscribe to named events, drop a subscription and send events to one window or to
 * all. The handler checks the command first, then the event name, and only then the arguments of
 * the particular command, so a refused call changes no subscription and sends nothing.
 * Subscriptions are kept by the application's event registry under the calling view, while emitted
 * payloads leave through the application as JSON text.
 */
#include <cctype>

#include <fmt/format.h>

#include "common/record_json.hpp"
#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/facilities/facilities.hpp"

namespace shell {

namespace {

namespace rj = common::record_json;

// Event names are kept to a plain alphabet so that a name never needs escaping anywhere.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // Read as unsigned because `std::isalnum` is undefined for negative values, which bytes above
  // 127 would be with a signed char.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

// The window a target names: a label, or an object with a `label`; any other object
// (`{kind: "Any"}`) names every window, as the empty label does.
std::expected<std::string, std::string> target_label(const nlohmann::json& args) {
  auto target = args.find("target");
  if (target == args.end()) return std::unexpected(std::string("missing field `target`"));
  if (target->is_string()) return target->get<std::string>();
  if (!target->is_object()) return std::unexpected(rj::type_error(*target, "a string or a map", "target"));
  auto label = rj::optional<std::string>(*target, "label");
  if (!label) return std::unexpected(label.error());
  return label->value_or(std::string());
}

class EventFacility final : public Facility {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(App& app, FacilityCall& call) override {
    const std::string& c = call.command;
    if (c != "listen" && c != "unlisten" && c != "emit" && c != "emit_to") return false;
    // Returns true so that a branch can refuse and finish in one statement: the call counts as
    // handled.
    auto refuse = [&](const std::string& why) {
      call.reply.reject(invalid_args("event", c, why));
      return true;
    };
    auto event = rj::required<std::string>(call.args, "event");
    if (!event) return refuse(event.error());
    if (!valid_event_name(*event)) {
      call.reply.reject("invalid event name: use letters, digits, '-', '/', ':' and '_'");
      return true;
    }
    if (c == "listen") {
      auto handler = rj::required<std::uint64_t>(call.args, "handler");
      if (!handler) return refuse(handler.error());
      app.events().listen(call.view, *event, *handler);
      // The number the page sent as `handler` is also the answer; no separate id is made here.
      call.reply.resolve(*handler);
    } else if (c == "unlisten") {
      auto id = rj::required<std::uint64_t>(call.args, "eventId");
      if (!id) return refuse(id.error());
      app.events().unlisten(call.view, *event, *id);
      call.reply.resolve(nullptr);
    } else {
      // Stays empty for a plain `emit`, which therefore reaches every window.
      std::string label;
      if (c == "emit_to") {
        auto target = target_label(call.args);
        if (!target) return refuse(target.error());
        label = std::move(*target);
      }
      // A missing payload is sent as the text "null". A given one is written compactly, and
      // invalid UTF-8 in it is replaced, where the default error handler would throw.
      auto payload = call.args.find("payload");
      app.emit_text_to(label, *event,
                       payload == call.args.end()
                           ? std::string("null")
                           : payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      call.reply.resolve(nullptr);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Facility> make_event_facility() { return std::make_unique<EventFacility>(); }

}  // namespace shell
