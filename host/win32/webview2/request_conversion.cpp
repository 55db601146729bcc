#include "host/win32/webview2/request_conversion.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "host/win32/webview2/com.h"

namespace valdenne::host::win32::webview2 {

namespace {

constexpr char kUnreadableBody[] = "the request body could not be read";

Result<void> ReadHeaders(ICoreWebView2WebResourceRequest* request, HttpRequest& converted) {
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  HRESULT result = request->get_Headers(headers.Put());
  if (SUCCEEDED(result) && headers) result = headers->GetIterator(iterator.Put());
  // A success code that comes with a null pointer is a failure too; E_POINTER then stands in for
  // the missing error code.
  if (FAILED(result) || !iterator) {
    return HresultError("the request's headers could not be read",
                        FAILED(result) ? result : E_POINTER);
  }
  INT32 hasCurrent = FALSE;
  result = iterator->get_HasCurrentHeader(&hasCurrent);
  while (SUCCEEDED(result) && hasCurrent) {
    CoTaskString name;
    CoTaskString value;
    result = iterator->GetCurrentHeader(name.Put(), value.Put());
    if (FAILED(result)) break;
    // A header name that occurs twice stays two entries, in the iterator's order.
    converted.headers.push_back({name.Utf8(), value.Utf8()});
    INT32 hasNext = FALSE;
    result = iterator->MoveNext(&hasNext);
    // If MoveNext fails, `result` ends the loop and the check below reports it, so a list cut
    // short is not taken for a complete one.
    hasCurrent = hasNext;
  }
  return Check(result, "the request's headers could not be read");
}

// The whole stream, in blocks of 1024 bytes, but never more than one byte past the limit:
// a page's body can be of any size, and one over the limit is refused unread.
Result<void> ReadBody(ICoreWebView2WebResourceRequest* request, HttpRequest& converted) {
  ComPtr<IStream> content;
  HRESULT result = request->get_Content(content.Put());
  if (FAILED(result)) return HresultError(kUnreadableBody, result);
  if (content) {
    char block[1024];
    for (;;) {
      const std::size_t room = kRequestBodyLimit + 1 - converted.body.size();
      ULONG read = 0;
      result = content->Read(block, static_cast<ULONG>(std::min(sizeof block, room)), &read);
      if (FAILED(result)) return HresultError(kUnreadableBody, result);
      if (read == 0) break;
      converted.body.append(block, read);
      if (converted.body.size() > kRequestBodyLimit)
        return Error{std::string(kRequestBodyTooLarge)};
    }
  }
  if (converted.body.empty()) converted.emptyBody = EmptyBody::MayBeLost;
  return {};
}

Result<HttpRequest> ReadRequest(ICoreWebView2WebResourceRequest* request) {
  HttpRequest converted;
  CoTaskString uri;
  if (Result<void> read = Check(request->get_Uri(uri.Put()), "the request's URL could not be read");
      !read) {
    return std::move(read).take_error();
  }
  converted.url = uri.Utf8();
  CoTaskString method;
  if (Result<void> read =
          Check(request->get_Method(method.Put()), "the request's method could not be read");
      !read) {
    return std::move(read).take_error();
  }
  converted.method = method.Utf8();
  if (Result<void> read = ReadHeaders(request, converted); !read)
    return std::move(read).take_error();
  if (Result<void> read = ReadBody(request, converted); !read) return std::move(read).take_error();
  return converted;
}

}  // namespace

Result<HttpRequest> ConvertRequest(ICoreWebView2WebResourceRequest* request) {
  try {
    return ReadRequest(request);
  } catch (const std::bad_alloc&) {
    return Error{"the request could not be read: out of memory"};
  }
}

}  // namespace valdenne::host::win32::webview2
