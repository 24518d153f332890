#pragma once
// The notification centre: the host's side of the Desktop Notifications protocol on the
// session bus. It posts notifications, remembers which are on screen, and hands clicks on them
// to its owner. Two threads listen: "notification-clicks" (clicks and closes) and
// "notification-service" (the service starting, stopping or being replaced).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "os/linux/notify/bus.hpp"
#include "os/linux/notify/shown.hpp"

namespace os::linux::notify {

inline constexpr std::string_view kService = "org.freedesktop.Notifications";
inline constexpr std::string_view kPath = "/org/freedesktop/Notifications";
inline constexpr std::string_view kIconName = "pellucor-desktop";

// What the centre is made from; the program takes it from its environment and configuration.
struct Settings {
  std::string bus_address;  // the session bus
  std::string app_name;
  std::string icon;
};

// What a click on one of the host's notifications does, given the page's data for it. Called
// on the thread "notification-clicks".
using OnClick = std::function<void(std::optional<std::string> data)>;

enum class Markup { Unknown, Yes, No };

class Center {
 public:
  // Connects, subscribes and starts both threads.
  static common::Result<std::shared_ptr<Center>> connect(Settings settings, OnClick on_click);
  // Closes the connection, which ends both threads.
  ~Center();

  // Shows one notification and remembers its id with `data`.
  common::Result<void> post(const std::string& title, const std::string& body, std::optional<std::string> data);

  // How many notifications it may still hear about.
  std::size_t remembered() const;

  struct Shared;

 private:
  Center(std::shared_ptr<bus::Connection> connection, Settings settings, std::shared_ptr<Shared> shared)
      : connection_(std::move(connection)), settings_(std::move(settings)), shared_(std::move(shared)) {}

  // Whether the body is sent as markup: asked of the service until it has answered.
  bool markup();

  std::shared_ptr<bus::Connection> connection_;
  Settings settings_;
  std::shared_ptr<Shared> shared_;
};

// The icon file "<appdir>/pellucor-desktop.png" when it is a regular file with a UTF-8 path,
// else the icon name "pellucor-desktop".
std::string icon(const std::optional<std::string>& appdir);

// "&", "<" and ">" as their entities; nothing else changes.
std::string escape_markup(std::string_view text);

// Starts `work` on a detached operating-system thread of that name; fails with "could not start
// the {name} thread: {cause}".
common::Result<void> spawn(std::string_view name, std::function<void()> work);

}  // namespace os::linux::notify
