/*
 * A D-Bus client with blocking calls and queued signals. Connection::subscribe registers match
 * rules with the bus and adds a filter, which runs on GDBus's worker thread and puts matching
 * signals into a shared Queue. Subscription::next takes them out on the subscriber's thread, with
 * the queue's mutex guarding the list. The rules and the connection pointer are set before the
 * filter is added and not changed afterwards, so they are read without the lock.
 */
#include "os/linux/notify/bus.hpp"

#include <chrono>

#include <gio/gio.h>

#include "common/handover.hpp"

namespace os::linux::bus {

namespace {

// Takes over the error and frees it, so the text is copied out first.
std::string taken(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A match rule has no escape inside quotes, so an apostrophe closes the quotes, is added as \' and
// opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// A field the rule leaves out matches anything; one it sets does not match a message that lacks
// it.
bool field_matches(const std::optional<std::string>& wanted, const char* actual) {
  return !wanted || (actual && *wanted == actual);
}

// Gives nothing for a missing or empty body, or for a first argument of another type, so a rule
// with arg0 does not match such signals.
std::optional<std::string> first_string(GVariant* body) {
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) == 0) return std::nullopt;
  Variant first = adopt(g_variant_get_child_value(body, 0));
  if (!g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(first.get(), nullptr));
}

}  // namespace

// Takes over one reference, whether the value is floating or already owned. A borrowed value needs
// g_variant_ref first, as in offer, or it would be released once too often.
Variant adopt(GVariant* value) {
  if (value) g_variant_take_ref(value);
  return Variant(value, [](GVariant* v) {
    if (v) g_variant_unref(v);
  });
}

// Fields that are not set are left out, so a rule with only member Ping gives
// type='signal',member='Ping'.
std::string Rule::text() const {
  std::string out = "type='signal'";
  auto add = [&](const char* key, const std::optional<std::string>& value) {
    if (value) out += std::string(",") + key + "=" + quoted(*value);
  };
  add("sender", sender);
  add("interface", interface);
  add("path", path);
  add("member", member);
  add("arg0", arg0);
  return out;
}

// The signals a subscription has seen and not yet read. Filled on GDBus's worker thread, read on
// the subscriber's thread.
struct Subscription::Queue {
  std::vector<Rule> rules;
  GDBusConnection* connection;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Signal> signals;

  // The filter sees every message on the connection, including those another subscription asked
  // the bus for, so the rules are tested again here. One matching rule is enough, and a signal
  // that matches two is still queued once.
  bool matches(GDBusMessage* message) const {
    GVariant* body = g_dbus_message_get_body(message);
    for (const auto& rule : rules) {
      if (field_matches(rule.sender, g_dbus_message_get_sender(message)) &&
          field_matches(rule.interface, g_dbus_message_get_interface(message)) &&
          field_matches(rule.path, g_dbus_message_get_path(message)) &&
          field_matches(rule.member, g_dbus_message_get_member(message)) &&
          (!rule.arg0 || first_string(body) == rule.arg0)) {
        return true;
      }
    }
    return false;
  }

  void offer(GDBusMessage* message) {
    if (!matches(message)) return;
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    GVariant* body = g_dbus_message_get_body(message);
    // The body belongs to the message, so a reference of its own is taken. A signal without a body
    // gets an empty tuple, which spares readers a null check.
    Signal signal{text(g_dbus_message_get_sender(message)), text(g_dbus_message_get_path(message)),
                  text(g_dbus_message_get_interface(message)), text(g_dbus_message_get_member(message)),
                  body ? adopt(g_variant_ref(body)) : adopt(g_variant_new_tuple(nullptr, 0))};
    // The signal is built before locking, so the mutex is held only for the push and the wake-up.
    std::lock_guard lock(mutex);
    signals.push_back(std::move(signal));
    arrived.notify_one();
  }
};

