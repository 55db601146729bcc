#pragma once

// One pass over JSON text that builds nothing: the reader's syntax check, with its message,
// in time and memory linear in the text whatever its shape. A page's text is scanned so
// before anything of it is expanded.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace valdenne::bridge {

// A SAX handler that accepts every value and keeps the reader's first error. Handlers that
// look at the structure derive from it and hide the events they care about (the reader
// takes the handler's own type, so no virtual calls are involved).
class JsonSyntaxScan {
 public:
  using Json = nlohmann::json;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    error_ = error.what();
    return false;
  }

  // The message the reader would throw with, once the scan has failed.
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::optional<std::string> error_;
};

// Runs `scan` over `text`; false when the text is no JSON (the scan's error() says why).
// Only allocation failure can escape, as std::bad_alloc.
template <typename Scan>
bool ScanJson(std::string_view text, Scan& scan) {
  return nlohmann::json::sax_parse(text, &scan) && !scan.error();
}

}  // namespace valdenne::bridge
