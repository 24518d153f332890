#pragma once

#include <string>

#include <asio/error.hpp>

#include "common/os_error.hpp"

namespace tcp {

// A socket error as every message of the host shows a system error ("Connection reset by peer
// (os error 104)"); Asio's own conditions (end of file) by their message.
inline std::string error_text(const asio::error_code& error) {
  if (error.category() == asio::system_category() || error.category() == std::generic_category()) {
    return common::os_error(error.value());
  }
  return error.message();
}

}  // namespace tcp
