#include "os/linux/notify/center.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>
#include <gio/gio.h>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "runtime/thread_name.hpp"

namespace os::linux::notify {

// What the centre shares with its two threads; each part behind its own lock, and no one holds
// two of them at once.
struct Center::Shared {
  std::mutex markup_lock;
  Markup markup = Markup::Unknown;
  std::mutex shown_lock;
  Shown shown;
};

namespace {

// Not a std::string: the detached threads may still read it while the process's statics go.
constexpr std::string_view kBusName = "org.freedesktop.DBus";

std::string s(std::string_view text) { return std::string(text); }

bool is(const bus::Signal& signal, const char* type) { return g_variant_is_of_type(signal.body.get(), G_VARIANT_TYPE(type)); }

// Clicks and closes are believed only from the service's present owner, so no other client of
// the session can raise the window or replay a page's data. The owner is followed here, in the
// same stream as the clicks, so a change and the clicks after it are judged in order.
class Clicks {
 public:
  Clicks(std::shared_ptr<Center::Shared> shared, std::string owner, OnClick on_click)
      : shared_(std::move(shared)), owner_(std::move(owner)), on_click_(std::move(on_click)) {}

  void handle(const bus::Signal& signal) {
    if (signal.sender == kBusName && signal.member == "NameOwnerChanged") {
      if (is(signal, "(sss)")) {
        const char* new_owner = nullptr;
        g_variant_get(signal.body.get(), "(&s&s&s)", nullptr, nullptr, &new_owner);
        owner_ = new_owner;
      }
      return;
    }
    if (owner_.empty() || signal.sender != owner_) return;
    if (signal.member == "NotificationClosed" && is(signal, "(uu)")) {
      std::uint32_t id = 0;
      g_variant_get(signal.body.get(), "(uu)", &id, nullptr);
      std::lock_guard lock(shared_->shown_lock);
      shared_->shown.take(id);
    } else if (signal.member == "ActionInvoked" && is(signal, "(us)")) {
      std::uint32_t id = 0;
      const char* key = nullptr;
      g_variant_get(signal.body.get(), "(u&s)", &id, &key);
      if (std::string_view(key) != "default") return;
      std::optional<std::optional<std::string>> data;
      {
        std::lock_guard lock(shared_->shown_lock);
        data = shared_->shown.take(id);
      }
      if (data) on_click_(std::move(*data));
    }
  }

