// The drop world: an isolated world in every document that keeps drops away from the
// page once the window takes them, and reports the top-level document's file drags.

#include "generated/chromium_scripts.h"
#include "host/chromium/browser_session.h"

namespace valdenne::host::chromium {
namespace {

// The object group of what the engine reads from the drop world.
constexpr char kDropObjects[] = "valdenne-dropped-files";

}  // namespace

Result<void> BrowserSession::ReplaceDropHandling() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_);
  if (shuttingDown_ || !connection_) return Error{"the browser is closed"};
  if (std::exchange(dropsReplaced_, true)) return {};
  // Only the top-level document reports, through a binding that exists in the drop
  // world alone; frames just keep drops away from their documents.
  Result<Json> bound = connection_->Call(
      "Runtime.addBinding", {{"name", dropBindingName_}, {"executionContextName", kDropWorld}},
      pageSessionId_);
  if (!bound) return std::move(bound).take_error();
  for (const auto& [sessionId, session] : sessions_) RegisterDropScript(sessionId);
  return {};
}

void BrowserSession::RegisterDropScript(const std::string& sessionId) {
  Json config = {{"binding", dropBindingName_}};
  Json params = {{"source", std::string(scripts::kEngineDrops) + "(" + config.dump() + ");"},
                 {"worldName", kDropWorld}};
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  connection_->Send("Page.addScriptToEvaluateOnNewDocument", std::move(params), sessionId,
                    [weak, sessionId](Result<Json> added) {
                      auto session = weak.lock();
                      if (!session || !added) return;
                      auto found = session->sessions_.find(sessionId);
                      if (found != session->sessions_.end()) {
                        found->second.dropScriptId = added->value("identifier", "");
                      }
                    });
}

void BrowserSession::OnDragReported(const Json& payload, long long contextId) {
  auto context = dropContexts_.find(contextId);
  if (context == dropContexts_.end() || context->second != mainFrameId_ || detached_) return;
  std::string kind = payload.value("kind", "");
  PhysicalPosition position;
  if (payload.contains("x") && payload["x"].is_number()) position.x = payload["x"].get<double>();
  if (payload.contains("y") && payload["y"].is_number()) position.y = payload["y"].get<double>();
  // Page pixels: the engine's window works in logical pixels (its scale factor is 1), and
  // the page can't be zoomed. The files are only readable once dropped, so the enter
  // event carries no paths.
  if (kind == "enter") {
    RaiseFileDrag({FileDragKind::Enter, {}, position});
  } else if (kind == "over") {
    RaiseFileDrag({FileDragKind::Over, {}, position});
  } else if (kind == "leave") {
    RaiseFileDrag({FileDragKind::Leave, {}, {}});
  } else if (kind == "drop") {
    ResolveDroppedFiles(contextId, position);
  }
}

// The drop world holds the dropped File objects; the browser tells their paths.
void BrowserSession::ResolveDroppedFiles(long long contextId, PhysicalPosition position) {
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  std::string session = pageSessionId_;
  auto release = [weak, session] {
    if (auto self = weak.lock(); self && self->connection_) {
      self->connection_->Send("Runtime.releaseObjectGroup", {{"objectGroup", kDropObjects}},
                              session, [](Result<Json>) {});
    }
  };
  auto readPaths = [weak, session, position, release](Result<Json> properties) {
    auto self = weak.lock();
    if (!self || !properties) return release();
    std::vector<std::string> objects;
    for (const Json& property : properties->value("result", Json::array())) {
      std::string name = property.value("name", "");
      const Json& value = property.value("value", Json::object());
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      size_t index = std::stoul(name);
      if (objects.size() <= index) objects.resize(index + 1);
      objects[index] = value.value("objectId", "");
    }
    if (objects.empty()) return release();
    struct Pending {
      std::vector<std::string> paths;
      size_t waiting = 0;
      bool failed = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->paths.resize(objects.size());
    pending->waiting = objects.size();
    for (size_t i = 0; i < objects.size(); ++i) {
      self->connection_->Send(
          "DOM.getFileInfo", {{"objectId", objects[i]}}, session,
          [weak, pending, i, position, release](Result<Json> info) {
            if (info && info->contains("path")) {
              pending->paths[i] = info->value("path", "");
            } else {
              pending->failed = true;
            }
            if (--pending->waiting > 0) return;
            release();
            auto self = weak.lock();
            // A file without a readable path ends the drag without an event.
            if (!self || pending->failed || self->detached_) return;
            self->RaiseFileDrag({FileDragKind::Drop, std::move(pending->paths), position});
          });
    }
  };
  connection_->Send("Runtime.evaluate",
                    {{"expression", "takeDroppedFiles()"},
                     {"contextId", contextId},
                     {"objectGroup", kDropObjects}},
                    session, [weak, session, readPaths, release](Result<Json> files) {
                      auto self = weak.lock();
                      if (!self || !files || files->contains("exceptionDetails")) return release();
                      std::string objectId = (*files)["result"].value("objectId", "");
                      if (objectId.empty()) return release();
                      self->connection_->Send("Runtime.getProperties",
                                              {{"objectId", objectId}, {"ownProperties", true}},
                                              session, readPaths);
                    });
}

void BrowserSession::RaiseFileDrag(const FileDragEvent& event) {
  if (link_ && link_->onFileDrag) link_->onFileDrag(event);
}

}  // namespace valdenne::host::chromium
