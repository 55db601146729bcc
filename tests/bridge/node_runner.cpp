#include "tests/bridge/node_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace valdenne::bridge::testing {

namespace {

std::filesystem::path WriteTemporary(std::string_view script) {
  static std::atomic<int> counter{0};
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("valdenne-bridge-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".js");
  std::ofstream(path, std::ios::binary) << script;
  return path;
}

NodeResult Run(std::string_view options, std::string_view script) {
  const std::filesystem::path path = WriteTemporary(script);
  const std::string command = std::string(VALDENNE_NODE_EXECUTABLE) + " " + std::string(options) +
                              " '" + path.string() + "' 2>&1";
  NodeResult result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    std::size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
      result.output.append(buffer.data(), read);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::remove(path);
  return result;
}

}  // namespace

NodeResult CheckSyntax(std::string_view script) { return Run("--check", script); }

NodeResult RunScript(std::string_view script) { return Run("", script); }

}  // namespace valdenne::bridge::testing
