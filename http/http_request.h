// Shared by both transfers: the request of one GET from a URL and access data.
#pragma once

#include <string>

#include "platform/inet/http_get.h"
#include "platform/message/win_types.h"

namespace vlm::http {

// The application title (string 57344) is the agent name of every request.
constexpr UINT kIdsAppTitle = 57344;
std::string AgentName();

// A URL split and rebuilt when it is http or https; otherwise as given, so
// that libcurl refuses it with an Internet error.
std::string RequestUrl(const std::string& url);

inet::Request MakeRequest(const std::string& url, DWORD accessType, const char* proxyServer,
                          const char* proxyUser, const char* proxyPassword);

}  // namespace vlm::http