common::Result<std::shared_ptr<Connection>> Connection::open(const std::string& address) {
  GError* error = nullptr;
  // This opens a connection of its own, not the process's shared one, so close affects only its
  // own users. The message-bus flag makes GDBus register with the bus for a unique name.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) return std::unexpected(taken(error));
  // With this set, GDBus would end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  // subscribe uses shared_from_this, which needs the object to be held by a shared_ptr.
  return std::shared_ptr<Connection>(new Connection(connection));
}

Connection::~Connection() { g_object_unref(connection_); }

// G_MAXINT means no timeout, so this blocks until a reply, an error or the end of the connection.
// No reply type is given, so callers have to check what they unpack.
common::Result<Variant> Connection::call(const std::string& destination, const std::string& path,
                                         const std::string& interface, const std::string& member,
                                         GVariant* arguments) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, destination.c_str(), path.c_str(), interface.c_str(),
                                                member.c_str(), arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
                                                nullptr, &error);
  if (!reply) return std::unexpected(taken(error));
  return adopt(reply);
}

common::Result<std::unique_ptr<Subscription>> Connection::subscribe(std::vector<Rule> rules) {
  std::vector<std::string> texts;
  for (const auto& rule : rules) {
    // The exact texts are kept, because RemoveMatch has to be given the same rule as AddMatch.
    texts.push_back(rule.text());
    auto added = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
                      g_variant_new("(s)", texts.back().c_str()));
    if (!added) return std::unexpected(added.error());
  }
  auto queue = std::make_shared<Subscription::Queue>();
  queue->rules = std::move(rules);
  queue->connection = connection_;
  // The filter runs on GDBus's worker thread and its data is freed once no filter call can
  // reach it any more, both ordered by GDBus's own locks.
  auto* data = new std::shared_ptr<Subscription::Queue>(queue);
  common::handing_over(data);
  unsigned filter = g_dbus_connection_add_filter(
      connection_,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
        common::taking_over(data);
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL) {
          (*static_cast<std::shared_ptr<Subscription::Queue>*>(data))->offer(message);
        }
        common::handing_over(data);
        // Returning the message lets GDBus go on handling it; null would drop it, including the
        // replies that call waits for.
        return message;
      },
      data,
      [](gpointer data) {
        common::taking_over(data);
        delete static_cast<std::shared_ptr<Subscription::Queue>*>(data);
      });
  return std::make_unique<Subscription>(shared_from_this(), queue, filter, std::move(texts));
}

// A waiting next sees the closed connection at its next check and returns empty once its queue is
// drained.
void Connection::close() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
}

Subscription::Subscription(std::shared_ptr<Connection> connection, std::shared_ptr<Queue> queue, unsigned filter,
                           std::vector<std::string> rules)
    : connection_(std::move(connection)), queue_(std::move(queue)), filter_(filter), rules_(std::move(rules)) {}

// The filter goes first, so no new signals are queued while the rules are removed. On a closed
// connection the bus has already dropped the rules, so there is nothing to undo.
Subscription::~Subscription() {
  g_dbus_connection_remove_filter(connection_->connection_, filter_);
  if (g_dbus_connection_is_closed(connection_->connection_)) return;
  for (const auto& rule : rules_) {
    connection_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RemoveMatch",
                      g_variant_new("(s)", rule.c_str()));
  }
}

std::optional<Signal> Subscription::next() {
  std::unique_lock lock(queue_->mutex);
  for (;;) {
    // The queue is looked at before the connection, so signals that arrived before a close are
    // still delivered. Waiting releases the mutex so that offer can push, and each wake-up, even
    // one without cause, tests both again.
    if (!queue_->signals.empty()) {
      Signal signal = std::move(queue_->signals.front());
      queue_->signals.pop_front();
      return signal;
    }
    if (g_dbus_connection_is_closed(queue_->connection)) return std::nullopt;
    // GDBus reports a closed connection only to a main loop this thread does not run, so the
    // wait looks at the connection now and then.
    queue_->arrived.wait_for(lock, std::chrono::seconds(2));
  }
}

}  // namespace os::linux::bus
