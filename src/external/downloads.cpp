#include "external/downloads.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "common/os_error.hpp"
#include "external/download_name.hpp"
#include "external/new_window.hpp"
#include "shell/home_folder.hpp"
#include "shell/origin.hpp"
#include "shell/user_folders.hpp"

namespace external {

namespace {

namespace fs = std::filesystem;

void say(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// What a kept download is written to and where it goes when complete.
struct Kept {
  std::string from;  // scheme and host of its address, for the log
  std::optional<ReservedDownload> files;
  bool failed = false;
};

constexpr const char* kKeptKey = "pellucor-kept";

Kept* kept_of(WebKitDownload* download) { return static_cast<Kept*>(g_object_get_data(G_OBJECT(download), kKeptKey)); }

// A blob address is told by the origin that made it: "blob:pellucor://localhost".
std::string from_text(std::string_view address) {
  if (address.starts_with("blob:")) return "blob:" + from_text(address.substr(5));
  auto link = parse(address);
  return link ? describe(*link) : std::string("an address that could not be read");
}

// Why the download may not be kept, or nothing when the app's own page started it. Only a
// blob address tells: it names the origin whose page made it. Any other address carries no
// mark of its page but the Referer that WebKit adds from an http(s) page (never from the
// app's, and the page may leave it out); a data: address has none. The app's own addresses
// cannot be downloaded at all, as WebKit does not download through a scheme handler.
std::optional<std::string> refusal(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page || !shell::is_app_url(page)) return "no page of the app started it";

  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string_view address = request ? webkit_uri_request_get_uri(request) : "";
  if (address.starts_with("blob:")) {
    std::string storage;
    if (shell::is_app_origin(shell::origin_of(address.substr(5), storage))) return std::nullopt;
    return "another page made it";
  }
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  if (headers && soup_message_headers_get_one(headers, "Referer")) return "another page started it";
  return "the page that started it cannot be told";
}

std::expected<fs::path, std::string> downloads_folder() {
  auto folder = shell::user_folder(shell::UserFolder::Downloads);
  if (!folder) {
    // As desktop programs do without a user-dirs entry.
    auto home = shell::home_folder();
    if (!home) return std::unexpected(std::string("this account has no home folder"));
    folder = fs::path(*home) / "Downloads";
  }
  if (g_mkdir_with_parents(folder->c_str(), 0755) != 0) {
    return std::unexpected(fmt::format("failed to create the downloads folder: {}", common::os_error(errno)));
  }
  return *folder;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Kept* kept = kept_of(download);
  auto folder = downloads_folder();
  auto files = folder ? reserve_download(*folder, plain_file_name(suggested ? suggested : ""))
                      : std::expected<ReservedDownload, std::string>(std::unexpected(folder.error()));
  if (!files) {
    say(fmt::format("downloads: could not keep a download from {}: {}\n", kept->from, files.error()));
    kept->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  kept->files = *files;
  char* uri = g_filename_to_uri(files->part.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// WebKit's own texts may hold the file's whole path; the log names only the file.
std::string_view failure_text(const GError* error) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
    return "it could not be written";
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return "it was cancelled";
  return "its transfer failed";
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Kept* kept = kept_of(download);
  if (!kept->failed) {
    const std::string what = kept->files ? kept->files->file.filename().string() : "a download from " + kept->from;
    say(fmt::format("downloads: could not keep {}: {}\n", what, failure_text(error)));
  }
  kept->failed = true;
}

// The reserved name goes back when nothing was kept in it: only while it is still the empty
// file made for it.
void give_back(const fs::path& file) {
  struct stat seen {};
  if (::lstat(file.c_str(), &seen) == 0 && S_ISREG(seen.st_mode) && seen.st_size == 0) ::unlink(file.c_str());
}

// Also comes after a failure. WebKit removes a part file it wrote itself; one it failed to
// make is not ours.
void on_finished(WebKitDownload* download, gpointer) {
  Kept* kept = kept_of(download);
  if (!kept->files) return;
  const auto& files = *kept->files;
  if (!kept->failed && ::rename(files.part.c_str(), files.file.c_str()) != 0) {
    say(fmt::format("downloads: could not keep {}: failed to move it into place: {}\n", files.file.filename().string(),
                    common::os_error(errno)));
    kept->failed = true;
  }
  if (kept->failed) {
    give_back(files.file);
    return;
  }
  say(fmt::format("downloads: kept a download from {} as {}\n", kept->from, files.file.filename().string()));
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_set_allow_overwrite(download, FALSE);
  WebKitURIRequest* request = webkit_download_get_request(download);
  auto* kept = new Kept{from_text(request ? webkit_uri_request_get_uri(request) : ""), std::nullopt, false};
  g_object_set_data_full(G_OBJECT(download), kKeptKey, kept, [](gpointer data) { delete static_cast<Kept*>(data); });
  if (auto why = refusal(download)) {
    say(fmt::format("downloads: refused a download from {}: {}\n", kept->from, *why));
    kept->failed = true;
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void guard_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_started), nullptr);
}

}  // namespace external
