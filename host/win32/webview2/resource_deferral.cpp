#include "host/win32/webview2/resource_deferral.h"

#include <shlwapi.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace valdenne::host::win32::webview2 {

namespace {

// One line on stderr; the URL carries no key (the key travels in a header).
void ReportUndelivered(const std::string& url, std::string_view step, HRESULT result) {
  const std::string line = "webview2: the answer to " + url +
                           " could not be given: " + std::string(step) + " failed (HRESULT " +
                           HResultText(result) + ")\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

Deferral::Deferral(ComPtr<ICoreWebView2Environment> environment,
                   ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
                   ComPtr<ICoreWebView2Deferral> deferral, std::string url,
                   std::weak_ptr<PendingRequests> pending)
    : environment_(std::move(environment)),
      args_(std::move(args)),
      deferral_(std::move(deferral)),
      url_(std::move(url)),
      pending_(std::move(pending)) {}

Deferral::~Deferral() {
  if (completed_) return;
  auto pending = pending_.lock();
  if (pending && !pending->closed)
    pending->held.push_back({std::move(args_), std::move(deferral_)});
}

void Deferral::Complete(HttpResponse response) {
  VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (std::exchange(completed_, true)) return;
  // The web view is closed: the runtime has dropped the request, and its objects take no
  // more calls.
  auto pending = pending_.lock();
  if (!pending || pending->closed) return;
  ComPtr<IStream> body;
  if (!response.body.empty()) {
    body = ComPtr<IStream>::Adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                          static_cast<UINT>(response.body.size())));
    if (!body) ReportUndelivered(url_, "SHCreateMemStream", E_OUTOFMEMORY);
  }
  std::wstring headers;
  for (const HttpHeader& header : response.headers) {
    if (!headers.empty()) headers += L"\r\n";
    headers += Utf8ToWide(header.name) + L": " + Utf8ToWide(header.value);
  }
  // Without its body the answer would be a different one: the runtime answers instead.
  if (body || response.body.empty()) {
    ComPtr<ICoreWebView2WebResourceResponse> created;
    HRESULT result = environment_->CreateWebResourceResponse(
        body.get(), response.status, Utf8ToWide(response.reasonPhrase).c_str(), headers.c_str(),
        created.Put());
    if (FAILED(result) || !created) {
      ReportUndelivered(url_, "CreateWebResourceResponse", FAILED(result) ? result : E_POINTER);
    } else if (result = args_->put_Response(created.get()); FAILED(result)) {
      ReportUndelivered(url_, "put_Response", result);
    }
  }
  // Completed even when the response couldn't be made: the runtime then answers the
  // request itself rather than leaving the page waiting.
  if (const HRESULT result = deferral_->Complete(); FAILED(result)) {
    ReportUndelivered(url_, "Complete", result);
  }
}

}  // namespace valdenne::host::win32::webview2
