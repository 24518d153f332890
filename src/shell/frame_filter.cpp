/*
 * Compiles a one-rule WebKit content filter that blocks command-channel requests from frames
 * outside the app origin. The folder is made and opened first, and a failure there reaches `done`
 * before the call returns. Otherwise a Compile carries the folder, the store and `done` through
 * WebKit's asynchronous save to on_saved, which passes on the filter or the cause.
 */
#include "shell/frame_filter.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "common/os_error.hpp"
#include "common/regular_file.hpp"
#include "shell/origin.hpp"

namespace shell {

namespace {

constexpr const char* kIdentifier = "command-channel";

struct Compile {
  common::OwnedFd folder;  // held open until WebKit has written into it
  WebKitUserContentFilterStore* store = nullptr;
  std::function<void(std::expected<WebKitUserContentFilter*, std::string>)> done;

  // Runs before the members are destroyed, so the store is released while the folder is still
  // open.
  ~Compile() {
    if (store) g_object_unref(store);
  }
};

// The folder itself, made when missing, opened without following a link at its name.
std::expected<common::OwnedFd, std::string> open_folder(const std::filesystem::path& folder) {
  // EEXIST lets through whatever stands at the name; the open below decides whether it is a
  // folder. Missing parents are not made.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("could not make {}: {}", folder.string(), common::os_error(errno)));
  }
  common::OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // Kept before the message is built, since formatting may change errno.
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    return std::unexpected(fmt::format("could not open {}: {}", folder.string(), common::os_error(error)));
  }
  return fd;
}

void on_saved(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back what compile_frame_filter released, so both ways out free it after `done` has run.
  std::unique_ptr<Compile> compile(static_cast<Compile*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  if (!filter) {
    std::string cause = error ? error->message : "unknown error";
    g_clear_error(&error);
    compile->done(std::unexpected(fmt::format("could not compile the content filter: {}", cause)));
    return;
  }
  compile->done(filter);
}

}  // namespace

std::string command_channel_rules() {
  return fmt::format(R"([{{"trigger": {{"url-filter": "^{}:", "unless-frame-url": ["^{}/"]}}, "action": {{"type": "block"}}}}])",
                     kIpcScheme, kAppOrigin);
}

void compile_frame_filter(const std::filesystem::path& folder,
                          std::function<void(std::expected<WebKitUserContentFilter*, std::string>)> done) {
  auto opened = open_folder(folder);
  if (!opened) {
    done(std::unexpected(opened.error()));
    return;
  }
  auto compile = std::make_unique<Compile>();
  compile->folder = std::move(*opened);
  compile->done = std::move(done);
  // WebKit is given the opened folder, never its name again: whatever is put at the name
  // meanwhile, the filter is written into the folder that was checked.
  const std::string path = fmt::format("/proc/self/fd/{}", compile->folder.get());
  compile->store = webkit_user_content_filter_store_new(path.c_str());
  const std::string rules = command_channel_rules();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  // Read out first: arguments are evaluated in no fixed order, and `compile` is null once
  // release() has run.
  WebKitUserContentFilterStore* store = compile->store;
  webkit_user_content_filter_store_save(store, kIdentifier, source, nullptr, on_saved, compile.release());
  g_bytes_unref(source);
}

}  // namespace shell