 private:
  std::shared_ptr<Center::Shared> shared_;
  std::string owner_;
  OnClick on_click_;
};

// A service that starts anew may offer other capabilities; one that went away took its
// notifications with it.
void on_service_change(Center::Shared& shared, const bus::Signal& signal) {
  if (!is(signal, "(sss)")) return;
  const char* old_owner = nullptr;
  g_variant_get(signal.body.get(), "(&s&s&s)", nullptr, &old_owner, nullptr);
  {
    std::lock_guard lock(shared.markup_lock);
    shared.markup = Markup::Unknown;
  }
  if (*old_owner == '\0') return;
  std::lock_guard lock(shared.shown_lock);
  shared.shown.clear();
}

std::string owner_of_service(const bus::Connection& connection) {
  auto owner = connection.call(s(kBusName), "/org/freedesktop/DBus", s(kBusName), "GetNameOwner",
                               g_variant_new("(s)", kService.data()));
  if (!owner || !g_variant_is_of_type(owner->get(), G_VARIANT_TYPE("(s)"))) return {};
  const char* name = nullptr;
  g_variant_get(owner->get(), "(&s)", &name);
  return name;
}

}  // namespace

std::string icon(const std::optional<std::string>& appdir) {
  if (appdir) {
    std::filesystem::path file = std::filesystem::path(*appdir) / (s(kIconName) + ".png");
    struct stat info{};
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && common::is_utf8(file.native())) return file.native();
  }
  return s(kIconName);
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

common::Result<void> spawn(std::string_view name, std::function<void()> work) {
  struct Start {
    std::string name;
    std::function<void()> work;
  };
  auto* start = new Start{s(name), std::move(work)};
  pthread_t thread;
  int error = pthread_create(
      &thread, nullptr,
      [](void* data) -> void* {
        std::unique_ptr<Start> start(static_cast<Start*>(data));
        runtime::set_thread_name(start->name);
        start->work();
        return nullptr;
      },
      start);
  if (error != 0) {
    delete start;
    return std::unexpected(fmt::format("could not start the {} thread: {}", name, common::os_error(error)));
  }
  pthread_detach(thread);
  return {};
}

common::Result<std::shared_ptr<Center>> Center::connect(Settings settings, OnClick on_click) {
  auto connection = bus::Connection::open(settings.bus_address);
  if (!connection) return std::unexpected(connection.error());
  auto shared = std::make_shared<Shared>();

  const bus::Rule owner_changes{s(kBusName), s(kBusName), std::nullopt, "NameOwnerChanged", s(kService)};
  auto clicks = (*connection)->subscribe({bus::Rule{std::nullopt, s(kService), s(kPath), std::nullopt, std::nullopt}, owner_changes});
  if (!clicks) return std::unexpected(clicks.error());
  // Asked once the subscription stands, so that every later change reaches the thread.
  Clicks judge(shared, owner_of_service(**connection), std::move(on_click));
  auto started = spawn("notification-clicks", [subscription = std::shared_ptr<bus::Subscription>(std::move(*clicks)),
                                                judge = std::move(judge)]() mutable {
    while (auto signal = subscription->next()) judge.handle(*signal);
  });
  if (!started) return std::unexpected(started.error());

  auto service = (*connection)->subscribe({owner_changes});
  if (!service) {
    (*connection)->close();  // ends the thread already started
    return std::unexpected(service.error());
  }
  started = spawn("notification-service", [subscription = std::shared_ptr<bus::Subscription>(std::move(*service)), shared] {
    while (auto signal = subscription->next()) on_service_change(*shared, *signal);
  });
  if (!started) {
    (*connection)->close();
    return std::unexpected(started.error());
  }

  return std::shared_ptr<Center>(new Center(std::move(*connection), std::move(settings), std::move(shared)));
}

Center::~Center() { connection_->close(); }

std::size_t Center::remembered() const {
  std::lock_guard lock(shared_->shown_lock);
  return shared_->shown.size();
}

bool Center::markup() {
  std::lock_guard lock(shared_->markup_lock);
  if (shared_->markup != Markup::Unknown) return shared_->markup == Markup::Yes;
  auto answer = connection_->call(s(kService), s(kPath), s(kService), "GetCapabilities", nullptr);
  // Without an answer the body is escaped: markup shown as text is safer than text read as markup.
  if (!answer || !g_variant_is_of_type(answer->get(), G_VARIANT_TYPE("(as)"))) return true;
  bus::Variant capabilities = bus::adopt(g_variant_get_child_value(answer->get(), 0));
  bool offered = false;
  for (gsize i = 0; i < g_variant_n_children(capabilities.get()); ++i) {
    bus::Variant capability = bus::adopt(g_variant_get_child_value(capabilities.get(), i));
    offered |= std::string_view(g_variant_get_string(capability.get(), nullptr)) == "body-markup";
  }
  shared_->markup = offered ? Markup::Yes : Markup::No;
  return offered;
}

common::Result<void> Center::post(const std::string& title, const std::string& body, std::optional<std::string> data) {
  std::string text = markup() ? escape_markup(body) : body;

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("Pellucor"));
  // GVariant strings must be UTF-8; the page's texts are, the rest is made so.
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", common::lossy_utf8(settings_.app_name).c_str(), 0u,
                                      common::lossy_utf8(settings_.icon).c_str(), common::lossy_utf8(title).c_str(),
                                      common::lossy_utf8(text).c_str(), &actions, &hints, -1);

  // Held across the call, so a close or click of the new id waits until the id is remembered.
  std::lock_guard lock(shared_->shown_lock);
  auto reply = connection_->call(s(kService), s(kPath), s(kService), "Notify", arguments);
  if (!reply) return std::unexpected(fmt::format("failed to show notification: {}", reply.error()));
  if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(u)"))) {
    return std::unexpected(fmt::format("failed to show notification: the reply was {} instead of one id",
                                       g_variant_get_type_string(reply->get())));
  }
  std::uint32_t id = 0;
  g_variant_get(reply->get(), "(u)", &id);
  shared_->shown.remember(id, std::move(data));
  return {};
}

}  // namespace os::linux::notify
