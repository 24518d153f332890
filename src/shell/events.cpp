/*
 * Keeps listener ids per web view and event, and runs event scripts in the pages that registered.
 * The ids only count registrations: delivery evaluates one script per window, however many ids it
 * holds. Building the script is separate from delivery, so one text can serve several windows.
 */
#include "shell/events.hpp"

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/origin.hpp"

namespace shell {

void EventHub::listen(WebKitWebView* view, const std::string& event, std::uint64_t id) { listeners_[view][event].insert(id); }

void EventHub::unlisten(WebKitWebView* view, const std::string& event, std::uint64_t id) {
  auto page = listeners_.find(view);
  if (page == listeners_.end()) return;
  auto ids = page->second.find(event);
  if (ids == page->second.end()) return;
  ids->second.erase(id);
  // listens() tests only that the event's entry exists, so an emptied set must go.
  if (ids->second.empty()) page->second.erase(ids);
}

void EventHub::forget(WebKitWebView* view) { listeners_.erase(view); }

bool EventHub::listens(WebKitWebView* view, const std::string& event) const {
  auto page = listeners_.find(view);
  return page != listeners_.end() && page->second.contains(event);
}

std::string EventHub::script(std::string_view event, std::string payload_json) {
  const std::string head =
      "window.__PELLUCOR_SHELL_DELIVER__ && window.__PELLUCOR_SHELL_DELIVER__(" + nlohmann::json(event).dump() + ", ";
  std::string script;
  script.reserve(head.size() + payload_json.size() + 2);
  script.append(head).append(payload_json);
  // Frees the payload's buffer once copied; the two bytes reserved above hold the closing ");".
  std::string().swap(payload_json);
  return script.append(");");
}

void EventHub::deliver(std::string_view label, const std::string& event, const std::string& script) {
  for (Window* window : app_.windows()) {
    if (!label.empty() && window->label() != label) continue;
    // The address is checked at delivery because registration does not look at it.
    if (!listens(window->web_view(), event) || !is_app_url(window->url())) continue;
    window->eval(script);
  }
}

}  // namespace shell
