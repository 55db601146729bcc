#include "app/fatal.h"

#include <cstdlib>
#include <string>

#include "base/stderr_line.h"

namespace valdenne::app {
namespace {
thread_local std::string t_thread_name;
}  // namespace

void NoteThreadNameForFatalReports(std::string_view name) { t_thread_name.assign(name); }

void Fatal(Platform& platform, std::string_view message, base::SourceLocation where) {
  const std::string_view thread =
      t_thread_name.empty() ? std::string_view("<unnamed>") : std::string_view(t_thread_name);
  std::string text = "thread '" + std::string(thread) + "' failed at " + where.file_name() + ":" +
                     std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n";
  text.append(message);
  text.push_back('\n');
  // One piece keeps the report whole when other threads write too, after the lines they
  // wrote before; a detached stderr (the usual case for a GUI program) simply drops it.
  base::WriteStderrBeforeFailFast(text);
  platform.FailFast();
  // FailFast doesn't return; the compiler can't see that through the virtual call.
  std::abort();
}

}  // namespace valdenne::app
