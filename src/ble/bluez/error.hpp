#pragma once
// What a BlueZ operation fails with: the cause as text, and whether its time limit ran out or
// it was called off.

#include <expected>
#include <string>

typedef struct _GError GError;

namespace ble::bluez {

struct Error {
  std::string text;
  bool timed_out = false;
  bool cancelled = false;  // ended by its Cancellation
  // Nothing answers for BlueZ: no system bus at its address, or no BlueZ on it.
  bool no_bluez = false;
};

template <class T>
using Result = std::expected<T, Error>;

// The message without D-Bus's remote-error prefix; frees `error`.
Error take_error(GError* error);

}  // namespace ble::bluez
