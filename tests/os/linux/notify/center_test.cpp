// The notification centre against python3-dbusmock's notification daemon on a bus of the test's
// own: the exact Notify call, the markup capability, the remembered ids, clicks and closes, a
// forged click from another client of the session, and the service going away and coming back.
//
// "Nothing happens" is shown by order: the clicks thread reads its signals in the order they
// arrive, so once a later click is seen, the earlier signal has been dealt with.

#include "os/linux/notify/center.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "notification_daemon.hpp"
#include "recorded.hpp"
#include "scratch_dir.hpp"

namespace os::linux::notify {
namespace {

using namespace std::chrono_literals;
using Data = std::optional<std::string>;
using test_support::NotificationDaemon;
using test_support::PrivateBus;

using Clicks = test_support::Recorded<Data>;

// Each argument of the recorded call arrives boxed in a variant. Strings are returned bare and
// everything else in GVariant text with type annotations, so an unsigned zero reads "uint32 0"
// while a plain int32 reads "-1". Both GLib getters return new references, released only after the
// text has been copied.
std::string text_of(GVariant* arguments, gsize i) {
  GVariant* boxed = g_variant_get_child_value(arguments, i);
  GVariant* value = g_variant_get_variant(boxed);
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    text = g_variant_get_string(value, nullptr);
  } else {
    gchar* printed = g_variant_print(value, TRUE);
    text = printed;
    g_free(printed);
  }
  g_variant_unref(value);
  g_variant_unref(boxed);
  return text;
}

// Polls for at most 30 seconds and then evaluates the condition once more, so one that turns true
// right at the deadline still counts. `done` may run many times and must have no side effects.
bool wait_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return done();
}

class CenterTest : public ::testing::Test {
 protected:
  // The callback holds its own shared pointer to the recorder, so a click delivered late, on the
  // clicks thread, never reaches a destroyed object. A failed connect is recorded as a test
  // failure and returns null.
  std::shared_ptr<Center> connect() {
    auto center = Center::connect({bus.address(), "Pellucor", "pellucor-desktop"},
                                  [clicks = clicks](Data data) { clicks->add(std::move(data)); });
    EXPECT_TRUE(center) << center.error();
    return center ? *center : nullptr;
  }

  // Declared first so that the bus outlives everything else in the fixture. Daemons and centres
  // are locals of the tests and are gone before it.
  PrivateBus bus;
  std::shared_ptr<Clicks> clicks = std::make_shared<Clicks>();
};

TEST_F(CenterTest, TheNotifyCallCarriesExactlyItsArguments) {
  NotificationDaemon daemon(bus);
  auto center = connect();
  // The body already holds an escaped "&lt;". It must come out as "&amp;lt;" so that the user sees
  // the text as it was written; leaving existing entities alone would change its meaning.
  ASSERT_TRUE(center->post("Title <b>&", "a<b>&c \"q\" 'a' &lt;", "d1"));
  auto calls = daemon.calls("Notify");
  ASSERT_EQ(calls.size(), 1u);
  GVariant* arguments = calls[0];
  ASSERT_EQ(g_variant_n_children(arguments), 8u);
  EXPECT_EQ(text_of(arguments, 0), "Pellucor");
  // Zero in this place asks for a new notification instead of replacing an earlier one.
  EXPECT_EQ(text_of(arguments, 1), "uint32 0");
  EXPECT_EQ(text_of(arguments, 2), "pellucor-desktop");
  // The title is sent as it is: only the body may be read as markup, so escaping the title would
  // show the entities to the user.
  EXPECT_EQ(text_of(arguments, 3), "Title <b>&");
  EXPECT_EQ(text_of(arguments, 4), "a&lt;b&gt;&amp;c \"q\" 'a' &amp;lt;");
  EXPECT_EQ(text_of(arguments, 5), "['default', 'Open']");
  EXPECT_EQ(text_of(arguments, 6), "{'desktop-entry': <'Pellucor'>}");
  EXPECT_EQ(text_of(arguments, 7), "-1");
  g_variant_unref(arguments);
  EXPECT_EQ(center->remembered(), 1u);
}

