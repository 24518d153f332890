/*
 * Keeps a 32-byte key as hex text in the default collection of the Secret Service. Keyring::get
 * and Keyring::set each open a Session, have it find and unlock the collection, and then either
 * search for and decrypt an item or create one. Libsecret negotiates the session and handles the
 * encryption, while the other requests go through Session::call on the same bus connection. When
 * the service answers with a prompt, run_prompt blocks the calling thread until the prompt ends.
 * Failures come back as text, and an absent item is an empty optional, not an error.
 */
#include "os/linux/keyring.hpp"

#include <cstring>
#include <memory>

#include <fmt/format.h>
// The D-Bus-path level of libsecret (its "unstable" API, stable in practice since 0.18).
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include "common/hex.hpp"

namespace keystore {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceIface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionIface = "org.freedesktop.Secret.Collection";
// Session::open compares the negotiated algorithm with this text exactly and refuses the session
// on a difference.
constexpr const char* kEncryptedSession = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr const char* kLabel = "Pellucor database key";
constexpr const char* kNoDefault = "Secret Service: no result found";
constexpr const char* kDismissed = "Secret Service: unlock prompt was dismissed";
constexpr const char* kUnpad = "Crypto error: Unpad Error";
// 365 days of 86,400 seconds. An event can end a round early, so this bounds the number of rounds
// and the wait may be shorter.
constexpr long kPromptRounds = 31'536'000;  // one-second rounds: a year

// Takes over the error and frees it, so a caller must not use it afterwards. Stripping removes the
// "GDBus.Error:" prefix with the remote error name and leaves the service's own message.
std::unexpected<std::string> bus_failure(GError* error) {
  std::string message = "no answer";
  if (error) {
    g_dbus_error_strip_remote_error(error);
    message = error->message;
    g_error_free(error);
  }
  return std::unexpected(fmt::format("DBus error: {}", message));
}

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// The result is a floating reference, which the g_variant_new or builder call it is passed to
// takes over. It is therefore built anew for each use and not released by the caller.
GVariant* attributes_variant(const std::map<std::string, std::string>& attrs) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [name, value] : attrs) g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
  return g_variant_builder_end(&builder);
}

// "&o" lends a pointer into the list, so there is nothing to free when the loop returns early.
bool path_list_contains(GVariant* paths, const char* path) {
  GVariantIter it;
  g_variant_iter_init(&it, paths);
  const gchar* each = nullptr;
  while (g_variant_iter_next(&it, "&o", &each)) {
    if (std::strcmp(each, path) == 0) return true;
  }
  return false;
}

