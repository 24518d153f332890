/*
 * Holds two facilities that do no work of their own, one that only supplies scripts and one that
 * refuses whatever command it gets, together with the builders of the shared rejection texts.
 */
#include <fmt/format.h>

#include "shell/facilities/facilities.hpp"

namespace shell {

namespace {

class ScriptFacility final : public Facility {
 public:
  ScriptFacility(std::string name, std::vector<std::string_view> scripts) : name_(std::move(name)), scripts_(std::move(scripts)) {}
  std::string_view name() const override { return name_; }
  // Only the views are stored and copied, so the script text must outlive the facility; string
  // literals do.
  std::vector<std::string_view> scripts() const override { return scripts_; }
  // No command is known here, so the reply is left unanswered for the caller.
  bool handle(App&, FacilityCall&) override { return false; }

 private:
  std::string name_;
  std::vector<std::string_view> scripts_;
};

class UnavailableFacility final : public Facility {
 public:
  explicit UnavailableFacility(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Unlike the script facility, this one claims every command, so the page gets a rejection that
  // names it.
  bool handle(App&, FacilityCall& call) override {
    call.reply.reject(not_available(name_, call.command));
    return true;
  }

 private:
  std::string name_;
};

}  // namespace

// For "dialog" and "save" the text is "plugin:dialog|save is not available in this host".
std::string not_available(std::string_view facility, std::string_view command) {
  return fmt::format("plugin:{}|{} is not available in this host", facility, command);
}

std::string invalid_args(std::string_view facility, std::string_view command, std::string_view why) {
  return fmt::format("invalid args for command plugin:{}|{}: {}", facility, command, why);
}

std::unique_ptr<Facility> make_script_facility(std::string name, std::vector<std::string_view> scripts) {
  return std::make_unique<ScriptFacility>(std::move(name), std::move(scripts));
}

std::unique_ptr<Facility> make_unavailable_facility(std::string name) { return std::make_unique<UnavailableFacility>(std::move(name)); }

}  // namespace shell
