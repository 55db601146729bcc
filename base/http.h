#pragma once

// Plain HTTP messages as they cross the engine boundary: the engine turns a page's
// request into an HttpRequest and carries an HttpResponse back. No platform types here.

#include <algorithm>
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

struct HttpRequest {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string body;  // bytes, exactly as sent
};

struct HttpResponse {
  int status = 200;
  std::string reasonPhrase;
  HttpHeaders headers;
  std::string body;  // bytes
};

}  // namespace valdenne
