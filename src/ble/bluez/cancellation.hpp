#pragma once
// Ends the BlueZ calls made under it: a call still waiting for its answer fails at once, and
// one made after the end fails without being sent. The end comes once, from any thread.

typedef struct _GCancellable GCancellable;

namespace ble::bluez {

class Cancellation {
 public:
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  void cancel() const;
  GCancellable* handle() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
};

}  // namespace ble::bluez
