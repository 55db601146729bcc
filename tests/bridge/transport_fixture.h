/*
 * Holds a transport together with its key, access control, command router and channel queue, and
 * gives tests small helpers to shape requests and read responses. The key and origin in the struct
 * agree with those in the default POST, so a test starts from a matching request and then changes
 * or drops single headers to reach the case it wants.
 */
#pragma once

// A bridge transport wired as the shell wires it (empty grant table, standard groups,
// the site's origin), and requests as the page's transport script sends them.

#include <gtest/gtest.h>

#include <array>
#include <boost/url/url.hpp>
#include <memory>
#include <optional>
#include <string>

#include "acl/page_origin.h"
#include "acl/permission_catalogue.h"
#include "acl/request_check.h"
#include "bridge/channel.h"
#include "bridge/command_router.h"
#include "bridge/standard_groups.h"
#include "bridge/transport.h"

namespace valdenne::bridge::testing {

// Builds the same key on each call, which is what makes the header in IpcPost match the key in
// TransportParts. Bytes are 7 + i * 29 cut to eight bits: 7, 36, 65, and an index of 9 would give
// 268, stored as 12.
inline BridgeKey TestKey() {
  std::array<std::uint8_t, BridgeKey::kByteCount> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(7 + i * 29);
  return BridgeKey::FromBytes(bytes);
}

inline constexpr std::string_view kSiteOrigin = "https://app.valdenne.com";

struct TransportParts {
  explicit TransportParts(AppCommandHandler appCommands = NoAppCommands())
      : router(std::move(appCommands)) {
    // Runs after the members are initialised, so channelData already points to a queue here.
    RegisterStandardGroups(router, channelData, CurrentPlatformValues());
  }

  BridgeKey key = TestKey();
  acl::AccessControl accessControl{acl::GrantTable{}, acl::BuildPermissionCatalogue()};
  std::shared_ptr<ChannelDataQueue> channelData = std::make_shared<ChannelDataQueue>();
  CommandRouter router;
  acl::ExtraSchemeTable extraSchemes;
  std::optional<boost::urls::url> frontendOrigin = boost::urls::url("https://app.valdenne.com/");
  // Must stay declared below the members it is built from, because members are initialised in
  // declaration order.
  BridgeTransport transport{key, accessControl, router, frontendOrigin, extraSchemes};
  WebViewIdentity mainWebView{"main", "main"};
};

// A POST as the bridge transport script sends it: the command percent-encoded in the
// path, content type, callback 11, error 12, key and the page's Origin.
inline HttpRequest IpcPost(std::string_view encodedCommand, std::string body = "{}",
                           std::string contentType = "application/json") {
  HttpRequest request;
  request.method = "POST";
  request.url = "http://ipc.localhost/" + std::string(encodedCommand);
  request.headers = {
      {"Content-Type", std::move(contentType)},
      {"Truss-Callback", "11"},
      {"Truss-Error", "12"},
      {"Truss-Invoke-Key", TestKey().text()},
      {"Origin", std::string(kSiteOrigin)},
  };
  request.body = std::move(body);
  return request;
}

// Changes the first header whose name matches, keeping its position and spelling, and appends one
// if none matches.
inline void SetHeader(HttpRequest& request, std::string_view name, std::string value) {
  for (HttpHeader& header : request.headers) {
    if (EqualsIgnoringAsciiCase(header.name, name)) {
      header.value = std::move(value);
      return;
    }
  }
  request.headers.push_back({std::string(name), std::move(value)});
}

// Unlike SetHeader, this acts on each matching header, so duplicates go too.
inline void RemoveHeader(HttpRequest& request, std::string_view name) {
  std::erase_if(request.headers, [&](const HttpHeader& header) {
    return EqualsIgnoringAsciiCase(header.name, name);
  });
}

// An absent header gives nullopt, which stays distinct from a header with an empty value.
inline std::optional<std::string> HeaderValue(const HttpResponse& response, std::string_view name) {
  const HttpHeader* header = FindHeader(response.headers, name);
  if (header == nullptr) return std::nullopt;
  return header->value;
}

}  // namespace valdenne::bridge::testing
