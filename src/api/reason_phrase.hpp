#pragma once

#include <string_view>

namespace api {

// The reason phrase the HTTP status code registry gives a code ("OK", "Not Found"), or empty
// text for a code it names none for. Never the server's own words.
std::string_view reason_phrase(unsigned status);

}  // namespace api
