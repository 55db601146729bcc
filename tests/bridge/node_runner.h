#pragma once

// Runs Node.js on script texts, to check that what the bridge writes is JavaScript that
// means what it should.

#include <string>
#include <string_view>
#include <vector>

namespace valdenne::bridge::testing {

struct NodeResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// `node --check` on the text.
NodeResult CheckSyntax(std::string_view script);

// Runs the text as a CommonJS script and returns what it printed.
NodeResult RunScript(std::string_view script);

}  // namespace valdenne::bridge::testing
