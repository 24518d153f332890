#pragma once
// One capture per sound input, shared by the named listeners "sstv" and "cw".

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace listen_input {

class ListenInput {
 public:
  // Takes the listener out; the capture closes when no listener is left.
  void remove_listener(const std::string& name);
  // Blocks dropped for that listener plus the overruns of its input; 0 without an input.
  std::uint32_t dropped(const std::string& name) const;

 private:
  struct Listener {
    std::uint32_t dropped = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Listener> listeners_;
};

}  // namespace listen_input