// An encrypted Secret Service session (libsecret negotiates it and encrypts and decrypts the
// secrets), with the calls made directly so that prompts are run as this host runs them. The
// session is closed again when done. (libsecret always talks over the process's shared
// session-bus connection, so the session is ended by closing it, not by closing a connection.)
class Session {
 public:
  // The session is closed before the service is released, because bus_ is borrowed from the
  // service. A null service means open failed early, and the answer to Close is ignored since
  // nothing could be done with it.
  ~Session() {
    if (service_ == nullptr) return;
    const gchar* path = secret_service_get_session_dbus_path(service_);
    if (path != nullptr) {
      GVariant* closed = g_dbus_connection_call_sync(bus_, kBusName, path, "org.freedesktop.Secret.Session", "Close",
                                                     nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (closed) g_variant_unref(closed);
    }
    g_object_unref(service_);
  }

  // Each failing return destroys the half-built Session, whose destructor closes whatever had been
  // opened by then.
  static std::expected<std::unique_ptr<Session>, std::string> open() {
    auto session = std::make_unique<Session>();
    GError* error = nullptr;
    // The flag makes libsecret negotiate the session during this call, so the algorithm can be
    // checked before any secret is requested or sent.
    session->service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, kBusName, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (session->service_ == nullptr) return bus_failure(error);
    session->bus_ = g_dbus_proxy_get_connection(G_DBUS_PROXY(session->service_));
    // libsecret falls back to a plain session when the service offers no other; the key never
    // travels over one.
    const gchar* algorithms = secret_service_get_session_algorithms(session->service_);
    // The session path is required as well, because secret_of has to pass it to the service.
    if (algorithms == nullptr || std::strcmp(algorithms, kEncryptedSession) != 0 ||
        secret_service_get_session_dbus_path(session->service_) == nullptr) {
      return std::unexpected(fmt::format("DBus error: the Secret Service offers no {} session", kEncryptedSession));
    }
    return session;
  }

  // The unlocked default collection's object path.
  std::expected<std::string, std::string> default_collection() {
    auto alias = call(kServicePath, kServiceIface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (!alias) return std::unexpected(alias.error());
    const gchar* path = nullptr;
    g_variant_get(alias->get(), "(&o)", &path);
    // "/" is how the service says that the alias names no collection.
    if (std::strcmp(path, "/") == 0) return std::unexpected(std::string(kNoDefault));
    const std::string collection = path;

    auto locked = call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kCollectionIface, "Locked"), "(v)");
    if (!locked) return std::unexpected(locked.error());
    // The reply is a tuple holding a variant that holds the boolean, so it takes two steps to
    // unwrap. Each step returns a new reference, which Variant releases.
    Variant value(g_variant_get_child_value(locked->get(), 0));
    Variant inner(g_variant_get_variant(value.get()));
    // Only a true boolean leads to an unlock; a value of another type is treated as unlocked.
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) || !g_variant_get_boolean(inner.get())) {
      return collection;
    }
    // The "^ao" format reads the array up to its null entry.
    const gchar* paths[] = {collection.c_str(), nullptr};
    // The answer has two parts: the objects unlocked at once, and the path of a prompt for the
    // rest, with "/" meaning that no prompt is needed.
    auto unlock = call(kServicePath, kServiceIface, "Unlock", g_variant_new("(^ao)", paths), "(aoo)");
    if (!unlock) return std::unexpected(unlock.error());
    Variant unlocked(g_variant_get_child_value(unlock->get(), 0));
    const gchar* prompt = nullptr;
    g_variant_get_child(unlock->get(), 1, "&o", &prompt);
    if (std::strcmp(prompt, "/") == 0) {
      // Without a prompt the list is the only proof of unlocking, so a collection missing from it
      // is reported as a dismissed unlock.
      if (!path_list_contains(unlocked.get(), collection.c_str())) return std::unexpected(std::string(kDismissed));
      return collection;
    }
    // After a prompt, completion without dismissal is taken as unlocked; the result it carries is
    // not examined.
    auto result = run_prompt(prompt);
    if (!result) return std::unexpected(result.error());
    return collection;
  }

  // The first item of the collection's own search, if any.
  std::expected<std::optional<std::string>, std::string> first_item(const std::string& collection,
                                                                    const std::map<std::string, std::string>& attrs) {
    auto found = call(collection.c_str(), kCollectionIface, "SearchItems",
                      g_variant_new("(@a{ss})", attributes_variant(attrs)), "(ao)");
    if (!found) return std::unexpected(found.error());
    Variant items(g_variant_get_child_value(found->get(), 0));
    // No match is a normal answer, so callers can tell "nothing stored" from a failed search.
    if (g_variant_n_children(items.get()) == 0) return std::nullopt;
    const gchar* first = nullptr;
    g_variant_get_child(items.get(), 0, "&o", &first);
    // The path still points into items, so it has to be copied before items is released.
    return std::string(first);
  }

  std::expected<std::string, std::string> secret_of(const std::string& item) {
    // The session path tells the service which session to encrypt the secret for; decoding works
    // only with that same session.
    auto answer = call(item.c_str(), "org.freedesktop.Secret.Item", "GetSecret",
                       g_variant_new("(o)", secret_service_get_session_dbus_path(service_)), "((oayays))");
    if (!answer) return std::unexpected(answer.error());
    Variant secret(g_variant_get_child_value(answer->get(), 0));
    SecretValue* value = secret_service_decode_dbus_secret(service_, secret.get());
    if (value == nullptr) return std::unexpected(std::string(kUnpad));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, not up to a zero byte, and before the unref, since bytes belongs to value.
    std::string text(bytes, length);
    secret_value_unref(value);
    return text;
  }

  std::expected<void, std::string> create_item(const std::string& collection,
                                               const std::map<std::string, std::string>& attrs,
                                               const std::string& secret) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(kLabel));
    // These have to be the attributes that get searches for, otherwise the stored item would not
    // be found again.
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", attributes_variant(attrs));
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GVariant* encoded = secret_service_encode_dbus_secret(service_, value);
    secret_value_unref(value);
    if (encoded == nullptr) return std::unexpected(fmt::format("DBus error: the secret could not be encrypted"));
    // TRUE asks the service to replace an item with the same attributes, so setting the key again
    // does not add a second one.
    auto created = call(collection.c_str(), kCollectionIface, "CreateItem",
                        g_variant_new("(a{sv}@(oayays)b)", &properties, encoded, TRUE), "(oo)");
    if (!created) return std::unexpected(created.error());
    const gchar *item = nullptr, *prompt = nullptr;
    g_variant_get(created->get(), "(&o&o)", &item, &prompt);
    // A real path means the item already exists. "/" means that creation waits for the prompt,
    // whose path is the second value.
    if (std::strcmp(item, "/") != 0) return {};
    auto result = run_prompt(prompt);
    if (!result) return std::unexpected(result.error());
    return {};
  }

 private:
  // A floating params is taken over by the call. GDBus checks the reply against reply_type and
  // turns a mismatch into an error, so callers can unpack without checking the outer type
  // themselves.
  std::expected<Variant, std::string> call(const char* path, const char* iface, const char* method, GVariant* params,
                                           const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kBusName, path, iface, method, params,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return bus_failure(error);
    return Variant(reply);
  }

  // Starts as dismissed, so a wait that ends without a signal cannot be read as consent.
  struct PromptWait {
    bool completed = false;
    bool dismissed = true;
    GVariant* result = nullptr;
  };

  // Runs only while run_prompt iterates its own context, on the same thread, so PromptWait needs
  // no lock.
  static void on_completed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto* wait = static_cast<PromptWait*>(data);
    // Only the first well-formed signal counts. A second would overwrite result and lose its
    // reference, and unlike a call's reply a signal's type is not checked by GDBus.
    if (wait->completed || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) return;
    gboolean dismissed = TRUE;
    // "v" hands out a new reference, which run_prompt takes over when the wait ends.
    g_variant_get(parameters, "(bv)", &dismissed, &wait->result);
    wait->dismissed = dismissed;
    wait->completed = true;
  }

  // Subscribes to the prompt's Completed, calls Prompt with no window, then waits in rounds of
  // at most a second until Completed, a bus failure, or a year of rounds.
  std::expected<Variant, std::string> run_prompt(const char* prompt) {
    // GDBus delivers a signal to the context that was the thread's default when it was subscribed,
    // so this one is pushed first. A private context also keeps the wait from running the
    // application's other event sources.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PromptWait wait;
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service_));
    // Subscribed before Prompt is called, so that a prompt which ends at once is not missed. The
    // sender is the name's current owner, or the well-known name if there is none.
    const guint subscription =
        g_dbus_connection_signal_subscribe(bus_, owner ? owner : kBusName, "org.freedesktop.Secret.Prompt", "Completed",
                                           prompt, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_completed, &wait, nullptr);
    g_free(owner);
    auto started = call(prompt, "org.freedesktop.Secret.Prompt", "Prompt", g_variant_new("(s)", ""), "()");
    // The iteration below blocks until something happens. This tick wakes it each second so that
    // the loop can count rounds and notice a closed bus.
    GSource* tick = g_timeout_source_new_seconds(1);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    for (long round = 0; started && !wait.completed && round < kPromptRounds && !g_dbus_connection_is_closed(bus_);
         ++round) {
      g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    // Runs what is already queued, without blocking, while wait still exists, because queued
    // deliveries point to it.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    // Taken over before the test below, so a dismissed prompt's result is released too; it is null
    // if no signal came.
    Variant result(wait.result);
    // A refused prompt, a failed Prompt call, a closed bus and a wait that ran out all give this
    // one message.
    if (!wait.completed || wait.dismissed) return std::unexpected(std::string(kDismissed));
    return result;
  }

  GDBusConnection* bus_ = nullptr;  // the service's, not owned
  SecretService* service_ = nullptr;
};

}  // namespace

