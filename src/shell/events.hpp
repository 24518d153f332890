#pragma once
// Which page listens for which event. Main thread only; App::emit posts here.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class App;

class EventHub {
 public:
  explicit EventHub(App& app) : app_(app) {}

  void listen(WebKitWebView* view, const std::string& event, std::uint64_t id);
  void unlisten(WebKitWebView* view, const std::string& event, std::uint64_t id);
  // A page that starts loading has no listeners any more.
  void forget(WebKitWebView* view);
  bool listens(WebKitWebView* view, const std::string& event) const;

  // The script that hands the event to a page: the payload's text, once, with a call around it.
  static std::string script(std::string_view event, std::string payload_json);
  // Runs the event's script in every page of the app origin that listens for it (only in the
  // window `label` when one is given). Main thread.
  void deliver(std::string_view label, const std::string& event, const std::string& script);

 private:
  App& app_;
  std::map<WebKitWebView*, std::map<std::string, std::set<std::uint64_t>>> listeners_;
};

}  // namespace shell