TEST_F(CenterTest, TheBodyIsMarkupOnlyWhereTheServiceSaysSo) {
  // When the service cannot say whether it reads markup, the body is escaped as if it did. Such a
  // failure is not kept, so two posts ask twice, whereas a proper answer is asked for once and
  // reused.
  struct Case {
    std::string name, capabilities;
    const char* get_capabilities_out = nullptr;  // a replacement answer (Python), or none
    const char* get_capabilities_code = nullptr;
    std::string body_sent;
    std::size_t asks_after_two;
  };
  const std::vector<Case> cases = {
      {"offered", "", nullptr, nullptr, "1 &lt; 2 &amp;&amp; 3 &gt; 2", 1},
      {"not offered", "body actions", nullptr, nullptr, "1 < 2 && 3 > 2", 1},
      {"the ask fails", "", "as", "raise dbus.exceptions.DBusException('down', name='org.freedesktop.DBus.Error.Failed')",
       "1 &lt; 2 &amp;&amp; 3 &gt; 2", 2},
      {"the answer is no list", "", "s", "ret = 'body-markup'", "1 &lt; 2 &amp;&amp; 3 &gt; 2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh daemon and centre per case keep one case's answer and call log out of the next. The
    // centre is declared later and therefore goes first.
    NotificationDaemon daemon(bus, c.capabilities);
    if (c.get_capabilities_out) daemon.replace_method("GetCapabilities", "", c.get_capabilities_out, c.get_capabilities_code);
    auto center = connect();
    ASSERT_TRUE(center->post("t", "1 < 2 && 3 > 2", std::nullopt));
    ASSERT_TRUE(center->post("t", "1 < 2 && 3 > 2", std::nullopt));
    auto calls = daemon.calls("Notify");
    ASSERT_EQ(calls.size(), 2u);
    // The second call is the one checked, because it shows what a remembered answer, or a repeated
    // failed ask, leads to.
    EXPECT_EQ(text_of(calls[1], 4), c.body_sent);
    for (auto* call : calls) g_variant_unref(call);
    EXPECT_EQ(daemon.count("GetCapabilities"), c.asks_after_two);
  }
}

TEST_F(CenterTest, The257thForgetsTheOldest) {
  NotificationDaemon daemon(bus);
  auto center = connect();
  // The daemon numbers from 1, so n1 has id 1 and n257 has id 257. With 256 places the last post
  // pushes out id 1 only. Had it been kept, its click would stand before n2 in the list below.
  for (int i = 1; i <= 257; ++i) ASSERT_TRUE(center->post("t", "b", "n" + std::to_string(i)));
  EXPECT_EQ(center->remembered(), 256u);
  daemon.click(1);
  daemon.click(2);
  EXPECT_EQ(clicks->wait_for(1), (std::vector<Data>{"n2"}));
}

TEST_F(CenterTest, ClicksAndClosesOfTheHostsOwnNotifications) {
  NotificationDaemon daemon(bus);
  auto center = connect();
  ASSERT_TRUE(center->post("t", "b", "a"));           // id 1
  ASSERT_TRUE(center->post("t", "b", std::nullopt));  // id 2
  ASSERT_TRUE(center->post("t", "b", "c"));           // id 3
  ASSERT_TRUE(center->post("t", "b", "\"d\" </script>"));  // id 4
  // Only three of these clicks may be reported: 2 without data, 1 with "a", then 4. Id 4 is
  // clicked last on purpose, since a wrong report for 3, 99 or the second click on 1 would appear
  // ahead of it.
  daemon.click(2);
  daemon.click(1, "reply");  // another action: the id stays
  daemon.close(3);
  daemon.click(3);   // closed: forgotten
  daemon.click(99);  // another program's
  daemon.click(1);
  daemon.click(1);   // already taken
  daemon.click(4);
  EXPECT_EQ(clicks->wait_for(3), (std::vector<Data>{std::nullopt, "a", "\"d\" </script>"}));
  // The clicks took 1, 2 and 4, and the close took 3. A notification is forgotten either way, so
  // the store does not fill up with finished ones.
  EXPECT_EQ(center->remembered(), 0u);
}

TEST_F(CenterTest, SignalsFromAnotherClientAreNotBelieved) {
  NotificationDaemon daemon(bus);
  auto center = connect();
  ASSERT_TRUE(center->post("t", "b", "secret"));    // id 1
  ASSERT_TRUE(center->post("t", "b", "sentinel"));  // id 2
  // Both signals name id 1, still unclicked. If believed, the close would drop "secret" and the
  // click would report it; the checks below cover both.
  for (const char* member : {"NotificationClosed", "ActionInvoked"}) {
    // The bodies have the signatures of the real signals, id and action or id and reason, so
    // nothing but the sender gives them away. Emitting consumes the floating reference, so nothing
    // is released here.
    GVariant* body = std::string_view(member) == "ActionInvoked" ? g_variant_new("(us)", 1u, "default") : g_variant_new("(uu)", 1u, 2u);
    ASSERT_TRUE(g_dbus_connection_emit_signal(bus.connection(), nullptr, "/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", member, body, nullptr));
  }
  // The bus has routed the forged signals once it answers a later call of the same client.
  ASSERT_TRUE(g_dbus_connection_flush_sync(bus.connection(), nullptr, nullptr));
  ASSERT_FALSE(bus.owner_of("org.freedesktop.Notifications").empty());
  daemon.click(2);
  EXPECT_EQ(clicks->wait_for(1), (std::vector<Data>{"sentinel"}));
  EXPECT_EQ(center->remembered(), 1u) << "the forged close forgot nothing";
  // A click from the daemon itself for the same id still gets through, so the forged one was
  // turned down for its sender and not for its id.
  daemon.click(1);
  EXPECT_EQ(clicks->wait_for(2), (std::vector<Data>{"sentinel", "secret"}));
}

TEST_F(CenterTest, AServiceThatRestartsIsAskedAgainAndItsOldIdsAreForgotten) {
  NotificationDaemon daemon(bus);
  auto center = connect();
  ASSERT_TRUE(center->post("t", "b", "old1"));
  ASSERT_TRUE(center->post("t", "b", "old2"));
  EXPECT_EQ(daemon.count("GetCapabilities"), 1u);

  daemon.stop();
  // The centre learns on another thread that the service has gone, so this has to be waited for.
  // It must happen before the restart, because the new process counts from 1 again and its ids
  // would be mixed up with the old ones.
  ASSERT_TRUE(wait_until([&] { return center->remembered() == 0; }));
  daemon.start();  // a new process: a new owner with its own call log and ids from 1
  ASSERT_TRUE(center->post("t", "b", "new1"));
  // The new process has an empty call log, so a count of one means the centre asked again and did
  // not rely on the old service's answer.
  EXPECT_EQ(daemon.count("GetCapabilities"), 1u);
  // Id 2 belonged to "old2" and the new process has not given it out. If it were still remembered,
  // "old2" would be reported before "new1".
  daemon.click(2);
  daemon.click(1);
  EXPECT_EQ(clicks->wait_for(1), (std::vector<Data>{"new1"}));
}

TEST_F(CenterTest, NoServiceNowAServiceLater) {
  // Connecting needs the bus only. A missing notification service shows up at the first post.
  auto center = connect();
  auto refused = center->post("t", "b", "lost");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("failed to show notification: ")) << refused.error();
  EXPECT_NE(refused.error().find("ServiceUnknown"), std::string::npos) << refused.error();
  // A failed post leaves nothing behind, as there is no id a click could ever name.
  EXPECT_EQ(center->remembered(), 0u);

  // The same centre is used on: it needs no reconnect once the service appears.
  NotificationDaemon daemon(bus);
  ASSERT_TRUE(center->post("t", "b", "found"));
  daemon.click(1);
  EXPECT_EQ(clicks->wait_for(1), (std::vector<Data>{"found"}));
}

