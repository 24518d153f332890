#pragma once
// A small D-Bus client over GDBus for the notification centre: one private connection to a
// message bus, method calls that wait for their reply, and subscriptions whose matching signals
// are read one by one by a blocking loop.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace os::linux::bus {

// A GVariant reference that is released with its owner.
using Variant = std::shared_ptr<GVariant>;
// Takes over one reference of `value` (a floating one is sunk).
Variant adopt(GVariant* value);

// The fields of a match rule; a field left empty does not restrict.
struct Rule {
  std::optional<std::string> sender, interface, path, member, arg0;

  std::string text() const;  // the rule as the bus reads it, type='signal' first
};

struct Signal {
  std::string sender;  // the unique (or, for the bus itself, well-known) name of the sending connection
  std::string path, interface, member;
  Variant body;  // an empty tuple for a signal without a body
};

class Subscription;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Opens a private connection to the message bus at `address` and says hello to it.
  static common::Result<std::shared_ptr<Connection>> open(const std::string& address);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Calls a method and waits, without a time-out of its own, for the reply's body.
  common::Result<Variant> call(const std::string& destination, const std::string& path, const std::string& interface,
                               const std::string& member, GVariant* arguments) const;

  // Asks the bus for the signals of `rules` and queues every incoming signal that matches one
  // of them, in the order they arrive.
  common::Result<std::unique_ptr<Subscription>> subscribe(std::vector<Rule> rules);

  // Closes the connection; every subscription ends.
  void close();

 private:
  friend class Subscription;
  explicit Connection(GDBusConnection* connection) : connection_(connection) {}
  GDBusConnection* connection_;
};

class Subscription {
 public:
  struct Queue;
  Subscription(std::shared_ptr<Connection> connection, std::shared_ptr<Queue> queue, unsigned filter,
               std::vector<std::string> rules);
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // The next matching signal; nothing once the connection is closed.
  std::optional<Signal> next();

 private:
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<Queue> queue_;
  unsigned filter_;
  std::vector<std::string> rules_;
};

}  // namespace os::linux::bus
