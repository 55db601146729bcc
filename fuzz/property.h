#pragma once

// Properties a fuzz target asserts for every input. A broken property prints what broke
// and aborts, which libFuzzer reports as a crash and keeps the input as a finding.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace valdenne::fuzz {

// Bytes as C-style escapes, so that a report shows control and non-ASCII bytes.
inline std::string Printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

// Written to stdout: the IPC target runs with its stderr closed, because every wrong-key
// request writes a line there. libFuzzer's own report goes to its copy of stderr.
[[noreturn]] inline void PropertyBroken(const char* property, const std::string& detail,
                                        const char* file, int line) {
  std::fprintf(stdout, "%s:%d: property broken: %s\n", file, line, property);
  if (!detail.empty()) std::fprintf(stdout, "  %s\n", Printable(detail).c_str());
  std::fflush(stdout);
  std::abort();
}

}  // namespace valdenne::fuzz

// `detail` (a std::string expression) is only built when the property is broken.
#define FUZZ_PROPERTY(condition, detail)                                                     \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      ::valdenne::fuzz::PropertyBroken(#condition, std::string(detail), __FILE__, __LINE__); \
    }                                                                                        \
  } while (false)