TEST(CenterConnect, NoBusIsAFailure) {
  // Nothing listens at this path. Unlike a missing service, a missing bus fails the connect
  // itself.
  auto center = Center::connect({"unix:path=/nonexistent/pellucor-bus", "Pellucor", "pellucor-desktop"}, [](Data) {});
  ASSERT_FALSE(center);
  EXPECT_FALSE(center.error().empty());
}

TEST(Icon, TheFileInAppDirOrTheIconName) {
  test_support::ScratchDir dir;
  std::filesystem::create_directories(dir / "with/pellucor-desktop.png.d");
  test_support::write_file(dir / "with/pellucor-desktop.png", "png");
  // A directory with the icon's name is not an icon file, so this one must fall back to the plain
  // icon name.
  std::filesystem::create_directories(dir / "folder/pellucor-desktop.png");
  std::filesystem::create_directories(dir / "link");
  std::filesystem::create_symlink(dir / "with/pellucor-desktop.png", dir / "link/pellucor-desktop.png");
  // The byte 0xff is never valid in UTF-8, and a D-Bus string must be UTF-8. The file exists, but
  // its path could not be sent, so the icon name is used instead.
  std::filesystem::create_directories(dir / "bad\xff");
  test_support::write_file(dir / "bad\xff/pellucor-desktop.png", "png");

  EXPECT_EQ(icon(std::nullopt), "pellucor-desktop");
  EXPECT_EQ(icon((dir / "empty").string()), "pellucor-desktop");
  EXPECT_EQ(icon((dir / "folder").string()), "pellucor-desktop");
  EXPECT_EQ(icon((dir / "bad\xff").string()), "pellucor-desktop");
  EXPECT_EQ(icon((dir / "with").string()), (dir / "with/pellucor-desktop.png").string());
  // The link is followed to see that a file is there, but the path returned is that of the link,
  // not of its target.
  EXPECT_EQ(icon((dir / "link").string()), (dir / "link/pellucor-desktop.png").string());
}

