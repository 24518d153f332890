/*
 * Counts this process's open handles per serial device in one mutex-guarded multiset, keyed by
 * device number where there is one.
 */
#include "serial/held_ports.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <mutex>
#include <set>

#include <fmt/format.h>

namespace serial {
namespace {

std::mutex& held_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::multiset<std::string>& held() {
  // A multiset, because a device opened twice must stay held until both handles are released.
  static std::multiset<std::string> keys;  // guarded by held_mutex()
  return keys;
}

// One device, one key: a /dev/serial/by-id link and the node itself name the same port.
std::string key_of(std::string_view path) {
  const std::string name(path);
  struct stat info {};
  // Anything that is not a reachable character device is keyed by its path as given.
  if (::stat(name.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return name;
  return fmt::format("device {}:{}", major(info.st_rdev), minor(info.st_rdev));
}

}  // namespace

std::string hold_port(std::string_view path) {
  std::string key = key_of(path);
  std::lock_guard lock(held_mutex());
  held().insert(key);
  return key;
}

void release_port(const std::string& key) {
  std::lock_guard lock(held_mutex());
  // Erasing by iterator drops one entry; erasing by key would drop every handle's.
  if (auto it = held().find(key); it != held().end()) held().erase(it);
}

bool held_here(std::string_view path) {
  const std::string key = key_of(path);
  std::lock_guard lock(held_mutex());
  return held().contains(key);
}

}  // namespace serial
