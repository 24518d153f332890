#pragma once
// Body of the page's request to the service.

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "common/result.hpp"
#include "runtime/runtime.hpp"

namespace api {

// {status, statusText, headers, body}: any HTTP status is an answer; the body in both
// directions is Base64.
runtime::Task<common::Result<nlohmann::ordered_json>> api_fetch(const ApiClient& client, nlohmann::json request);

}  // namespace api
