#pragma once

// The shell side of the post-message transport: reading a page's message and writing the
// scripts that answer it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/result.h"

namespace valdenne::bridge {

// One call as a page posts it. (Not named PostMessage: windows.h defines that as a macro.)
struct PostedMessage {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  nlohmann::json payload;
  std::string key;
  HttpHeaders headers;  // options.headers
  bool customProtocolIpcBlocked = false;
};

// A JSON object with "cmd" (text), "callback" and "error" (unsigned 32-bit), "payload"
// (any value) and the key member (text), all required, and "options" (optional object
// with optional "headers", text to text, and "customProtocolIpcBlocked", a boolean).
// Other members are ignored; a member of the message or of its options given twice is
// an error. The error's message is what the page's console shows. A text longer than
// kWebMessageLimit is refused before it is read; running out of memory is a failure too.
Result<PostedMessage> ReadPostedMessage(std::string_view text);

// "window.__TRUSS_BRIDGE__.runCallback(<id>, <data>)". `jsonText` must be JSON text; large
// objects and arrays are embedded as a JSON.parse('...') expression. The script is valid
// JavaScript for any JSON text.
std::string RunCallbackScript(std::uint32_t id, std::string_view jsonText);

// "console.error(<message as a JSON string>)".
std::string ConsoleErrorScript(std::string_view message);

}  // namespace valdenne::bridge
