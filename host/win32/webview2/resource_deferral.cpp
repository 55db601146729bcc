#include "host/win32/webview2/resource_deferral.h"

#include <shlwapi.h>

#include <string_view>
#include <utility>

#include "base/stderr_line.h"

namespace valdenne::host::win32::webview2 {

namespace {

// One line on stderr; the URL carries no key (the key travels in a header).
void ReportUndelivered(const std::string& url, std::string_view what, std::string_view step,
                       HRESULT result) {
  const std::string line = "webview2: " + std::string(what) + " " + url +
                           " could not be given: " + std::string(step) + " failed (HRESULT " +
                           HResultText(result) + ")\n";
  base::WriteStderrLineWithoutWaiting(line);
}

}  // namespace

ResourceAnswer::ResourceAnswer(ComPtr<ICoreWebView2Environment> environment,
                               ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
                               ComPtr<ICoreWebView2Deferral> deferral, std::string url,
                               std::weak_ptr<PendingRequests> pending)
    : environment_(std::move(environment)),
      args_(std::move(args)),
      deferral_(std::move(deferral)),
      url_(std::move(url)),
      pending_(std::move(pending)) {}

void ResourceAnswer::Give(const HttpResponse& response) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (std::exchange(settled_, true)) return;
  // The web view is closed: the runtime has dropped the request, and its objects take no
  // more calls.
  auto pending = pending_.lock();
  if (!pending || pending->closed) return;
  if (!Put(response, "the answer to") &&
      !Put(BodylessServerError(response), "the failure answer to")) {
    if (deferral_) Hold(*pending);
    return;
  }
  if (!deferral_) return;
  if (const HRESULT result = deferral_->Complete(); FAILED(result)) {
    ReportUndelivered(url_, "the answer to", "Complete", result);
  }
}

void ResourceAnswer::Withhold() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (settled_) return;
  auto pending = pending_.lock();
  if (!pending || pending->closed) {
    settled_ = true;
    return;
  }
  settled_ = true;
  if (deferral_) {
    Hold(*pending);
  } else {
    (void)Put(BodylessServerError({}), "the failure answer to");
  }
}

void ResourceAnswer::Settle() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // Whatever the host still owes is answered before the runtime moves on.
  if (!deferral_) Withhold();
}

void ResourceAnswer::Hold(PendingRequests& pending) {
  if (pending.held.size() >= PendingRequests::kHeldLimit) {
    std::shared_ptr<ResourceAnswer> oldest = std::move(pending.held.front());
    pending.held.pop_front();
    // One the runtime won't let go can only stay; released unanswered it would go on.
    if (!oldest->LetGo()) pending.held.push_back(std::move(oldest));
  }
  pending.held.push_back(shared_from_this());
}

bool ResourceAnswer::LetGo() {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  HttpResponse letGo;
  letGo.status = 400;
  letGo.reasonPhrase = "Bad Request";
  if (!Put(letGo, "the let-go answer to")) return false;
  if (const HRESULT result = deferral_->Complete(); FAILED(result)) {
    ReportUndelivered(url_, "the let-go answer to", "Complete", result);
  }
  return true;
}

void PendingRequests::LetGoHeld() {
  std::deque<std::shared_ptr<ResourceAnswer>> letGo = std::move(held);
  held.clear();
  for (std::shared_ptr<ResourceAnswer>& answer : letGo) {
    if (!answer->LetGo()) held.push_back(std::move(answer));
  }
}

bool ResourceAnswer::Put(const HttpResponse& response, std::string_view what) {
  ComPtr<IStream> body;
  if (!response.body.empty()) {
    body = ComPtr<IStream>::Adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                          static_cast<UINT>(response.body.size())));
    if (!body) {
      ReportUndelivered(url_, what, "SHCreateMemStream", E_OUTOFMEMORY);
      return false;
    }
  }
  std::wstring headers;
  for (const HttpHeader& header : response.headers) {
    if (!headers.empty()) headers += L"\r\n";
    headers += Utf8ToWide(header.name) + L": " + Utf8ToWide(header.value);
  }
  ComPtr<ICoreWebView2WebResourceResponse> created;
  HRESULT result = environment_->CreateWebResourceResponse(
      body.get(), response.status, Utf8ToWide(response.reasonPhrase).c_str(), headers.c_str(),
      created.Put());
  if (FAILED(result) || !created) {
    ReportUndelivered(url_, what, "CreateWebResourceResponse", FAILED(result) ? result : E_POINTER);
    return false;
  }
  if (result = args_->put_Response(created.get()); FAILED(result)) {
    ReportUndelivered(url_, what, "put_Response", result);
    return false;
  }
  return true;
}

}  // namespace valdenne::host::win32::webview2
