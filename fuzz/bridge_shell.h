#pragma once

// The bridge transport wired as the running shell wires it (empty grant table, standard
// command groups, the site's origin, a fixed key), and what that shell must answer: the
// expectations both transport targets check the transport against.

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "acl/page_origin.h"
#include "acl/permission_catalogue.h"
#include "acl/request_check.h"
#include "base/http.h"
#include "bridge/channel.h"
#include "bridge/command_router.h"
#include "bridge/key.h"
#include "bridge/platform_values.h"
#include "bridge/standard_groups.h"
#include "bridge/transport.h"
#include "fuzz/property.h"

namespace valdenne::fuzz {

inline bridge::BridgeKey FixedKey() {
  std::array<std::uint8_t, bridge::BridgeKey::kByteCount> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(3 + i * 37);
  return bridge::BridgeKey::FromBytes(bytes);
}

struct BridgeShell {
  BridgeShell() {
    bridge::RegisterStandardGroups(router, channelData, bridge::CurrentPlatformValues());
  }

  bridge::BridgeKey key = FixedKey();
  acl::AccessControl accessControl{acl::GrantTable{}, acl::BuildPermissionCatalogue()};
  std::shared_ptr<bridge::ChannelDataQueue> channelData =
      std::make_shared<bridge::ChannelDataQueue>();
  bridge::CommandRouter router{bridge::NoAppCommands()};
  acl::ExtraSchemeTable extraSchemes;
  std::optional<boost::urls::url> frontendOrigin = boost::urls::url("https://app.valdenne.com/");
  bridge::BridgeTransport transport{key, accessControl, router, frontendOrigin, extraSchemes};
  bridge::WebViewIdentity webView{"main", "main"};
};

// Built on the thread that runs the inputs, which the transport is bound to.
inline BridgeShell& TheBridgeShell() {
  static BridgeShell shell;
  return shell;
}

inline constexpr std::string_view kChannelFetch = "plugin:__TRUSS_CHANNEL__|fetch";

// Near misses of the right key: one character changed, one missing, one more.
inline std::string KeyVariant(std::string_view key, std::uint8_t how) {
  std::string variant(key);
  switch (how % 3) {
    case 0:
      variant[how % variant.size()] = variant[how % variant.size()] == 'a' ? 'b' : 'a';
      break;
    case 1:
      variant.pop_back();
      break;
    case 2:
      variant.push_back('x');
      break;
  }
  return variant;
}

// Decimal digits after at most one "+", at most 4294967295: callback, error and channel-id
// numbers as the transport reads them.
inline std::optional<std::uint32_t> DecimalU32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

inline std::optional<std::uint32_t> ChannelId(const HttpHeader* header) {
  if (header == nullptr) return std::nullopt;
  return DecimalU32(header->value);
}

inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The failure message this shell answers a call with (right key, nothing queued for its
// channel id): every group command but the channel fetch is refused; an application
// command is unknown to a local page and refused to a remote one.
inline std::string ExpectedFailure(std::string_view command, boost::urls::url_view pageUrl,
                                   const HttpHeader* channelIdHeader) {
  const std::string key(command);
  if (command.substr(0, 7) == "plugin:") {
    if (command != kChannelFetch) return "Command " + key + " not allowed by ACL";
    return ChannelId(channelIdHeader) ? "data not found" : "missing channel id header";
  }
  BridgeShell& shell = TheBridgeShell();
  switch (acl::ClassifyPageOrigin(pageUrl, shell.frontendOrigin, shell.extraSchemes).kind()) {
    case acl::PageOrigin::Kind::Local:
      return "Command " + key + " not found";
    case acl::PageOrigin::Kind::Remote:
      return "Command " + key + " not allowed by ACL";
  }
  return {};
}

// Whether the bytes are well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
inline bool IsUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = b(i);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The JSON text is one JSON string with exactly this value.
inline bool IsJsonStringOf(std::string_view jsonText, std::string_view value) {
  const nlohmann::json parsed = nlohmann::json::parse(jsonText, nullptr, false);
  return parsed.is_string() && parsed.get_ref<const std::string&>() == value;
}

}  // namespace valdenne::fuzz
