#pragma once
// The one way the host reads a Bluetooth UUID from the page.

#include <expected>
#include <string>
#include <string_view>

namespace ble {

// The 36-character lower-case form (8-4-4-4-12). Accepts 16-bit and 32-bit short forms (on the
// Bluetooth Base UUID), 32 bare digits, and the hyphenated form, with blanks around and any
// number of "{" before and "}" after. Fails with "'{}' is not a Bluetooth UUID".
std::expected<std::string, std::string> normalize_uuid(std::string_view text);

}  // namespace ble
