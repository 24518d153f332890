/*
 * Lets tasks await calls to BlueZ and fans its signals out to watches. A request goes from the
 * awaiting task to the BlueZ thread, and its outcome is posted back to the task's executor. open()
 * makes a connection with three registrations that share one SignalHub; the hub passes signals to
 * the live watches and tells them when there will be no more. It holds watches weakly, so the
 * caller of watch() must keep the returned handle for as long as it wants callbacks.
 */
#include "ble/bluez/client.hpp"

#include <mutex>

#include <gio/gio.h>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "ble/bluez/bus_thread.hpp"

namespace ble::bluez {

// Reached from BlueZ's thread through the signal subscriptions, and from the client's users
// when they add a watch.
struct SignalHub {
  // Guards both members below. Callbacks run with it released, since one of them may call watch(),
  // which locks it again.
  std::mutex mutex;
  std::vector<std::weak_ptr<Watch>> watches;
  // Once true it stays true: later signals are dropped and later watches get only on_end.
  bool ended = false;

  void dispatch(const Signal& signal);
  void end();
};

namespace {

constexpr const char* kBluez = "org.bluez";

// Resumes the waiting task on its own executor with the outcome.
template <class T, class Handler>
std::function<void(Result<T>)> resumer(Handler handler) {
  auto executor = asio::get_associated_executor(handler);
  // std::function needs a copyable target, while an asio handler may be move-only, so the copies
  // share one handler. It completes a single wait, so just one call may be made across all copies.
  auto shared = std::make_shared<Handler>(std::move(handler));
  return [shared, executor](Result<T> result) {
    // Posting keeps the task off the BlueZ thread, where it would hold up signals and replies.
    asio::post(executor, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
  };
}

using Hub = SignalHub;

std::shared_ptr<Hub>& hub_of(gpointer data) { return *static_cast<std::shared_ptr<Hub>*>(data); }
// Each GLib registration owns a heap copy of the shared_ptr, which keeps the hub alive until that
// registration is dropped; drop_hub is the matching destroy callback.
gpointer hub_data(const std::shared_ptr<Hub>& hub) { return new std::shared_ptr<Hub>(hub); }
void drop_hub(gpointer data) { delete static_cast<std::shared_ptr<Hub>*>(data); }

void on_bluez_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* member,
                     GVariant* parameters, gpointer data) {
  hub_of(data)->dispatch(Signal{path, interface, member, parameters});
}

// bluetoothd left the bus (or another took its name): everything it told us is void.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  const gchar* old_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", nullptr, &old_owner, nullptr);
  // An empty old owner means the name was free: ("org.bluez", "", ":1.5") is bluetoothd arriving
  // and is ignored, while ("org.bluez", ":1.5", "") is it leaving and ends the hub.
  if (old_owner && *old_owner) hub_of(data)->end();
}

// Covers closes that ~Client did not start, as that disconnects this handler first.
void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) { hub_of(data)->end(); }

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the function call() allocated for this reply, so it is freed on both paths.
  std::unique_ptr<std::function<void(Result<Variant>)>> finish(
      static_cast<std::function<void(Result<Variant>)>*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    (*finish)(std::unexpected(take_error(error)));
    return;
  }
  (*finish)(Variant(reply));
}

}  // namespace

void SignalHub::dispatch(const Signal& signal) {
  std::vector<std::shared_ptr<Watch>> live;
  {
    std::lock_guard lock(mutex);
    if (ended) return;
    // One pass drops watches whose owners are gone and takes strong references to the rest, so no
    // Watch is destroyed while its callback runs.
    std::erase_if(watches, [&](const std::weak_ptr<Watch>& weak) {
      auto watch = weak.lock();
      if (!watch) return true;
      live.push_back(std::move(watch));
      return false;
    });
  }
  // A watch added by one of these callbacks is not in `live` and sees signals from the next one
  // on.
  for (const auto& watch : live) {
    if (watch->on_signal) watch->on_signal(signal);
  }
}

