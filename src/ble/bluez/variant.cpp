/*
 * Reads typed entries out of BlueZ's property dictionaries and turns GLib errors into the host's
 * own. The readers share one lookup that yields nothing for a missing key or another type, and
 * they copy the value out before the looked-up reference is released, so their results do not
 * depend on the dictionary.
 */
#include "ble/bluez/variant.hpp"

#include <gio/gio.h>

#include "ble/bluez/error.hpp"

namespace ble::bluez {

namespace {

Variant lookup(GVariant* properties, const char* key, const GVariantType* type) {
  // g_variant_lookup_value demands a dictionary, so null and values of other types stop here.
  if (!properties || !g_variant_is_of_type(properties, G_VARIANT_TYPE_VARDICT)) return nullptr;
  // The value comes back out of its "v" wrapper and with a full reference, which the Variant
  // adopts without own().
  return Variant(g_variant_lookup_value(properties, key, type));
}

}  // namespace

Error take_error(GError* error) {
  if (!error) return Error{"unknown failure"};
  // Edits the message in place, so it comes before the copy below:
  // "GDBus.Error:org.bluez.Error.Failed: Busy" becomes "Busy".
  g_dbus_error_strip_remote_error(error);
  Error result{error->message, g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) != FALSE,
               g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE,
               // No socket at the bus's address, or none listening there; a bus without BlueZ
               // (none running, and none it could start).
               g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                   g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)};
  g_error_free(error);
  return result;
}

std::optional<std::string> text_in(GVariant* properties, const char* key) {
  auto value = lookup(properties, key, G_VARIANT_TYPE_STRING);
  if (!value) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

std::optional<std::string> path_in(GVariant* properties, const char* key) {
  // D-Bus keeps "o" apart from "s", so text_in finds nothing for such an entry, although the same
  // getter reads both.
  auto value = lookup(properties, key, G_VARIANT_TYPE_OBJECT_PATH);
  if (!value) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

std::optional<bool> flag_in(GVariant* properties, const char* key) {
  // Absent and false stay different answers; device_left relies on that.
  auto value = lookup(properties, key, G_VARIANT_TYPE_BOOLEAN);
  if (!value) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

std::optional<std::int16_t> int16_in(GVariant* properties, const char* key) {
  auto value = lookup(properties, key, G_VARIANT_TYPE_INT16);
  if (!value) return std::nullopt;
  return g_variant_get_int16(value.get());
}

std::optional<std::uint16_t> uint16_in(GVariant* properties, const char* key) {
  auto value = lookup(properties, key, G_VARIANT_TYPE_UINT16);
  if (!value) return std::nullopt;
  return g_variant_get_uint16(value.get());
}

std::optional<std::vector<std::string>> texts_in(GVariant* properties, const char* key) {
  auto value = lookup(properties, key, G_VARIANT_TYPE_STRING_ARRAY);
  if (!value) return std::nullopt;
  std::vector<std::string> texts;
  GVariantIter iter;
  g_variant_iter_init(&iter, value.get());
  // "&s" lends text that belongs to the array; emplace_back copies it while `value` still holds
  // the array.
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) texts.emplace_back(text);
  return texts;
}

std::optional<std::vector<std::uint8_t>> bytes_in(GVariant* properties, const char* key) {
  auto value = lookup(properties, key, G_VARIANT_TYPE_BYTESTRING);
  if (!value) return std::nullopt;
  return bytes_of(value.get());
}

std::vector<std::uint8_t> bytes_of(GVariant* ay) {
  // `ay` must be a byte array. With elements of one byte, `size` counts bytes, and an empty array
  // gives an empty vector.
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(ay, &size, 1));
  return std::vector<std::uint8_t>(data, data + size);
}

}  // namespace ble::bluez
