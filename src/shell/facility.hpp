#pragma once
// A facility of the shell (events, dialogs, opener, ...): commands named
// "plugin:{facility}|{command}" that pass the permission check reach it.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/invoke.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class App;

struct FacilityCall {
  std::string command;
  nlohmann::json args;  // the arguments object (an empty object when the page sent none)
  const CommandScope* scope = nullptr;
  std::string label;    // the sending window
  WebKitWebView* view = nullptr;
  Reply reply;
};

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // Scripts this facility adds to every web view, after the core script.
  virtual std::vector<std::string_view> scripts() const { return {}; }
  // Called once while the application is built, before the setup hook.
  virtual void on_build(App&) {}
  // Handles one call on the main thread; false when the facility has no such command.
  virtual bool handle(App& app, FacilityCall& call) = 0;
};

}  // namespace shell
