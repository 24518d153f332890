/*
 * Decides what kind of host a piece of address text names and writes it in canonical form.
 * Bracketed text goes through ipv6_pieces and ipv6_text, and an opaque host is only checked and
 * encoded. The rest is percent-decoded, made ASCII by domain_to_ascii and checked for forbidden
 * bytes; only then does ends_in_a_number choose between parse_ipv4 and a domain name, so a number
 * written with escapes is still read as a number. The ICU handle is the one piece of state that
 * calls share.
 */
#include "api/host.hpp"

// Host parsing follows the WHATWG URL Standard's host parser step by step, because the check of
// which hosts the page may reach must read an address exactly as the connection will: a
// shorthand such as "127.1" or "0x7f000001" is the loopback address to every network library,
// so it has to be to the check as well. Domain names go through UTS #46 (ICU) with the
// Standard's flags.

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "api/percent.hpp"
#include "common/hex.hpp"
#include "common/utf8.hpp"

namespace api {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return common::hex_digit(c) >= 0; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool forbidden_host_byte(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|': return true;
    default: return false;
  }
}

bool forbidden_domain_byte(char c) {
  auto b = static_cast<unsigned char>(c);
  return forbidden_host_byte(c) || b < 0x20 || c == '%' || b == 0x7F;
}

// Neighbouring, leading and trailing dots give empty parts: "1..2" gives "1", "" and "2". Even
// empty text gives one empty part, so callers may use back() without a check. The views point into
// text.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex after "0x". Values too
// large for any address saturate, which fails later exactly as the true value would.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (radix == 16 && is_hex(c)) digit = static_cast<unsigned>(common::hex_digit(c));
    else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) digit = static_cast<unsigned>(c - '0');
    else return std::nullopt;
    // Up to 2^56 - 1 the product with 16 plus a digit still fits in 64 bits; beyond that the value
    // sticks at UINT64_MAX, far above the limits in parse_ipv4.
    value = value > (UINT64_MAX >> 8) ? UINT64_MAX : value * radix + digit;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone settle it even when they form no valid number: "a.09" has to reach parse_ipv4 and
  // fail there instead of passing as a domain name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::expected<Host, std::string> parse_ipv4(std::string_view text) {
  const std::unexpected<std::string> invalid("invalid IPv4 address");
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return invalid;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return invalid;
  }
  // The last number fills every byte the others left.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return invalid;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return Host{Host::Kind::Ipv4, fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                                            (address >> 8) & 0xFF, address & 0xFF)};
}

// piece is the next slot to fill. A "::" takes up one slot itself, and compress is the slot just
// after it; the rest of the gap is opened at the end by moving the later pieces to the back. The
// text comes without its brackets.
std::expected<std::array<std::uint16_t, 8>, std::string> ipv6_pieces(std::string_view in) {
  const std::unexpected<std::string> invalid("invalid IPv6 address");
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto end = in.size();

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    compress = ++piece;
  }
  while (p < end) {
    // Text left over once the eight slots are filled is a fault; the test also keeps
    // address[piece] in range.
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      if (compress) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < end && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(common::hex_digit(at(p)));
      ++p;
      ++length;
    }
    if (p < end && at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return invalid;
      // The digits were just read as hex; go back and read them as decimal.
      p -= length;
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (p < end) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return invalid;
        }
        if (p >= end || !is_digit(at(p))) return invalid;
        while (p < end && is_digit(at(p))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!part) part = digit;
          else if (*part == 0) return invalid;
          else part = *part * 10 + digit;
          if (*part > 255) return invalid;
          ++p;
        }
        // Two numbers share a piece: 192 then 168 gives 192 * 256 + 168, which is 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (p < end && at(p) == ':') {
      ++p;
      if (p >= end) return invalid;
    } else if (p < end) {
      return invalid;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Swap the pieces after the gap to the back, last first: "1::2:3" fills slots 0 to 3 with 1,
    // 0, 2, 3, with compress 2 and piece 4, so slot 3 goes to 7 and slot 2 to 6, leaving zeros
    // between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }
  return address;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero piece as "0".
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool skipping = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (skipping && address[i] == 0) continue;
    skipping = false;
    if (compress == i) {
      // After a piece its own ':' is already out, so one more completes the "::"; at the start
      // both are needed.
      out += i == 0 ? "::" : ":";
      skipping = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 ToASCII with the URL Standard's flags (CheckBidi, CheckJoiners, nontransitional, no
// STD3 rules, no DNS length check); ICU's hyphen and length findings are the checks the
// Standard leaves off.
std::expected<std::string, std::string> idna_to_ascii(const std::string& domain) {
  // Opened on the first name that needs it and kept for later calls; if ICU fails to open, the
  // null handle makes every such name fail.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? made : nullptr);
  }();
  const std::unexpected<std::string> invalid("invalid international domain name");
  if (!idna) return invalid;
  constexpr std::uint32_t kNotChecked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // ICU reports the length it needed, so the second attempt has room; a second overflow leaves
      // the loop as a fault.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // ICU reports faults in the name through info.errors while status stays a success, so both are
    // tested.
    if (U_FAILURE(status) || (info.errors & ~kNotChecked) != 0) return invalid;
    out.resize(static_cast<std::size_t>(length));
    // Empty labels are let through above, so a name whose characters all map to nothing is caught
    // here.
    if (out.empty()) return invalid;
    return out;
  }
  return invalid;
}

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool punycode = false;
  for (auto label : split_dots(domain)) {
    punycode = punycode || (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' &&
                            label[3] == '-');
  }
  // Plain ASCII needs only lower-casing. A label that starts with "xn--" in either case goes
  // through ICU, which checks the punycode.
  if (ascii && !punycode) {
    std::string out = domain;
    for (char& c : out) c = lower(c);
    return out;
  }
  return idna_to_ascii(domain);
}

}  // namespace

std::expected<Host, std::string> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected(std::string("invalid IPv6 address"));
    auto pieces = ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return std::unexpected(pieces.error());
    return Host{Host::Kind::Ipv6, ipv6_text(*pieces)};
  }
  if (opaque) {
    for (char c : input) {
      if (forbidden_host_byte(c)) return std::unexpected(std::string("invalid domain character"));
    }
    if (input.empty()) return Host{Host::Kind::Empty, ""};
    return Host{Host::Kind::Opaque, percent_encode(input, EncodeSet::C0Control)};
  }
  if (input.empty()) return std::unexpected(std::string("empty host"));
  // Decode before mapping, so "%3127.1" becomes "127.1" and is judged as the address it stands
  // for.
  auto ascii = domain_to_ascii(common::lossy_utf8(percent_decode(input)));
  if (!ascii) return std::unexpected(ascii.error());
  // Tested after decoding and mapping because both can bring in such bytes: "a%2Fb" is "a/b" by
  // now.
  for (char c : *ascii) {
    if (forbidden_domain_byte(c)) return std::unexpected(std::string("invalid domain character"));
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return Host{Host::Kind::Domain, std::move(*ascii)};
}

}  // namespace api
