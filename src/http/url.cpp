/*
 * Has libcurl parse an address and copies the parts out as strings, the handle being freed on
 * every way out.
 */
#include "http/url.hpp"

#include <memory>

#include <curl/curl.h>

namespace http {
namespace {

struct UrlHandle {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A part that is absent or cannot be read comes back empty, not as a fault. curl allocates the
// value, so it is copied and then released with curl_free.
std::string part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  // libcurl reads a C string: text after a NUL would silently fall away.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("the address contains a NUL character"));
  std::unique_ptr<CURLU, UrlHandle> handle(curl_url());
  if (!handle) return std::unexpected(std::string("out of memory"));
  // A string_view need not end in a NUL, which curl_url_set relies on.
  std::string owned(text);
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(code)));
  }
  return Url{part(handle.get(), CURLUPART_URL), part(handle.get(), CURLUPART_SCHEME), part(handle.get(), CURLUPART_HOST)};
}

}  // namespace http
