/*
 * Runs Node.js through the shell and hands back its exit code with its printed text. Script texts
 * go through a temporary file that lives only as long as the run, while RunTestFile takes a file
 * that already exists and leaves it in place. Both ways end in RunCommand.
 */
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
  // The process id keeps parallel test processes apart and the counter keeps calls within one
  // process apart.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("valdenne-bridge-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".js");
  // The unnamed stream closes at the end of this statement, so the text is on disk before Node
  // opens it.
  std::ofstream(path, std::ios::binary) << script;
  return path;
}

// One shell word.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: a'b becomes 'a'\''b'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

NodeResult RunCommand(const std::string& command) {
  NodeResult result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    std::size_t read = 0;
    // Reads to the end of the output before pclose, so the child is not cut off while still
    // writing. If popen fails, exitCode keeps its initial -1.
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
      result.output.append(buffer.data(), read);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

NodeResult RunTemporary(std::string_view options, std::string_view script) {
  const std::filesystem::path path = WriteTemporary(script);
  NodeResult result = RunCommand(std::string(VALDENNE_NODE_EXECUTABLE) + " " +
                                 std::string(options) + " " + Quoted(path.string()) + " 2>&1");
  std::filesystem::remove(path);
  return result;
}

}  // namespace

NodeResult CheckSyntax(std::string_view script) { return RunTemporary("--check", script); }

NodeResult RunScript(std::string_view script) { return RunTemporary("", script); }

NodeResult RunTestFile(std::string_view path, const std::vector<std::string>& environment) {
  std::string command = "env";
  for (const std::string& variable : environment) command += " " + Quoted(variable);
  command += " " + std::string(VALDENNE_NODE_EXECUTABLE) + " --test " + Quoted(path) + " 2>&1";
  return RunCommand(command);
}

}  // namespace valdenne::bridge::testing
