#include "os/linux/keyring.hpp"

#include <cstring>
#include <memory>

#include <fmt/format.h>
// The D-Bus-path level of libsecret (its "unstable" API, stable in practice since 0.18).
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include "db/hex.hpp"

namespace keystore {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kEncryptedSession = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr const char* kLabel = "Pellucor database key";
constexpr const char* kNoDefault = "Secret Service: no result found";
constexpr const char* kDismissed = "Secret Service: unlock prompt was dismissed";
constexpr const char* kUnpad = "Crypto error: Unpad Error";

std::unexpected<std::string> bus_failure(GError* error) {
  std::string message = error ? error->message : "no answer";
  if (error) {
    g_dbus_error_strip_remote_error(error);
    message = error->message;
    g_error_free(error);
  }
  return std::unexpected(fmt::format("DBus error: {}", message));
}

template <typename T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};

// An encrypted Secret Service session on the session bus, closed again when done. (libsecret
// always talks over the process's shared session-bus connection, so the session is ended by
// closing it rather than by closing a connection of its own.)
class Session {
 public:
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

  static std::expected<std::unique_ptr<Session>, std::string> open() {
    auto session = std::make_unique<Session>();
    GError* error = nullptr;
    session->service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, kBusName, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (session->service_ == nullptr) return bus_failure(error);
    session->bus_ = g_dbus_proxy_get_connection(G_DBUS_PROXY(session->service_));
    // libsecret falls back to a plain session when the service offers no other; the key never
    // travels over one.
    const gchar* algorithms = secret_service_get_session_algorithms(session->service_);
    if (algorithms == nullptr || std::strcmp(algorithms, kEncryptedSession) != 0) {
      return std::unexpected(fmt::format("DBus error: the Secret Service offers no {} session", kEncryptedSession));
    }
    return session;
  }

  // The unlocked default collection's object path.
  std::expected<std::string, std::string> default_collection() {
    GError* error = nullptr;
    std::unique_ptr<gchar, GFree<gchar>> path(
        secret_service_read_alias_dbus_path_sync(service_, "default", nullptr, &error));
    if (error) return bus_failure(error);
    if (!path) return std::unexpected(std::string(kNoDefault));
    GVariant* locked = g_dbus_connection_call_sync(
        bus_, kBusName, path.get(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (locked == nullptr) return bus_failure(error);
    GVariant* inner = nullptr;
    g_variant_get(locked, "(v)", &inner);
    const bool is_locked = g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
    g_variant_unref(inner);
    g_variant_unref(locked);
    if (is_locked) {
      const gchar* paths[] = {path.get(), nullptr};
      gchar** unlocked = nullptr;
      secret_service_unlock_dbus_paths_sync(service_, paths, nullptr, &unlocked, &error);
      if (error) return bus_failure(error);
      const bool done = unlocked != nullptr && g_strv_contains(unlocked, path.get());
      g_strfreev(unlocked);
      if (!done) return std::unexpected(std::string(kDismissed));
    }
    return std::string(path.get());
  }

  // The first item of the collection's own search, if any.
  std::expected<std::optional<std::string>, std::string> first_item(const std::string& collection,
                                                                    const std::map<std::string, std::string>& attrs) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attrs) g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus_, kBusName, collection.c_str(), "org.freedesktop.Secret.Collection",
                                                   "SearchItems", g_variant_new("(a{ss})", &builder),
                                                   G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (answer == nullptr) return bus_failure(error);
    GVariantIter* items = nullptr;
    g_variant_get(answer, "(ao)", &items);
    std::optional<std::string> first;
    const gchar* item = nullptr;
    if (g_variant_iter_next(items, "&o", &item)) first = item;
    g_variant_iter_free(items);
    g_variant_unref(answer);
    return first;
  }

  std::expected<std::string, std::string> secret_of(const std::string& item) {
    GError* error = nullptr;
    SecretValue* value = secret_service_get_secret_for_dbus_path_sync(service_, item.c_str(), nullptr, &error);
    if (error) return bus_failure(error);
    if (value == nullptr) return std::unexpected(std::string(kUnpad));  // libsecret could not decrypt it
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes, length);
    secret_value_unref(value);
    return text;
  }

  std::expected<void, std::string> create_item(const std::string& collection,
                                               const std::map<std::string, std::string>& attrs,
                                               const std::string& secret) {
    GHashTable* properties =
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attrs) g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Item.Label"),
                        g_variant_ref_sink(g_variant_new_string(kLabel)));
    g_hash_table_insert(properties, const_cast<gchar*>("org.freedesktop.Secret.Item.Attributes"),
                        g_variant_ref_sink(g_variant_builder_end(&builder)));
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    gchar* item = secret_service_create_item_dbus_path_sync(service_, collection.c_str(), properties, value,
                                                            SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(properties);
    if (error) return bus_failure(error);
    if (item == nullptr) return std::unexpected(std::string(kDismissed));
    g_free(item);
    return {};
  }

 private:
  GDBusConnection* bus_ = nullptr;  // the service's, not owned
  SecretService* service_ = nullptr;
};

}  // namespace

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
  if (!*item) return std::nullopt;
  auto secret = (*session)->secret_of(**item);
  if (!secret) return std::unexpected(secret.error());
  auto bytes = db::hex_decode(*secret);
  if (!bytes) return std::unexpected(std::string(kNotAKey));
  return bytes;
}

std::expected<void, std::string> Keyring::set(const std::string& app_id, const std::array<std::uint8_t, 32>& key) {
  auto session = Session::open();
  if (!session) return std::unexpected(session.error());
  auto collection = (*session)->default_collection();
  if (!collection) return std::unexpected(collection.error());
  return (*session)->create_item(*collection, attributes(app_id), db::hex_encode(key));
}

}  // namespace keystore
