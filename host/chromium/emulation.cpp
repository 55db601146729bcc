// Emulation: script execution and the user agent, set in every session of the page.

#include "host/chromium/browser_session.h"

namespace valdenne::host::chromium {

Result<void> BrowserSession::SetScriptEnabled(bool enabled) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  scriptEnabled_ = enabled;
  if (shuttingDown_ || !connection_) return {};
  for (const auto& [sessionId, session] : sessions_) {
    SendSetup("Emulation.setScriptExecutionDisabled", {{"value", !enabled}}, sessionId);
  }
  return {};
}

Result<void> BrowserSession::SetUserAgent(const std::string& userAgent) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  userAgent_ = userAgent;
  if (shuttingDown_ || !connection_) return {};
  for (const auto& [sessionId, session] : sessions_) {
    SendSetup("Emulation.setUserAgentOverride", {{"userAgent", userAgent}}, sessionId);
  }
  return {};
}

// Brings one session up to the stored settings and sends nothing for those left at their defaults.
// It uses connection_ unchecked, so the caller must have one.
void BrowserSession::ApplyEmulation(const std::string& sessionId) {
  if (!scriptEnabled_) {
    connection_->Send("Emulation.setScriptExecutionDisabled", {{"value", true}}, sessionId);
  }
  if (userAgent_) {
    connection_->Send("Emulation.setUserAgentOverride", {{"userAgent", *userAgent_}}, sessionId);
  }
}

}  // namespace valdenne::host::chromium
