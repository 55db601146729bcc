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

// Runs a node:test file, with extra environment variables given as "NAME=value".
NodeResult RunTestFile(std::string_view path, const std::vector<std::string>& environment);

}  // namespace valdenne::bridge::testing
