#include "bridge/transport.h"

#include <boost/url/parse.hpp>

#include "base/stderr_line.h"
#include "bridge/ipc_request.h"
#include "bridge/names.h"
#include "bridge/post_message.h"

namespace valdenne::bridge {

namespace {

// The headers shared by all HTTP answers here. Without the first a page of another origin could
// not read the answer; without the second its script could not see the response kind header.
HttpResponse Answer(int status, std::string_view reasonPhrase) {
  HttpResponse response;
  response.status = status;
  response.reasonPhrase = std::string(reasonPhrase);
  // Room for the fullest answer: the two below plus the content type and kind that ToHttpResponse
  // adds.
  response.headers.reserve(4);
  response.headers.push_back({"Access-Control-Allow-Origin", "*"});
  response.headers.push_back({"Access-Control-Expose-Headers", std::string(kResponseKindHeader)});
  return response;
}

HttpResponse PlainTextAnswer(int status, std::string_view reasonPhrase, std::string text) {
  HttpResponse response = Answer(status, reasonPhrase);
  response.headers.push_back({"Content-Type", "text/plain"});
  response.body = std::move(text);
  return response;
}

HttpResponse InternalError(std::string message) {
  return PlainTextAnswer(500, "Internal Server Error", std::move(message));
}

// A command's failure is still status 200: the page tells it from success by the kind header, and
// its body stays JSON. Error statuses are left to requests that never reached a command.
HttpResponse ToHttpResponse(BridgeResponse response) {
  HttpResponse answer = Answer(200, "OK");
  std::string_view contentType = "application/json";
  std::string_view kind = "ok";
  switch (response.kind()) {
    case BridgeResponse::Kind::JsonSuccess:
      break;
    case BridgeResponse::Kind::BytesSuccess:
      contentType = "application/octet-stream";
      break;
    case BridgeResponse::Kind::Failure:
      kind = "error";
      break;
  }
  answer.headers.push_back({"Content-Type", std::string(contentType)});
  answer.headers.push_back({std::string(kResponseKindHeader), std::string(kind)});
  answer.body = std::move(response).content();
  return answer;
}

// Bytes reach a page over the post-message transport as an array of their values.
std::string BytesAsJsonArray(std::string_view bytes) {
  // The bytes 00 FF become "[0,255]", and no bytes "[]". Without the unsigned cast FF could come
  // out as -1.
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  text += ']';
  return text;
}

// The page's bridge sends JSON text for every call ("{}" without arguments) and marks a
// body it left empty itself, so a JSON call that arrives with nothing at all and no mark
// lost its body on the way.
bool LostJsonBody(const HttpRequest& request, const BridgeRequest& parsed) {
  return request.emptyBody == EmptyBody::MayBeLost && request.body.empty() &&
         parsed.body.kind() == BridgeBody::Kind::Json &&
         FindHeader(request.headers, kEmptyBodyHeader) == nullptr;
}

// Without the access-control headers the page's fetch fails, and the bridge script sends
// the same call again over the post-message transport, which has no body to lose.
HttpResponse LostBodyAnswer() {
  HttpResponse response;
  response.status = 400;
  response.reasonPhrase = "Bad Request";
  response.headers.push_back({"Content-Type", "text/plain"});
  response.body = "the request's body did not reach the shell";
  return response;
}

}  // namespace

HttpResponse UnreadableRequestAnswer(std::string reason) {
  return PlainTextAnswer(400, "Bad Request", std::move(reason));
}

BridgeTransport::BridgeTransport(const BridgeKey& key, const acl::AccessControl& accessControl,
                                 CommandRouter& router,
                                 const std::optional<boost::urls::url>& frontendOrigin,
                                 const acl::ExtraSchemeTable& extraSchemes)
    : key_(key),
      accessControl_(accessControl),
      router_(router),
      pageOrigins_(frontendOrigin, extraSchemes),
      wrongKeys_(base::WriteStderrLineWithoutWaiting) {}

std::optional<BridgeResponse> BridgeTransport::Run(const BridgeRequest& request,
                                                   const WebViewIdentity& webView) {
  if (!key_.Matches(request.key)) {
    // The keys themselves stay out of the log: the page's could be a near miss of the real one.
    wrongKeys_.Report();
    return std::nullopt;
  }
  const acl::PageOrigin origin = pageOrigins_.Classify(request.pageUrl);
  const acl::CheckOutcome outcome =
      accessControl_.Check(request.command, webView.windowLabel, webView.webviewLabel, origin);
  return router_.Dispatch(outcome, request);
}

std::optional<HttpResponse> BridgeTransport::HandleIpcRequest(const HttpRequest& request,
                                                              const WebViewIdentity& webView,
                                                              WebViewPresence presence) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  if (request.method == "OPTIONS") {
    HttpResponse answer = Answer(200, "OK");
    answer.headers.push_back({"Access-Control-Allow-Headers", "*"});
    return answer;
  }
  if (request.method != "POST") {
    return PlainTextAnswer(405, "Method Not Allowed", "only POST and OPTIONS are allowed");
  }
  switch (presence) {
    case WebViewPresence::Alive:
      break;
    case WebViewPresence::Gone:
      return InternalError("failed to acquire webview reference");
  }

  Result<BridgeRequest> parsed = ParseIpcRequest(request);
  if (!parsed) return InternalError(std::move(parsed).take_error().message);
  // Only the bridge script holds the key: a lost body of anyone else's call is no reason
  // to answer it.
  if (LostJsonBody(request, *parsed) && key_.Matches(parsed->key)) return LostBodyAnswer();
  std::optional<BridgeResponse> response = Run(*parsed, webView);
  if (!response) return std::nullopt;
  return ToHttpResponse(std::move(*response));
}

std::optional<std::string> BridgeTransport::HandlePostMessage(std::string_view message,
                                                              std::string_view sourceUrl,
                                                              const WebViewIdentity& webView) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  // The sender first. A document whose URL can't be read at all is no local page; the
  // check then treats it as remote, like any page of another origin.
  BridgeRequest request;
  // `pageUrl` is a view that owns no text, so the storage is part of the request and lives as long
  // as it does.
  if (std::optional<boost::urls::url_view> pageUrl =
          acl::ReadPageUrl(sourceUrl, request.pageUrlStorage)) {
    request.pageUrl = *pageUrl;
  }
  Result<PostedMessage> posted = ReadPostedMessage(message);
  // The key is inside the message, so one that can't be read is answered before any key test, and
  // on the console because no callback is known.
  if (!posted) return ConsoleErrorScript(posted.error().message);

  // The command and payload are moved out, so `posted` no longer holds them after these lines.
  request.command = std::move(posted->cmd);
  request.callback = posted->callback;
  request.error = posted->error;
  request.body = BridgeBody::FromJson(std::move(posted->payload));
  request.headers = posted->headers;
  request.key = posted->key;

  std::optional<BridgeResponse> response = Run(request, webView);
  if (!response) return std::nullopt;
  // Both kinds of success go to `callback` and a failure to `error`; bytes are first written out
  // as a number array.
  switch (response->kind()) {
    case BridgeResponse::Kind::JsonSuccess:
      return RunCallbackScript(request.callback, response->content());
    case BridgeResponse::Kind::BytesSuccess:
      return RunCallbackScript(request.callback, BytesAsJsonArray(response->content()));
    case BridgeResponse::Kind::Failure:
      return RunCallbackScript(request.error, response->content());
  }
  // Reached only by a kind the switch doesn't name; a kind added later would go unanswered until
  // it has a case.
  return std::nullopt;
}

}  // namespace valdenne::bridge
