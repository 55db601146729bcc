#pragma once

// The page script that plays WebView2 inside Chromium (scripts/webview_page.js), as both
// the Linux engine and the Chromium-backed test runtime put it into every document, and
// the host side's half of its message channel: the binding the page sends on, the nonce
// that tells its calls from a page's, and the acknowledgements that let the page send
// more. Platform-free: each side sends the texts over its own DevTools connection.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace valdenne::host::chromium {

// Messages a document may have sent and not had acknowledged, and their length in
// UTF-16 units; beyond that the page holds them back as long again, then refuses them.
// While a flood goes on, a bridge call waits behind at most this much.
inline constexpr int kChannelWindowMessages = 64;
inline constexpr int kChannelWindowLength = 8 << 20;

// Whether a top document's window.close() (the page script's "close" message) is one
// Chromium lets script make: a history of one entry besides at most the `startEntries`
// the host side began the page with, or a window that script opened.
bool ScriptMayClose(const nlohmann::json& data, int startEntries);

class PageChannel {
 public:
  // `prefix` names the binding (the page never sees it: the script takes it away).
  explicit PageChannel(std::string_view prefix);

  const std::string& binding() const { return binding_; }

  // The page script for a document: `config` holds the side's settings and is completed
  // with the channel's own members; `ownPart` is the side's own function expression
  // deciding when chrome.webview appears (empty: at once).
  std::string Script(nlohmann::json config, std::string_view ownPart = {}) const;

  // The expression that hands the host's message, a JavaScript literal, to the top
  // document's "message" listeners of chrome.webview.
  std::string Delivery(std::string_view literal) const;

  // A binding call's payload if it is the page script's: the envelope, parsed.
  std::optional<nlohmann::json> Read(std::string_view payload) const;

  // Acknowledging what was read. A document (a session's execution context) gets at
  // most one acknowledgement at a time: Read() returns the expression to evaluate in
  // the context now, or nothing while one is on its way; Answered(), called when that
  // evaluation has answered (or failed), the next one for what was read meanwhile.
  using Context = std::pair<std::string, long long>;  // session id, execution context id
  std::optional<std::string> MessageRead(const Context& context);
  std::optional<std::string> Answered(const Context& context);

 private:
  std::string Acknowledgement(int count) const;

  std::string binding_;
  std::string nonce_;
  std::string deliver_;
  std::string ack_;
  std::string ackToken_;
  std::map<Context, int> unacknowledged_;  // contexts with an acknowledgement on its way
};

}  // namespace valdenne::host::chromium