TEST(Shown, RememberTakeAndForget) {
  Shown shown;
  shown.remember(7, "a");
  shown.remember(8, std::nullopt);
  shown.remember(7, "b");  // the same id again: new data, same place
  EXPECT_EQ(shown.order(), (std::deque<std::uint32_t>{7, 8}));
  // Ids 7 and 8 plus kLimit - 2 new ones fill the store exactly, so nothing is dropped yet and 7
  // is still in front. The next new id goes over the limit and pushes 7 out.
  for (std::uint32_t id = 100; id < 100 + Shown::kLimit - 2; ++id) shown.remember(id, std::nullopt);
  EXPECT_EQ(shown.size(), Shown::kLimit);
  EXPECT_EQ(shown.order().front(), 7u);
  shown.remember(1000, std::nullopt);
  EXPECT_EQ(shown.size(), Shown::kLimit);
  EXPECT_EQ(shown.take(7), std::nullopt) << "the oldest went first";
  // take() answers on two levels: an empty outer optional means the id is unknown, while a filled
  // outer one around an empty inner one is a known notification posted without data. Mixing them
  // up would lose clicks on the latter.
  EXPECT_EQ(shown.take(8), std::optional<Data>(std::in_place)) << "one of the host's, without data";
  EXPECT_EQ(shown.take(8), std::nullopt);
  shown.remember(5, "x");
  shown.remember(5, "z");
  EXPECT_EQ(shown.take(5), std::optional<Data>("z")) << "the data of the id's latest showing";
  shown.clear();
  EXPECT_EQ(shown.size(), 0u);
  // The order list has to be emptied along with the data, or later evictions would work through
  // ids that are no longer stored.
  EXPECT_TRUE(shown.order().empty());
}

}  // namespace
}  // namespace os::linux::notify
