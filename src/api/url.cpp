/*
 * Turns an address, absolute or relative to a base, into its parts and writes the parts back as
 * text. parse_url cleans the input and runs a Parser once: step handles the byte at p_ and may
 * change the state, and run moves p_ on. A state that must leave its byte to the next one steps p_
 * back first. buffer_ collects a part until its delimiter arrives; then the part goes into url_,
 * the host by way of parse_host. The scheme has to be set before special() is asked, since it
 * changes how slashes, hosts and queries are read.
 */
#include "api/url.hpp"

// The parser is the WHATWG URL Standard's basic URL parser without a state override, written
// as its state machine so each step can be compared with the Standard's text. It works on the
// UTF-8 bytes of the input; percent-encoding per byte gives the Standard's result for text.
// Windows drive letters in file addresses get no special treatment: the host only ever
// connects to http and https addresses.

#include <fmt/format.h>

#include "api/percent.hpp"

namespace api {
namespace {

// Outside the 0 to 255 that c() yields for bytes, so no byte, not even 0xFF, reads as the end.
constexpr int kEof = -1;

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool equals_lower(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

// Called on segments already percent-encoded; that leaves '%' alone, so a "%2E" in the input still
// shows here and counts as a dot.
bool single_dot(std::string_view segment) { return segment == "." || equals_lower(segment, "%2e"); }

bool double_dot(std::string_view segment) {
  return segment == ".." || equals_lower(segment, ".%2e") || equals_lower(segment, "%2e.") ||
         equals_lower(segment, "%2e%2e");
}

// Leading and trailing controls and spaces go, and every tab and line break anywhere.
std::string preprocess(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  std::expected<Url, std::string> run() {
    for (;; ++p_) {
      if (auto fault = step()) return std::unexpected(std::move(*fault));
      // A step that leaves p_ at the end has dealt with kEof, and the parse is over; one that
      // stepped back goes round again, so its new state gets kEof too. p_ may be -1 here, which
      // the cast alone would turn into a huge index and end the loop early.
      if (p_ >= 0 && static_cast<std::size_t>(p_) >= in_.size()) break;
    }
    return std::move(url_);
  }

 private:
  int c() const {
    return p_ >= 0 && static_cast<std::size_t>(p_) < in_.size() ? static_cast<unsigned char>(in_[p_]) : kEof;
  }
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(p_ + 1);
    return next < in_.size() ? std::string_view(in_).substr(next) : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool ends_part(int ch) const { return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\'); }

  // On an empty path this does nothing, so ".." cannot climb above the root: "/../a" becomes "/a".
  void shorten_path() {
    if (!url_.path.empty()) url_.path.pop_back();
  }

  void start_query() {
    // Empty rather than unset, so that "/a?" keeps its '?' when written back.
    url_.query = "";
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment = "";
    state_ = State::Fragment;
  }

  // A relative reference has taken the base's path and query; what comes next replaces them.
  void go_on_from_base(int ch) {
    // '?' replaces the query, '#' keeps path and query, and the end of the input keeps everything.
    // Otherwise the last segment goes: with base path "/a/b", "c" drops "b", steps back and is
    // read in Path, giving "/a/c".
    if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    } else if (ch != kEof) {
      url_.query.reset();
      shorten_path();
      state_ = State::Path;
      --p_;
    }
  }

  void copy_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Returns the fault, or nullopt on success. Needs url_.scheme, which decides whether the host is
  // read as a name or number or kept opaque.
  std::optional<std::string> set_host(std::string_view text) {
    auto host = parse_host(text, !special());
    if (!host) return host.error();
    url_.host = std::move(*host);
    return std::nullopt;
  }

  // One step of the state machine at the current byte; a fault ends the parse.
  std::optional<std::string> step() {
    const int ch = c();
    switch (state_) {
      case State::SchemeStart:
        if (is_alpha(ch)) {
          buffer_.push_back(lower(static_cast<char>(ch)));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          // Stepping back cancels the increment in run, so the next state sees this same byte.
          --p_;
        }
        return std::nullopt;

      case State::Scheme:
        if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer_.push_back(lower(static_cast<char>(ch)));
        } else if (ch == ':') {
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          // Tested ahead of special(), which is true for "file" too.
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = "";
            state_ = State::OpaquePath;
          }
        } else {
          buffer_.clear();
          state_ = State::NoScheme;
          // No scheme after all: "a/b" looks like one until the slash. The increment in run takes
          // p_ to 0, and NoScheme starts the text again.
          p_ = -1;
        }
        return std::nullopt;

      case State::NoScheme:
        if (!base_ || (base_->opaque_path && ch != '#')) return "relative URL without a base";
        if (base_->opaque_path && ch == '#') {
          url_.scheme = base_->scheme;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          start_fragment();
        } else {
          state_ = base_->scheme != "file" ? State::Relative : State::File;
          --p_;
        }
        return std::nullopt;

      case State::SpecialRelativeOrAuthority:
        if (ch == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        return std::nullopt;

      case State::PathOrAuthority:
        if (ch == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;

      case State::Relative:
        // Set first, because special() reads url_.scheme.
        url_.scheme = base_->scheme;
        if (ch == '/' || (special() && ch == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          copy_authority();
          url_.path = base_->path;
          url_.query = base_->query;
          go_on_from_base(ch);
        }
        return std::nullopt;

      case State::RelativeSlash:
        if (special() && (ch == '/' || ch == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state_ = State::Authority;
        } else {
          // One leading slash keeps the host and starts from an empty path: "/c" against "/a/b"
          // gives "/c".
          copy_authority();
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;

      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (ch == '/' && remaining().starts_with('/')) ++p_;
        else --p_;
        return std::nullopt;

      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state_ = State::Authority;
          --p_;
        }
        return std::nullopt;

      case State::Authority:
        if (ch == '@') {
          // A later '@' shows that the one before belonged to the credentials: "a@b@h" gives the
          // user name "a%40b" and the host "h".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            // Only the first ':' divides: "u:p:q" gives the user name "u" and the password
            // "p%3Aq".
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(b, EncodeSet::Userinfo, password_token_seen_ ? url_.password : url_.username);
          }
          buffer_.clear();
        } else if (ends_part(ch)) {
          if (at_sign_seen_ && buffer_.empty()) return "empty host";
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return std::nullopt;

      case State::Host:
        if (ch == ':' && !inside_brackets_) {
          if (buffer_.empty()) return "empty host";
          if (auto fault = set_host(buffer_)) return fault;
          buffer_.clear();
          state_ = State::Port;
        } else if (ends_part(ch)) {
          --p_;
          if (special() && buffer_.empty()) return "empty host";
          if (auto fault = set_host(buffer_)) return fault;
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(ch));
        }
        return std::nullopt;

      case State::Port:
        if (is_digit(ch)) {
          buffer_.push_back(static_cast<char>(ch));
        } else if (ends_part(ch)) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so port never exceeds 655359 and cannot overflow however
              // many digits follow; "00080" is still 80.
              if (port > 65535) return "invalid port number";
            }
            if (default_port(url_.scheme) == port) url_.port.reset();
            else url_.port = static_cast<std::uint16_t>(port);
            buffer_.clear();
          }
          state_ = State::PathStart;
          --p_;
        } else {
          return "invalid port number";
        }
        return std::nullopt;

      case State::File:
        url_.scheme = "file";
        url_.host = Host{};
        if (ch == '/' || ch == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          go_on_from_base(ch);
        } else {
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;

      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") url_.host = base_->host;
          state_ = State::Path;
          --p_;
        }
        return std::nullopt;

      case State::FileHost:
        // No port is split off here: outside brackets a ':' goes into the buffer and parse_host
        // refuses it.
        if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --p_;
          if (buffer_.empty()) {
            url_.host = Host{};
          } else {
            if (auto fault = set_host(buffer_)) return fault;
            if (url_.host->text == "localhost") url_.host = Host{};
            buffer_.clear();
          }
          state_ = State::PathStart;
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return std::nullopt;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (ch != '/' && ch != '\\') --p_;
        } else if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (ch != kEof) {
          state_ = State::Path;
          if (ch != '/') --p_;
        }
        return std::nullopt;

      case State::Path:
        if (ch == kEof || ch == '/' || (special() && ch == '\\') || ch == '?' || ch == '#') {
          const bool slash = ch == '/' || (special() && ch == '\\');
          // Dots at the end leave an empty last segment, so the trailing slash stays: "/a/b/.."
          // becomes "/a/". Followed by a slash they add nothing: "/a/../b" becomes "/b".
          if (double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path.emplace_back();
          } else if (single_dot(buffer_) && !slash) {
            url_.path.emplace_back();
          } else if (!single_dot(buffer_)) {
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          if (ch == '?') {
            start_query();
          } else if (ch == '#') {
            start_fragment();
          }
        } else {
          percent_encode(static_cast<char>(ch), EncodeSet::Path, buffer_);
        }
        return std::nullopt;

      case State::OpaquePath:
        if (ch == '?') {
          start_query();
        } else if (ch == '#') {
          start_fragment();
        } else if (ch == ' ' && (remaining().starts_with('?') || remaining().starts_with('#'))) {
          *url_.opaque_path += "%20";
        } else if (ch != kEof) {
          percent_encode(static_cast<char>(ch), EncodeSet::C0Control, *url_.opaque_path);
        }
        return std::nullopt;

      case State::Query:
        // Encoded only now, as a whole. Special schemes also encode the apostrophe: "a'b" becomes
        // "a%27b" in an http address and stays as it is under a scheme that is not special.
        if (ch == '#' || ch == kEof) {
          *url_.query += percent_encode(buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer_.clear();
          if (ch == '#') {
            start_fragment();
          }
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        return std::nullopt;

      case State::Fragment:
        if (ch != kEof) percent_encode(static_cast<char>(ch), EncodeSet::Fragment, *url_.fragment);
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::string in_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // The part being collected; each new part relies on finding it empty.
  std::string buffer_;
  // Signed, because stepping back from the first byte makes it -1 until run increments it.
  std::ptrdiff_t p_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

// Compares exactly, so the scheme must already be lower case, as the Scheme state leaves it.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::expected<Url, std::string> parse_url(std::string_view input, const Url* base) {
  return Parser(preprocess(input), base).run();
}

std::string Url::request_target() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host->text;
    if (port) out += fmt::format(":{}", *port);
  }
  // An opaque path is written as it stands. A list path gets a slash before each segment, so one
  // empty segment is "/" and an empty list writes nothing.
  if (opaque_path) {
    out += *opaque_path;
  } else {
    // "/." keeps a path that starts with an empty segment from reading as an authority.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  return out;
}

// Adds only the fragment, which HTTP keeps out of the request.
std::string Url::href() const {
  std::string out = request_target();
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace api
