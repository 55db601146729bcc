#include <string>
#include <vector>

#include "app/platform.h"
#include "app/shell_main.h"

int main(int argc, char** argv) {
  // Captured for the shell's environment record; no argument changes anything.
  std::vector<std::string> arguments(argv, argv + argc);
  std::unique_ptr<valdenne::app::Platform> platform = valdenne::app::CreatePlatform();
  return valdenne::app::RunShell(*platform, std::move(arguments));
}
