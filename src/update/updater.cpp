/*
 * Carries an update from the feed's answer to verified installer bytes. A check fills the
 * endpoint's placeholders, sends the request, reads the JSON offer and passes it on when its
 * version is above the running one. A download then takes that record, fetches its address under a
 * size cap and verifies the body against the record's signature and version. Both build a client
 * for the call from the shared environment, and both turn transport failures into short reasons.
 */
#include "update/updater.hpp"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "common/record_json.hpp"
#include "http/download.hpp"
#include "http/request_error.hpp"
#include "http/service.hpp"
#include "update/appimage.hpp"
#include "update/bundle_kind.hpp"
#include "update/feed.hpp"
#include "update/install.hpp"
#include "update/read_and_verify.hpp"
#include "update/updater_config.hpp"
#include "update/version.hpp"

namespace update {
namespace {

namespace rj = common::record_json;

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, as an empty text is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Rounds down: 1500 ms becomes 1.
std::uint64_t whole_seconds(std::chrono::milliseconds limit) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

common::Result<http::Client> client_for(const Environment& environment, std::chrono::seconds limit) {
  // Works on a copy, so the limit of one request does not stay in the environment.
  http::Options options = environment.client;
  options.timeout = limit;
  return http::Client::build(std::move(options));
}

// The program file of this process. After a package install replaced it, the kernel names the
// old file as deleted; the new one is at the same path.
std::filesystem::path own_program() {
  char buffer[4096];
  // readlink does not write a terminating zero, so the path is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // On failure the link itself serves as the path, since it still leads to the running file.
  if (n <= 0) return "/proc/self/exe";
  std::string path(buffer, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // "/usr/bin/app (deleted)" becomes "/usr/bin/app".
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// {"version","url","signature"} are required, "notes" may be missing or null; the rest (such as
// "pub_date") stays in the raw answer.
common::Result<UpdateRecord> read_offer(std::string_view body, std::string_view running_version) {
  auto json = rj::parse(body);
  if (!json) return std::unexpected(fmt::format("its answer is not JSON: {}", json.error()));
  if (auto object = rj::expect_object(*json, "an update"); !object) {
    return std::unexpected(fmt::format("its answer does not parse: {}", object.error()));
  }
  UpdateRecord record;
  std::optional<std::string> error;
  // The four reads share one error slot, which is looked at once after the last of them.
  rj::take(rj::required<std::string>(*json, "version"), record.version, error);
  rj::take(rj::required<std::string>(*json, "url"), record.download_url, error);
  rj::take(rj::required<std::string>(*json, "signature"), record.signature, error);
  rj::take(rj::optional<std::string>(*json, "notes"), record.notes, error);
  if (error) return std::unexpected(fmt::format("its answer does not parse: {}", *error));
  record.current_version = std::string(running_version);
  // Moved last, because the reads above still need the parsed object.
  record.raw = *std::move(json);
  return record;
}

}  // namespace

Environment this_process(std::string_view running_version) {
  std::error_code ignored;
  // The error_code overload does not throw; on failure it gives an empty path, which is replaced
  // by "/tmp" below.
  auto scratch = std::filesystem::temp_directory_path(ignored);
  return Environment{
      std::string(running_version),
      std::string(bundle_kind()),
      appimage_path(std::getenv("APPIMAGE")),
      http::service_client(running_version, {}),
      run_program,
      scratch.empty() ? std::filesystem::path("/tmp") : scratch,
      own_program(),
  };
}

std::optional<std::string> refusal(const http::Url& endpoint) {
  if (endpoint.scheme != "https") return std::string("the updater speaks to its feed over https only");
  return std::nullopt;
}

std::string fill_endpoint(std::string address, std::string_view running_version, std::string_view package_kind) {
  std::string version(running_version);
  // A plus sign in a query is commonly decoded as a space, so "1.2.0+5" goes out as "1.2.0%2B5".
  replace_all(version, "+", "%2B");
  for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"target", "linux"},
                             {"arch", "x86_64"},
                             {"current_version", version},
                             {"bundle_type", package_kind}}) {
    // Doubled braces are literal ones in a format string: four become two, so for "target" the
    // searched text is "{{target}}". The next line covers the percent-encoded spelling.
    replace_all(address, fmt::format("{{{{{}}}}}", name), value);
    replace_all(address, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return address;
}

common::Result<Updater> Updater::build(const shell::Config& config, Environment environment) {
  // The public key is what the updater keeps from the settings; the feed address comes with each
  // check.
  auto settings = updater_config(config);
  if (!settings) return std::unexpected(settings.error());
  return Updater(std::move(settings->pubkey), std::move(environment));
}

common::Result<std::optional<UpdateRecord>> Updater::check(const http::Url& endpoint, std::chrono::seconds limit,
                                                           const std::atomic<bool>* stop) const {
  // Refused before a client is built, so no request leaves for such an address.
  if (auto refused = refusal(endpoint)) return std::unexpected(*refused);
  auto client = client_for(environment_, limit);
  if (!client) return std::unexpected(client.error());
  std::string address = fill_endpoint(endpoint.text, environment_.running_version, environment_.package_kind);
  auto answer = client->send(feed_request(address, stop));
  // Tested before the general failure so that an ending program is not reported as a network
  // error.
  if (!answer && answer.error().failure == http::Failure::Stopped) {
    return std::unexpected(std::string("the program is ending"));
  }
  if (!answer) return std::unexpected(http::request_error(answer.error(), whole_seconds(limit)));
  // 204 lies within 200-299, so it must be handled before the range check lets it through to the
  // JSON reader.
  if (answer->status == 204) return std::nullopt;
  if (answer->status < 200 || answer->status > 299) return std::unexpected(fmt::format("HTTP {}", answer->status));

  auto record = read_offer(answer->body, environment_.running_version);
  if (!record) return std::unexpected(record.error());
  // Both versions must parse before they are compared; a fault in either is an error, not "no
  // update".
  auto offered = parse_version(record->version);
  if (!offered) return std::unexpected(fmt::format("it offers {}, which is not a version", record->version));
  auto running = parse_version(environment_.running_version);
  if (!running) {
    return std::unexpected(fmt::format("the running version {} is not a version", environment_.running_version));
  }
  // Build metadata takes part in the order, so 1.2.0+2 is an update for 1.2.0+1, while an equal or
  // older offer gives nothing.
  if (*offered <= *running) return std::nullopt;
  return std::optional<UpdateRecord>(*std::move(record));
}

common::Result<std::vector<std::uint8_t>> Updater::download(const UpdateRecord& record, std::chrono::seconds limit,
                                                            const OnChunk& on_chunk,
                                                            const std::atomic<bool>* stop) const {
  auto client = client_for(environment_, limit);
  if (!client) return std::unexpected(client.error());
  std::uint64_t reported = 0;
  auto answer = http::download(
      *client, record.download_url, kLargestInstaller,
      [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        // `received` is treated as a running total and turned into piece lengths: totals of 100
        // and 250 are passed on as 100 and 150.
        if (on_chunk) on_chunk(received - reported, total);
        reported = received;
      },
      stop);
  // The two failures with their own wording are picked out before request_error words the rest.
  if (!answer && answer.error().failure == http::Failure::TooLarge) {
    return std::unexpected(std::string("it is larger than an installer may be"));
  }
  if (!answer && answer.error().failure == http::Failure::Stopped) {
    return std::unexpected(std::string("the program is ending"));
  }
  if (!answer) return std::unexpected(http::request_error(answer.error(), whole_seconds(limit)));
  // Comes before the signature check, so a server's error page is reported by its status and not
  // as a badly signed installer.
  if (answer->status < 200 || answer->status > 299) return std::unexpected(fmt::format("HTTP {}", answer->status));
  // The bytes leave this method only when the signature names the version that was offered.
  if (auto verified = verify_installer(answer->body, record.signature, record.version, public_key_); !verified) {
    return std::unexpected(verified.error());
  }
  return std::vector<std::uint8_t>(answer->body.begin(), answer->body.end());
}

}  // namespace update