// A lost owner, a closed connection and ~Client all lead here; the first takes the whole list, so
// a watch hears of the end at most once.
void SignalHub::end() {
  std::vector<std::weak_ptr<Watch>> ending;
  {
    std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
    ending.swap(watches);
  }
  for (const auto& weak : ending) {
    if (auto watch = weak.lock(); watch && watch->on_end) watch->on_end();
  }
}

Client::Client(GDBusConnection* connection, std::shared_ptr<SignalHub> hub, unsigned bluez_signals,
               unsigned owner_signals, unsigned long closed_handler)
    : connection_(connection),
      hub_(std::move(hub)),
      bluez_signals_(bluez_signals),
      owner_signals_(owner_signals),
      closed_handler_(closed_handler) {}

// Only queues the teardown, so the destructor does not wait for the bus. The job carries copies
// because the Client may be gone when it runs.
Client::~Client() {
  on_bus_thread(
      [connection = connection_, hub = hub_, bluez = bluez_signals_, owner = owner_signals_, closed = closed_handler_] {
        g_dbus_connection_signal_unsubscribe(connection, bluez);
        g_dbus_connection_signal_unsubscribe(connection, owner);
        // Disconnected before the close, so on_closed does not report it; hub->end() below tells
        // the watches instead.
        g_signal_handler_disconnect(connection, closed);
        g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
        g_object_unref(connection);
        hub->end();
      });
}

