#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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
  // A single write keeps the report whole when other threads write too; a detached stderr
  // (the usual case for a GUI program) simply drops it.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  platform.FailFast();
  // FailFast doesn't return; the compiler can't see that through the virtual call.
  std::abort();
}

}  // namespace valdenne::app
