#pragma once
// Glue between WebKit's URI scheme requests and SchemeRequest/SchemeResponse.

#include "shell/scheme.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

SchemeRequest read_request(WebKitURISchemeRequest* request);
void finish_request(WebKitURISchemeRequest* request, SchemeResponse response);

}  // namespace shell
