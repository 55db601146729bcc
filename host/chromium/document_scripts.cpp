// The scripts every document of the page gets: the engine's own script first, then the
// host's, in every session (the page and its cross-site frames).

#include "base/http.h"
#include "host/chromium/browser_session.h"

namespace valdenne::host::chromium {

Result<void> BrowserSession::AddScriptToExecuteOnDocumentCreated(const std::string& script) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_ || !connection_) return Error{"the browser is closed"};
  scripts_.push_back(script);
  for (const auto& [sessionId, session] : sessions_) {
    AddDocumentScript(sessionId, script,
                      sessionId == pageSessionId_ ? Sending::AsSetup : Sending::Unchecked);
  }
  return {};
}

void BrowserSession::ExecuteScript(const std::string& script) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_ || !connection_) return;
  connection_->Send("Runtime.evaluate", {{"expression", script}}, pageSessionId_);
}

Result<void> BrowserSession::SetPageSettings(const PageSettings& settings) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (settings == pageSettings_) return {};
  pageSettings_ = settings;
  if (shuttingDown_ || !connection_) return {};
  // The identifiers of the scripts to remove come with the answers.
  if (Result<void> settled = SettleSetup(); !settled) return settled;
  // The engine script must stay first in every document, so all scripts are registered
  // again in order.
  for (auto& [sessionId, session] : sessions_) {
    RemoveDocumentScripts(sessionId, session);
    RegisterScripts(sessionId, sessionId == pageSessionId_ ? Sending::AsSetup : Sending::Unchecked);
  }
  return {};
}

std::string BrowserSession::EngineScriptSource() const {
  Json config = {
      {"messageLimit", kWebMessageLimit},           {"tooLarge", kWebMessageTooLarge},
      {"contextMenus", pageSettings_.contextMenus}, {"zoomControl", pageSettings_.zoomControl},
      {"pinchZoom", pageSettings_.pinchZoom},       {"devTools", pageSettings_.devTools},
  };
  return channel_.Script(std::move(config));
}

void BrowserSession::RegisterScripts(const std::string& sessionId, Sending sending) {
  AddDocumentScript(sessionId, EngineScriptSource(), sending);
  for (const std::string& source : scripts_) AddDocumentScript(sessionId, source, sending);
}

void BrowserSession::AddDocumentScript(const std::string& sessionId, const std::string& source,
                                       Sending sending) {
  Json params = {{"source", source}};
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  // The identifier is what removes the script again.
  auto keep = [weak, sessionId](const Json& added) {
    auto session = weak.lock();
    if (!session) return;
    if (auto found = session->sessions_.find(sessionId); found != session->sessions_.end()) {
      found->second.scriptIds.push_back(added.value("identifier", ""));
    }
  };
  switch (sending) {
    case Sending::AsSetup:
      SendSetup("Page.addScriptToEvaluateOnNewDocument", std::move(params), sessionId, keep);
      break;
    case Sending::Unchecked:
      connection_->Send("Page.addScriptToEvaluateOnNewDocument", std::move(params), sessionId,
                        [keep](Result<Json> added) {
                          if (added) keep(*added);
                        });
      break;
  }
}

void BrowserSession::RemoveDocumentScripts(const std::string& sessionId, Session& session) {
  for (const std::string& id : session.scriptIds) {
    connection_->Send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", id}}, sessionId);
  }
  session.scriptIds.clear();
}

}  // namespace valdenne::host::chromium
