/*
 * Copies an intercepted request out of the runtime's COM objects into an HttpRequest: URL, method,
 * headers, then body. The headers must come before the body, because ReadBody compares the bytes
 * it collected with what the copied headers announce. The first step that fails ends the
 * conversion with its error, so a partly filled request is not returned.
 */
#include "host/win32/webview2/request_conversion.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "host/win32/webview2/com.h"

namespace valdenne::host::win32::webview2 {

namespace {

constexpr char kUnreadableBody[] = "the request body could not be read";

// What the headers say was sent: a number of bytes, any body at all (0 bytes known), or
// nothing.
std::optional<std::size_t> AnnouncedBody(const HttpRequest& request) {
  // The length counts only when the whole value is a positive decimal number: "12" gives 12, while
  // "0", "12a" or a number too large for size_t falls through to Transfer-Encoding.
  if (const HttpHeader* length = FindHeader(request.headers, "Content-Length")) {
    std::size_t bytes = 0;
    const char* end = length->value.data() + length->value.size();
    if (auto [at, error] = std::from_chars(length->value.data(), end, bytes);
        error == std::errc() && at == end && bytes > 0) {
      return bytes;
    }
  }
  if (const HttpHeader* encoding = FindHeader(request.headers, "Transfer-Encoding");
      encoding != nullptr && !encoding->value.empty()) {
    return 0;
  }
  return std::nullopt;
}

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

// The whole stream, in blocks of 1024 bytes.
Result<void> ReadBody(ICoreWebView2WebResourceRequest* request, HttpRequest& converted) {
  ComPtr<IStream> content;
  HRESULT result = request->get_Content(content.Put());
  if (FAILED(result)) return HresultError(kUnreadableBody, result);
  // A null stream is no error yet: the headers decide below whether one was needed.
  if (content) {
    char block[1024];
    for (;;) {
      ULONG read = 0;
      result = content->Read(block, sizeof block, &read);
      if (FAILED(result)) return HresultError(kUnreadableBody, result);
      // Zero bytes mark the end of the stream. A block that is merely short is appended and
      // reading goes on.
      if (read == 0) break;
      converted.body.append(block, read);
    }
  }
  const std::optional<std::size_t> announced = AnnouncedBody(converted);
  if (!announced) return {};
  if (!content) {
    return Error{std::string(kUnreadableBody) + ": the request announced a body and has none"};
  }
  // Content-Length 10 with 7 bytes read fails as "7 of 10 bytes arrived". With Transfer-Encoding
  // alone the announced size is 0, and a single byte is enough.
  if (converted.body.size() < *announced || (*announced == 0 && converted.body.empty())) {
    return Error{std::string(kUnreadableBody) + ": " + std::to_string(converted.body.size()) +
                 " of " +
                 (*announced == 0 ? std::string("the announced") : std::to_string(*announced)) +
                 " bytes arrived"};
  }
  return {};
}

}  // namespace

Result<HttpRequest> ConvertRequest(ICoreWebView2WebResourceRequest* request) {
  HttpRequest converted;
  CoTaskString uri;
  if (Result<void> read = Check(request->get_uri(uri.Put()), "the request's URL could not be read");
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

}  // namespace valdenne::host::win32::webview2
