#pragma once
// A message bus of the test's own and python3-dbusmock's notification daemon on it, with a
// connection of the test to steer the daemon (its call log, its signals, its methods) and to
// send what another client of the session could send.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"

extern char** environ;

namespace test_support {

inline GVariant* call_on(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                         const char* member, GVariant* arguments, GError** error = nullptr) {
  return g_dbus_connection_call_sync(connection, destination, path, interface, member, arguments, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, error);
}

// dbus-daemon with the project's session configuration that starts no services.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const std::string config = std::string("--config-file=") + PELLUCOR_SOURCE_DIR + "/tests/fixtures/bus-without-services.conf";
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      end_with(test);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    EXPECT_FALSE(address_.empty()) << "dbus-daemon did not start";
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_TRUE(connection_) << (error ? error->message : "");
    g_clear_error(&error);
  }
  ~PrivateBus() {
    if (connection_) g_object_unref(connection_);
    end(pid_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // The test's own connection: another client of the session.
  GDBusConnection* connection() const { return connection_; }

  std::string owner_of(const char* name) const {
    GVariant* reply = call_on(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", g_variant_new("(s)", name));
    if (!reply) return {};
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string text = owner;
    g_variant_unref(reply);
    return text;
  }

 private:
  pid_t pid_ = -1;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
};

// python3-dbusmock's notification_daemon template. Its ids count up from 1.
class NotificationDaemon {
 public:
  // `capabilities`: the capability names, blank-separated; empty keeps the template's own list,
  // which offers "body-markup".
  explicit NotificationDaemon(const PrivateBus& bus, std::string capabilities = {})
      : bus_(bus), capabilities_(std::move(capabilities)) {
    start();
  }
  ~NotificationDaemon() { stop(); }

  void start() {
    // Everything the child needs is made before the fork: the test has threads.
    std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"python3", "-m", "dbusmock", "--template", "notification_daemon"};
    if (!capabilities_.empty()) {
      args.push_back("-p");
      args.push_back("{\"capabilities\": \"" + capabilities_ + "\"}");
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      end_with(test);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execve("/usr/bin/python3", argv.data(), envp.data());
      ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (owner().empty() && std::chrono::steady_clock::now() < deadline) g_usleep(10000);
    ASSERT_FALSE(owner().empty()) << "the notification daemon did not start";
  }

  // Ends the daemon and waits until its name is free again.
  void stop() {
    if (pid_ <= 0) return;
    end(pid_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!owner().empty() && std::chrono::steady_clock::now() < deadline) g_usleep(10000);
  }

  std::string owner() const { return bus_.owner_of("org.freedesktop.Notifications"); }

  // The argument tuples of every call of `method`, oldest first.
  std::vector<GVariant*> calls(const char* method) const {
    GVariant* reply = mock("GetMethodCalls", g_variant_new("(s)", method));
    std::vector<GVariant*> out;
    if (!reply) return out;
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* call = g_variant_get_child_value(list, i);
      GVariant* args = g_variant_get_child_value(call, 1);  // (t timestamp, av arguments)
      out.push_back(args);
      g_variant_unref(call);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return out;
  }
  std::size_t count(const char* method) const {
    auto all = calls(method);
    for (auto* v : all) g_variant_unref(v);
    return all.size();
  }

  // The daemon sends ActionInvoked(id, key) as the owner of the name.
  void click(std::uint32_t id, const char* key = "default") const {
    emit("ActionInvoked", "us", {g_variant_new_variant(g_variant_new_uint32(id)), g_variant_new_variant(g_variant_new_string(key))});
  }
  void close(std::uint32_t id) const {
    emit("NotificationClosed", "uu", {g_variant_new_variant(g_variant_new_uint32(id)), g_variant_new_variant(g_variant_new_uint32(2))});
  }

  // Replaces one of the daemon's methods by Python code (dbusmock's AddMethod).
  void replace_method(const char* name, const char* in, const char* out, const char* code) const {
    GVariant* reply = mock("AddMethod", g_variant_new("(sssss)", "org.freedesktop.Notifications", name, in, out, code));
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
  }

 private:
  GVariant* mock(const char* member, GVariant* arguments) const {
    GError* error = nullptr;
    GVariant* reply = call_on(bus_.connection(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              "org.freedesktop.DBus.Mock", member, arguments, &error);
    EXPECT_TRUE(reply) << member << ": " << (error ? error->message : "");
    g_clear_error(&error);
    return reply;
  }

  void emit(const char* name, const char* signature, std::vector<GVariant*> args) const {
    GVariant* array = g_variant_new_array(G_VARIANT_TYPE_VARIANT, args.data(), args.size());
    GVariant* reply = mock("EmitSignal", g_variant_new("(sss@av)", "org.freedesktop.Notifications", name, signature, array));
    if (reply) g_variant_unref(reply);
  }

  const PrivateBus& bus_;
  std::string capabilities_;
  pid_t pid_ = -1;
};

}  // namespace test_support
