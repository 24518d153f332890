#pragma once
// Reading udev's property values: its escaped form of names, hexadecimal ids, and the USB ids
// inside a MODALIAS.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

// Undoes backslash escapes: \xHH, octal (one to three digits), \uXXXX and \u{X...}, and
// \n \t \r \b \f \v \\ \" \' \/. Any other backslash sequence gives nothing.
std::optional<std::string> unescape(std::string_view text);

// A name from udev's encoded property (ID_VENDOR_ENC, where a space is \x20) or, when that is
// absent or does not decode, its plain property (ID_VENDOR, where a space is "_"); underscores
// become spaces either way.
std::optional<std::string> encoded_or_plain(std::optional<std::string_view> encoded,
                                            std::optional<std::string_view> plain);

// The whole text in base 16: either case, an optional leading "+", leading zeros; at most FFFF.
std::optional<std::uint16_t> hex_u16(std::string_view text);

struct UsbIds {
  std::uint16_t vendor;
  std::uint16_t product;
};

// "usb:v1A86p7523d0264...": four hexadecimal digits after the first "usb:v", and four after
// the first "p" that follows them.
std::optional<UsbIds> modalias_ids(std::string_view modalias);

}  // namespace serial