// Both get and set use this map, so changing an entry would hide the keys stored under the old
// one.
std::map<std::string, std::string> Keyring::attributes(const std::string& app_id) {
  return {{"application", app_id}, {"purpose", "database-key"}};
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> Keyring::get(const std::string& app_id) {
  auto session = Session::open();
  if (!session) return std::unexpected(session.error());
  auto collection = (*session)->default_collection();
  if (!collection) return std::unexpected(collection.error());
  auto item = (*session)->first_item(*collection, attributes(app_id));
  if (!item) return std::unexpected(item.error());
  // The outer test was for a failure; this one looks at the optional inside, which is empty when
  // no key is stored.
  if (!*item) return std::nullopt;
  auto secret = (*session)->secret_of(**item);
  if (!secret) return std::unexpected(secret.error());
  auto bytes = common::hex_decode(*secret);
  if (!bytes) return std::unexpected(std::string(kNotAKey));
  return bytes;
}

std::expected<void, std::string> Keyring::set(const std::string& app_id, const std::array<std::uint8_t, 32>& key) {
  auto session = Session::open();
  if (!session) return std::unexpected(session.error());
  auto collection = (*session)->default_collection();
  if (!collection) return std::unexpected(collection.error());
  // The 32 bytes become 64 hex characters, the form that get decodes.
  return (*session)->create_item(*collection, attributes(app_id), common::hex_encode(key));
}

}  // namespace keystore
