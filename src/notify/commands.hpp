#pragma once

#include <nlohmann/json.hpp>

namespace notify {

// Desktop notifications need no permission on Linux: always "granted", without asking the
// notification service or the user.
inline nlohmann::json notification_permission() { return "granted"; }

}  // namespace notify
