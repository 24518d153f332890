#pragma once
// Who this program is. Fixed when it is built.

#include <string_view>

namespace core {

inline constexpr std::string_view kProductName = "Pellucor";
inline constexpr std::string_view kVersion = PELLUCOR_VERSION;
inline constexpr std::string_view kIdentifier = "com.vessmark.pellucor.desktop";
// 64 lowercase hexadecimal digits, set when the host is configured.
inline constexpr std::string_view kHostFingerprint = PELLUCOR_HOST_FINGERPRINT;
// The session-bus name that makes a second start find the first.
inline constexpr std::string_view kSingleInstanceBusName = "com.vessmark.pellucor.desktop.SingleInstance";

}  // namespace core
