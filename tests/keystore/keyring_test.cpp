// The key step against gnome-keyring's real Secret Service (run by with_keyring.sh), and
// without any Secret Service.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "../db/db_test_support.hpp"
#include "keystore/database_key.hpp"
#include "os/linux/keyring.hpp"

namespace {

using db_test::read_file;
using db_test::ScratchDir;

// Not the id of the scripted tests, so entries made here are found under their own "application"
// attribute.
const std::string kApp = "com.vessmark.pellucor.desktop.test";

// Only the variable's presence counts; even an empty value turns the tests on.
bool have_keyring() { return std::getenv("PELLUCOR_TEST_KEYRING") != nullptr; }
bool have_no_bus() { return std::getenv("PELLUCOR_TEST_NO_BUS") != nullptr; }

// Label and attributes of every item that carries both of our attributes, straight off the bus.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> items_on_the_bus() {
  // Asks the Secret Service directly instead of through Keyring::get, so a mistake shared by
  // Keyring's reading and writing would still show.
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> items;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariantBuilder attrs;
  g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [k, v] : keystore::Keyring::attributes(kApp)) g_variant_builder_add(&attrs, "{ss}", k.c_str(), v.c_str());
  // SearchItems answers two lists of object paths, unlocked items and locked ones. The timeout of
  // -1 means GLib's default.
  GVariant* found = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.Secret.Service", "SearchItems",
                                                g_variant_new("(a{ss})", &attrs), G_VARIANT_TYPE("(aoao)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // A failed call looks like no items, which the callers' checks for exactly one item turn into a
  // test failure.
  if (found == nullptr) return items;
  GVariantIter *unlocked = nullptr, *locked = nullptr;
  g_variant_get(found, "(aoao)", &unlocked, &locked);
  const gchar* path = nullptr;
  // "&o" lends the path from `found` without copying it, so `found` must live until the loop is
  // done. Locked items are not listed.
  while (g_variant_iter_next(unlocked, "&o", &path)) {
    auto get = [&](const char* property) {
      GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties",
                                                     "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Item", property),
                                                     G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      GVariant* value = nullptr;
      // Unpacking "(v)" gives a reference of its own, so the answer can be released here while the
      // caller has to release the value.
      g_variant_get(answer, "(v)", &value);
      g_variant_unref(answer);
      return value;
    };
    GVariant* label = get("Label");
    GVariant* attributes = get("Attributes");
    std::map<std::string, std::string> map;
    GVariantIter it;
    // An iterator on the stack needs no free, unlike the two that g_variant_get allocated.
    g_variant_iter_init(&it, attributes);
    const gchar *k = nullptr, *v = nullptr;
    while (g_variant_iter_next(&it, "{&s&s}", &k, &v)) map[k] = v;
    // The strings borrowed from GLib are copied into the pair and the map before their variants
    // are released below.
    items.emplace_back(g_variant_get_string(label, nullptr), map);
    g_variant_unref(label);
    g_variant_unref(attributes);
  }
  g_variant_iter_free(unlocked);
  g_variant_iter_free(locked);
  g_variant_unref(found);
  g_object_unref(bus);
  return items;
}

TEST(Keyring, FirstStartKeepsTheKeyInTheKeyringAndLaterStartsReadIt) {
  if (!have_keyring()) GTEST_SKIP() << "needs with_keyring.sh";
  ScratchDir dir;
  keystore::Keyring keyring;
  // The folder is empty and the keyring has no entry for this id yet, so this start makes the key,
  // stores it and reads it back.
  auto first = keystore::database_key(dir.path(), kApp, keyring);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->store, "keyring");
  EXPECT_FALSE(std::filesystem::exists(dir / "key.plain"));
  // The marker text is 79 characters and a line break.
  EXPECT_EQ(read_file(dir / "key.keyring").size(), 80u);

  const auto items = items_on_the_bus();
  // Exactly one item: a first start must not leave a second entry behind.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, "Pellucor database key");
  // gnome-keyring may add its own "xdg:schema" bookkeeping attribute; ours are the other two.
  auto attributes = items[0].second;
  attributes.erase("xdg:schema");
  EXPECT_EQ(attributes, (std::map<std::string, std::string>{{"application", kApp}, {"purpose", "database-key"}}));

  auto stored = keyring.get(kApp);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_TRUE(stored->has_value());
  // Both ranges are given with their ends, so a stored key of another length fails too.
  EXPECT_TRUE(std::equal(first->key.begin(), first->key.end(), (*stored)->begin(), (*stored)->end()));
  // Another id finds no entry, which is a successful answer: value() would throw on an error. This
  // shows that the search goes by the application attribute.
  EXPECT_FALSE(keyring.get(kApp + ".other").value().has_value());

  // Now the marker exists, so this start takes the path of an existing install and only reads.
  auto again = keystore::database_key(dir.path(), kApp, keyring);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->key, first->key);
  EXPECT_EQ(again->store, "keyring");

  // Key files removed while the keyring still holds the key: the key is kept, not replaced.
  std::filesystem::remove(dir / "key.keyring");
  auto reused = keystore::database_key(dir.path(), kApp, keyring);
  ASSERT_TRUE(reused.has_value()) << reused.error();
  EXPECT_EQ(reused->key, first->key);
  EXPECT_EQ(reused->store, "keyring");
  EXPECT_TRUE(std::filesystem::exists(dir / "key.keyring"));
  // Still one item: the reused key was not stored a second time.
  EXPECT_EQ(items_on_the_bus().size(), 1u);
}

// No Secret Service at all: a new install falls back to key.plain, a keyring install fails.
// Run with DBUS_SESSION_BUS_ADDRESS naming no bus (the process's bus connection is made once).
TEST(Keyring, WithoutASecretServiceTheKeyGoesToTheFile) {
  if (!have_no_bus()) GTEST_SKIP() << "needs a session-bus address that leads nowhere";

  keystore::Keyring keyring;
  // Must be an error, not an empty answer: "no entry" would tell a first start that it may write
  // to the keyring.
  auto get = keyring.get(kApp);
  ASSERT_FALSE(get.has_value());
  EXPECT_TRUE(get.error().starts_with("DBus error: ")) << get.error();

  ScratchDir dir;
  testing::internal::CaptureStderr();
  auto made = keystore::database_key(dir.path(), kApp, keyring);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->store, "file");
  // The raw key, 32 bytes.
  EXPECT_EQ(read_file(dir / "key.plain").size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(dir / "key.keyring"));
  // Only the start is compared, since the rest is the system's own wording.
  EXPECT_TRUE(err.starts_with("keystore: the database key is kept in " + (dir / "key.plain").string() +
                              " because the system keyring could not keep it: DBus error: "))
      << err;

  ScratchDir marked;
  // Any contents will do: the marker counts by being there, not by its text.
  db_test::write_file(marked / "key.keyring", "x");
  auto failed = keystore::database_key(marked.path(), kApp, keyring);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("The database key is kept in the system keyring, and the keyring could not "
                                         "be read. Nothing has been changed: start Pellucor again once the keyring is "
                                         "available.\n\nWhat the system said: DBus error: "))
      << failed.error();
  // No new key may be written here. Since key.plain wins over the marker, later starts would use
  // it and miss the real key even when the keyring is back.
  EXPECT_FALSE(std::filesystem::exists(marked / "key.plain"));
}

}  // namespace
