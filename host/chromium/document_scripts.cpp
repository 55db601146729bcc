// The scripts every document of the page gets: the engine's own script first, then the
// host's, in every session (the page and its cross-site frames); and the engine's body
// guard, which every worker gets too.

#include "base/http.h"
#include "generated/chromium_scripts.h"
#include "host/chromium/browser_session.h"
#include "host/chromium/devtools_reader.h"
#include "host/start_url.h"

namespace valdenne::host::chromium {
namespace {

// The hosts whose requests this engine pauses with their bodies for the shell.
Json ShellHostNames() {
  Json names = Json::array();
  for (const std::string_view scheme : {kIpcScheme, kAssetScheme}) {
    names.push_back(std::string(scheme) + ".localhost");
  }
  return names;
}

// Characters in a form's fields past which a submission is not sent: its body would be a
// protocol message longer than the reader keeps whole (refused when it arrived), and below
// it the browser's message for it stays far from the size that ends the browser.
constexpr std::size_t kFormFieldsLimit = std::size_t{16} << 20;
static_assert(kFormFieldsLimit * 7 / 3 > MessageReader::kMessageLimit);

std::string BodyGuardSource() {
  return std::string(scripts::kBodyGuard) + "(" + std::to_string(kRequestBodyLimit) + ", " +
         ShellHostNames().dump() + ", " + std::to_string(kFormFieldsLimit) + ");";
}

}  // namespace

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
  return channel_.Script(std::move(config)) + BodyGuardSource();
}

// A worker's requests reach the shell's hosts through the browser-level interception as
// a document's do: it gets the body guard before its own script runs, and its own workers
// the same (its session stays for them). A worker waiting for the debugger has no
// context to evaluate in yet, so it runs up to the first script it executes, and the
// guard goes in there.
void BrowserSession::GuardWorker(const std::string& sessionId, bool waiting) {
  connection_->Send("Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                    sessionId);
  if (!waiting) return;
  workersToGuard_.insert(sessionId);
  connection_->Send("Debugger.enable", Json::object(), sessionId);
  connection_->Send("Debugger.setInstrumentationBreakpoint",
                    {{"instrumentation", "beforeScriptExecution"}}, sessionId);
  connection_->Send("Runtime.runIfWaitingForDebugger", Json::object(), sessionId);
}

void BrowserSession::OnWorkerPaused(const std::string& sessionId) {
  if (workersToGuard_.erase(sessionId) == 0) return;
  connection_->Send("Runtime.evaluate", {{"expression", BodyGuardSource()}}, sessionId);
  // Disabling the domain resumes the worker and leaves it no breakpoint.
  connection_->Send("Debugger.disable", Json::object(), sessionId);
}

void BrowserSession::GuardDocument(const std::string& sessionId, bool waiting) {
  guardedOnly_.insert(sessionId);
  // Page.enable first: scripts registered before it never run.
  connection_->Send("Page.enable", Json::object(), sessionId);
  connection_->Send("Page.addScriptToEvaluateOnNewDocument",
                    {{"source", BodyGuardSource()}, {"runImmediately", true}}, sessionId);
  connection_->Send("Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                    sessionId);
  if (waiting) connection_->Send("Runtime.runIfWaitingForDebugger", Json::object(), sessionId);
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
