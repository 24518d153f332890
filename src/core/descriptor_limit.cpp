/*
 * Reads the process's limit on open files and raises the soft value to the hard one; a failure of
 * either system call comes back as text.
 */
#include "core/descriptor_limit.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "common/os_error.hpp"

namespace core {

std::expected<rlim_t, std::string> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(fmt::format("reading the limit of open files failed: {}", common::os_error(errno)));
  }
  // Equal limits leave nothing to raise, so setrlimit is skipped.
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(
        fmt::format("raising the limit of open files to {} failed: {}", limit.rlim_max, common::os_error(errno)));
  }
  return limit.rlim_cur;
}

}  // namespace core
