#pragma once
// The shell's start-at-sign-in facility: one XDG autostart entry in <home>/.config/autostart,
// named after the application, that starts this program with the launch argument.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/facility.hpp"

namespace shell {

// The entry's Exec line for a program path (its quoting and the launch argument), or why the
// path cannot be written in an entry.
using ExecLineFor = std::function<std::expected<std::string, std::string>(const std::filesystem::path& program)>;

class StartAtSignIn final : public Facility {
 public:
  explicit StartAtSignIn(ExecLineFor exec_line) : exec_line_(std::move(exec_line)) {}

  std::string_view name() const override { return "autostart"; }
  void on_build(App& app) override;
  bool handle(App& app, FacilityCall& call) override;

  // True exactly when the entry file exists.
  std::expected<bool, std::string> is_enabled() const;
  // Writes the entry, making the autostart folder (not its parents) when it is missing.
  std::expected<void, std::string> enable() const;
  // Removes the entry when there is one.
  std::expected<void, std::string> disable() const;

 private:
  std::expected<std::filesystem::path, std::string> entry_file() const;

  ExecLineFor exec_line_;
  std::string app_name_;
};

// The facility registered with the application; its absence is an internal fault.
StartAtSignIn& start_at_sign_in(const App& app);

}  // namespace shell
