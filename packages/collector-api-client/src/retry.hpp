#pragma once
// Internal helpers of the ingest client's retry loop.

#include <string>
#include <string_view>

namespace wendlow::api {

// One line describing a failed transfer: curl's message, "kind=" labels (timeout, connect,
// request, body) and "caused by: " parts, joined by "; ".
std::string describe_transport_error(int curl_code, std::string_view detail);

}  // namespace wendlow::api