runtime::Task<Result<std::shared_ptr<Client>>> Client::open() {
  using Opened = Result<std::shared_ptr<Client>>;
  auto initiate = [](auto handler) {
    auto finish = resumer<std::shared_ptr<Client>>(std::move(handler));
    on_bus_thread([finish] {
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
      if (!address) {
        finish(std::unexpected(take_error(error)));
        return;
      }
      auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      // This is a private connection, not the shared one of g_bus_get, so ~Client may close it. It
      // is started on the BlueZ thread because completions and signals arrive on the context that
      // is thread-default there.
      g_dbus_connection_new_for_address(
          address, flags, nullptr, nullptr,
          [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Opened)>> finish(static_cast<std::function<void(Opened)>*>(data));
            GError* error = nullptr;
            GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
            if (!connection) {
              (*finish)(std::unexpected(take_error(error)));
              return;
            }
            auto hub = std::make_shared<Hub>();
            // With no filter beyond the sender, the signals of all BlueZ objects arrive here, and
            // the watches pick out their own.
            unsigned bluez =
                g_dbus_connection_signal_subscribe(connection, kBluez, nullptr, nullptr, nullptr, nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, on_bluez_signal, hub_data(hub), drop_hub);
            // The filter on the first argument limits this to ownership changes of org.bluez.
            unsigned owner = g_dbus_connection_signal_subscribe(
                connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                kBluez, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, hub_data(hub), drop_hub);
            unsigned long closed = g_signal_connect_data(
                connection, "closed", G_CALLBACK(on_closed), hub_data(hub),
                [](gpointer data, GClosure*) { drop_hub(data); }, GConnectFlags(0));
            (*finish)(std::shared_ptr<Client>(new Client(connection, std::move(hub), bluez, owner, closed)));
          },
          new std::function<void(Opened)>(finish));
      // GIO has its own copy of the address, although the connection is still being made.
      g_free(address);
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Opened)>(initiate, asio::use_awaitable);
}

runtime::Task<Result<Variant>> Client::call(std::string path, std::string interface, std::string method,
                                            Variant arguments, std::chrono::milliseconds limit,
                                            const Cancellation* cancel) {
  auto initiate = [&](auto handler) {
    auto finish = resumer<Variant>(std::move(handler));
    // The job gets its own references and copies, so it does not depend on the Client or the
    // Cancellation still existing when the BlueZ thread reaches it. They travel as raw pointers
    // because a std::function must be copyable.
    auto* connection = static_cast<GDBusConnection*>(g_object_ref(connection_));
    GVariant* args = arguments.release();
    auto* cancellable = cancel ? static_cast<GCancellable*>(g_object_ref(cancel->handle())) : nullptr;
    on_bus_thread([connection, args, cancellable, path, interface, method, limit, finish] {
      g_dbus_connection_call(connection, kBluez, path.c_str(), interface.c_str(), method.c_str(), args, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), cancellable, on_reply,
                             new std::function<void(Result<Variant>)>(finish));
      // GDBus holds what it needs once the call has started, so the references taken for the job
      // end here.
      if (args) g_variant_unref(args);
      if (cancellable) g_object_unref(cancellable);
      g_object_unref(connection);
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<Variant>)>(initiate,
                                                                                                asio::use_awaitable);
}

// For methods whose reply holds nothing of interest: the reply is dropped and only success or the
// error is kept.
runtime::Task<Result<void>> Client::perform(std::string path, std::string interface, std::string method,
                                            Variant arguments, std::chrono::milliseconds limit,
                                            const Cancellation* cancel) {
  auto reply =
      co_await call(std::move(path), std::move(interface), std::move(method), std::move(arguments), limit, cancel);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return Result<void>{};
}

runtime::Task<Result<Variant>> Client::property(std::string path, std::string interface, std::string name) {
  auto reply = co_await call(std::move(path), "org.freedesktop.DBus.Properties", "Get",
                             own(g_variant_new("(ss)", interface.c_str(), name.c_str())));
  if (!reply) co_return std::unexpected(reply.error());
  GVariant* value = nullptr;
  // Get wraps its result in a variant. This takes a new reference to the inner value, whose type
  // the caller must check, as Adapter::power() does.
  g_variant_get(reply->get(), "(v)", &value);
  co_return Variant(value);
}

runtime::Task<Result<Variant>> Client::properties(std::string path, std::string interface) {
  auto reply = co_await call(std::move(path), "org.freedesktop.DBus.Properties", "GetAll",
                             own(g_variant_new("(s)", interface.c_str())));
  if (!reply) co_return std::unexpected(reply.error());
  // The reply is a tuple around one dictionary; the child is a reference of its own and outlives
  // the reply.
  co_return Variant(g_variant_get_child_value(reply->get(), 0));
}

runtime::Task<Result<ManagedObjects>> Client::managed_objects() {
  auto reply = co_await call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr);
  if (!reply) co_return std::unexpected(reply.error());
  ManagedObjects objects;
  Variant all(g_variant_get_child_value(reply->get(), 0));
  GVariantIter paths;
  g_variant_iter_init(&paths, all.get());
  const gchar* path = nullptr;
  GVariant* interfaces = nullptr;
  // "&o" borrows the path from the reply, but each "@" value is a new reference. Unlike
  // g_variant_iter_loop, this iterator frees nothing between rounds, so a Variant must take each
  // one.
  while (g_variant_iter_next(&paths, "{&o@a{sa{sv}}}", &path, &interfaces)) {
    Variant owned_interfaces(interfaces);
    auto& entry = objects[path];
    GVariantIter names;
    g_variant_iter_init(&names, interfaces);
    const gchar* name = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&names, "{&s@a{sv}}", &name, &properties)) entry[name] = Variant(properties);
  }
  co_return objects;
}

std::shared_ptr<Watch> Client::watch(Watch watch) {
  auto handle = std::make_shared<Watch>(std::move(watch));
  std::unique_lock lock(hub_->mutex);
  // Tested under the hub's lock: a watch is either listed before end() takes the list or sees
  // `ended` here, so none misses the end.
  if (hub_->ended) {
    lock.unlock();
    // Posted so that on_end runs on the BlueZ thread and not inside watch(), before the caller has
    // its handle; the capture keeps the Watch alive until then.
    on_bus_thread([handle] {
      if (handle->on_end) handle->on_end();
    });
  } else {
    hub_->watches.push_back(handle);
  }
  return handle;
}

}  // namespace ble::bluez
