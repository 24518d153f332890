#pragma once
// Owned GVariant values and the few readings of BlueZ property dictionaries (a{sv}) the
// central needs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

namespace ble::bluez {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Owns `value`, sinking a floating reference.
inline Variant own(GVariant* value) { return Variant(value ? g_variant_ref_sink(value) : nullptr); }

// Entries of a property dictionary, nothing when absent or of another type.
std::optional<std::string> text_in(GVariant* properties, const char* key);
std::optional<bool> flag_in(GVariant* properties, const char* key);
std::optional<std::int16_t> int16_in(GVariant* properties, const char* key);
std::optional<std::uint16_t> uint16_in(GVariant* properties, const char* key);
std::optional<std::vector<std::string>> texts_in(GVariant* properties, const char* key);
std::optional<std::vector<std::uint8_t>> bytes_in(GVariant* properties, const char* key);
// An object path entry ("o").
std::optional<std::string> path_in(GVariant* properties, const char* key);

std::vector<std::uint8_t> bytes_of(GVariant* ay);

}  // namespace ble::bluez
