// Page-origin classification and the command-key split, with the empty grant table's
// check on top: every page URL is local or remote by an independent reading of the
// rules, and every refusal is the exact text for the key.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "acl/page_origin.h"
#include "acl/permission_catalogue.h"
#include "acl/request_check.h"
#include "fuzz/property.h"

namespace {

using valdenne::acl::PageOrigin;

// Prefixes that put the fuzzer's text where the rules look.
constexpr std::array<std::string_view, 8> kUrlPrefixes = {
    "",
    "https://app.valdenne.com",
    "https://app.valdenne.com:",
    "http://truss.localhost",
    "https://",
    "http://",
    "http://asset.localhost",
    "HTTPS://APP.VALDENNE.COM",
};

constexpr std::string_view kExtraScheme = "asset";

// Fixed surroundings for the checks: a front-end origin present and absent, a scheme table empty
// and filled, and access control with no grants. noExtraSchemes and noFrontendOrigin must stay
// empty, as the expected results depend on it.
struct Shell {
  std::optional<boost::urls::url> frontendOrigin = boost::urls::url("https://app.valdenne.com/");
  std::optional<boost::urls::url> noFrontendOrigin;
  valdenne::acl::ExtraSchemeTable noExtraSchemes;
  valdenne::acl::ExtraSchemeTable extraSchemes;
  valdenne::acl::AccessControl accessControl{valdenne::acl::GrantTable{},
                                             valdenne::acl::BuildPermissionCatalogue()};
  Shell() { extraSchemes.Add(std::string(kExtraScheme)); }
};

// Built on the first call and then shared by all inputs in the process, so a check that changed it
// would make later results depend on earlier inputs.
Shell& TheShell() {
  static Shell shell;
  return shell;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// What a browser's origin would say about the URL: scheme, a domain name (empty for no
// host or an IP address), and the port with the scheme's default left out. Nothing when
// the port is no 16-bit number.
struct Origin {
  std::string scheme;
  std::string domain;
  std::optional<unsigned> port;
};

std::optional<Origin> OriginOf(boost::urls::url_view url) {
  Origin origin;
  origin.scheme = Lower(url.scheme());
  // An IP address leaves the domain empty, so it can't match any of the host names that count as
  // local.
  if (url.host_type() == boost::urls::host_type::name) origin.domain = Lower(url.host());
  if (url.has_port() && !url.port().empty()) {
    unsigned value = 0;
    for (const char c : url.port()) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Testing after each digit also prevents overflow: value is at most 65535 before a step, so
      // it reaches at most 655359. Leading zeros do no harm, and 00443 reads as 443.
      if (value > 65535) return std::nullopt;
    }
    // The default depends on the scheme: 443 is dropped for https but kept for http.
    const bool isDefault =
        (origin.scheme == "https" && value == 443) || (origin.scheme == "http" && value == 80);
    if (!isDefault) origin.port = value;
  }
  return origin;
}

bool ExpectLocal(boost::urls::url_view url, bool withFrontendOrigin, bool withExtraScheme) {
  const std::optional<Origin> page = OriginOf(url);
  if (!page) return false;
  const bool webScheme = page->scheme == "http" || page->scheme == "https";
  if (webScheme && page->domain == "truss.localhost") return true;
  if (withFrontendOrigin && page->scheme == "https" && page->domain == "app.valdenne.com" &&
      !page->port) {
    return true;
  }
  return withExtraScheme && webScheme && page->domain == std::string(kExtraScheme) + ".localhost";
}

void CheckClassification(boost::urls::url_view url) {
  Shell& shell = TheShell();
  const std::string text(url.buffer());
  struct Case {
    const std::optional<boost::urls::url>& frontendOrigin;
    const valdenne::acl::ExtraSchemeTable& extraSchemes;
    bool withFrontendOrigin;
    bool withExtraScheme;
  };
  // Each row's flags must agree with the objects beside them, because ExpectLocal sees only the
  // flags and the classifier only the objects.
  const Case cases[] = {
      {shell.frontendOrigin, shell.noExtraSchemes, true, false},
      {shell.frontendOrigin, shell.extraSchemes, true, true},
      {shell.noFrontendOrigin, shell.noExtraSchemes, false, false},
  };
  for (const Case& c : cases) {
    const PageOrigin origin =
        valdenne::acl::ClassifyPageOrigin(url, c.frontendOrigin, c.extraSchemes);
    const bool local = origin.kind() == PageOrigin::Kind::Local;
    FUZZ_PROPERTY(local == ExpectLocal(url, c.withFrontendOrigin, c.withExtraScheme),
                  text + (local ? " was local" : " was remote"));
    // A remote origin has to carry the URL exactly as written, without normalising case or port.
    if (!local) FUZZ_PROPERTY(origin.url() == text, text + " carried as " + origin.url());
  }

  // Only scheme, host and port count: user, path, query and fragment change nothing.
  boost::urls::url changed(url);
  changed.remove_query().remove_fragment();
  // Without an authority, as in "mailto:a", there is no user part to remove and the path is left
  // as it is.
  if (changed.has_authority()) changed.remove_userinfo().set_path("/another/page");
  const auto kind = [&](boost::urls::url_view u) {
    return valdenne::acl::ClassifyPageOrigin(u, shell.frontendOrigin, shell.noExtraSchemes).kind();
  };
  FUZZ_PROPERTY(kind(changed) == kind(url), text + " vs " + std::string(changed.buffer()));
}

// Rebuilds the key from its split parts instead of splitting it a second way, then checks what
// access control decides for the same key.
void CheckKey(std::string_view key) {
  const std::string text(key);
  const valdenne::acl::CommandKey split = valdenne::acl::SplitCommandKey(key);
  constexpr std::string_view kPrefix = "plugin:";
  // substr clips at the end of a shorter key, so "plug" simply compares unequal.
  const bool group = key.substr(0, kPrefix.size()) == kPrefix;
  switch (split.kind) {
    case valdenne::acl::CommandKey::Kind::Group: {
      FUZZ_PROPERTY(group, text);
      FUZZ_PROPERTY(split.group.find('|') == std::string::npos, text);
      FUZZ_PROPERTY(split.command.find('|') == std::string::npos, text);
      const std::string head = std::string(kPrefix) + split.group;
      // Equal lengths mean the key had no bar after the group, as in "plugin:window", and the
      // command must then be empty. "plugin:window|" is longer and takes the other branch, also
      // with an empty command.
      if (key.size() == head.size()) {
        FUZZ_PROPERTY(key == head && split.command.empty(), text);
      } else {
        const std::string withCommand = head + "|" + split.command;
        FUZZ_PROPERTY(key.substr(0, withCommand.size()) == withCommand, text);
        // Text after a second bar belongs to neither part. For "plugin:a|b|c" the rebuilt text is
        // "plugin:a|b", 10 characters long, and key[10] is the bar. The size test comes first to
        // keep the index in range.
        FUZZ_PROPERTY(key.size() == withCommand.size() || key[withCommand.size()] == '|', text);
      }
      break;
    }
    case valdenne::acl::CommandKey::Kind::Application:
      FUZZ_PROPERTY(!group, text);
      FUZZ_PROPERTY(split.command == key && split.group.empty(), text);
      break;
  }

  // The empty grant table: group commands are refused except the channel fetch; an
  // application command is refused only for a remote page.
  const valdenne::acl::AccessControl& accessControl = TheShell().accessControl;
  for (const PageOrigin& origin : {PageOrigin::Local(), PageOrigin::Remote("https://x.example/")}) {
    const bool remote = origin.kind() == PageOrigin::Kind::Remote;
    const valdenne::acl::CheckOutcome outcome = accessControl.Check(key, "main", "main", origin);
    // The whole key is compared, not the split parts, so "plugin:__TRUSS_CHANNEL__|fetch|x" must
    // be refused although its command is fetch. For group keys the page's origin makes no
    // difference.
    const bool refuse = group ? key != "plugin:__TRUSS_CHANNEL__|fetch" : remote;
    switch (outcome.verdict) {
      case valdenne::acl::CheckOutcome::Verdict::Refused:
        FUZZ_PROPERTY(refuse, text);
        FUZZ_PROPERTY(outcome.refusal == "Command " + text + " not allowed by ACL",
                      outcome.refusal);
        break;
      case valdenne::acl::CheckOutcome::Verdict::Dispatch:
        FUZZ_PROPERTY(!refuse, text);
        // With nothing granted, a dispatched command must come without grants, not with an empty
        // set of them.
        FUZZ_PROPERTY(!outcome.grants.has_value(), text);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The order of the reads below decides which bytes become prefix, URL and key, so changing it,
  // or the number of prefixes, gives saved inputs another meaning.
  FuzzedDataProvider input(data, size);
  const std::string_view prefix = input.PickValueInArray(kUrlPrefixes);
  const std::string urlText = std::string(prefix) + input.ConsumeRandomLengthString(256);
  const std::string key = input.ConsumeRemainingBytesAsString();

  // Text that is no absolute URI is skipped, but the key is still checked. The parsed view points
  // into urlText, which therefore has to outlive the call.
  if (auto url = boost::urls::parse_uri(urlText)) CheckClassification(*url);
  CheckKey(key);
  return 0;
}
