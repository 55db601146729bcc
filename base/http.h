#pragma once

// Plain HTTP messages as they cross the engine boundary: the engine turns a page's
// request into an HttpRequest and carries an HttpResponse back. No platform types here.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valdenne {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Header names compare case-insensitively, as in HTTP; order and duplicates are kept.
using HttpHeaders = std::vector<HttpHeader>;

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The first header with that name, if any.
inline const HttpHeader* FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (EqualsIgnoringAsciiCase(header.name, name)) return &header;
  }
  return nullptr;
}

// Whether an empty body is the page's. WebView2 hands over a request whose body it lost
// exactly as one that was sent without a body, and with no header that says otherwise.
enum class EmptyBody { AsSent, MayBeLost };

// A fixed text with a number in it, made when the program is compiled, so that the text
// says the number the code compares with.
struct TextWithNumber {
  char chars[96] = {};
  std::size_t size = 0;

  constexpr TextWithNumber(std::string_view before, std::size_t number, std::string_view after) {
    for (char c : before) chars[size++] = c;
    char digits[20] = {};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count != 0) chars[size++] = digits[--count];
    for (char c : after) chars[size++] = c;
  }
  constexpr std::string_view view() const { return {chars, size}; }
};

// The largest request body an engine hands over. The bridge's own calls carry a few hundred
// bytes of JSON; a page's body is read no further than this, and a longer one is that
// request's conversion failure, answered before anything of it is expanded.
inline constexpr std::size_t kRequestBodyLimit = std::size_t{1} << 20;
inline constexpr TextWithNumber kRequestBodyTooLargeText{"the request body is larger than ",
                                                         kRequestBodyLimit, " bytes"};
inline constexpr std::string_view kRequestBodyTooLarge = kRequestBodyTooLargeText.view();

// The longest web-message text the bridge reads, in bytes of UTF-8. Its own calls are a few
// hundred bytes; this leaves a page room for large arguments while bounding what one
// message costs the main thread. An engine may hand over just the first
// kWebMessageLimit + 1 characters of a longer one: it is refused all the same.
inline constexpr std::size_t kWebMessageLimit = std::size_t{1} << 20;
inline constexpr TextWithNumber kWebMessageTooLargeText{"the message is larger than ",
                                                        kWebMessageLimit, " bytes"};
inline constexpr std::string_view kWebMessageTooLarge = kWebMessageTooLargeText.view();

struct HttpRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string body;  // bytes, exactly as sent
  EmptyBody emptyBody = EmptyBody::AsSent;
};

struct HttpResponse {
  int status = 200;
  std::string reasonPhrase;
  HttpHeaders headers;
  std::string body;  // bytes
};

// What an engine answers when the runtime refused `answer`: a body-less 500 that keeps its
// access-control headers, so that the page reads it (or, like the answer, can't). A
// request of the shell's schemes left unanswered would go on to the network instead.
inline HttpResponse BodylessServerError(const HttpResponse& answer) {
  constexpr std::string_view kAccessControl = "Access-Control-";
  HttpResponse failure;
  failure.status = 500;
  failure.reasonPhrase = "Internal Server Error";
  for (const HttpHeader& header : answer.headers) {
    if (header.name.size() > kAccessControl.size() &&
        EqualsIgnoringAsciiCase(std::string_view(header.name).substr(0, kAccessControl.size()),
                                kAccessControl)) {
      failure.headers.push_back(header);
    }
  }
  return failure;
}

}  // namespace valdenne
