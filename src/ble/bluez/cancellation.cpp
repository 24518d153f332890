/*
 * Owns one GCancellable, through which cancel() reaches the GIO calls started with handle().
 */
#include "ble/bluez/cancellation.hpp"

#include <gio/gio.h>

namespace ble::bluez {

Cancellation::Cancellation() : cancellable_(g_cancellable_new()) {}

Cancellation::~Cancellation() { g_object_unref(cancellable_); }

void Cancellation::cancel() const { g_cancellable_cancel(cancellable_); }

}  // namespace ble::bluez
