/*
 * Remembers which thread is the main one and ends the process when a debug check fails. Before
 * MarkMainThread the stored id is the default, which matches no running thread, so IsMainThread is
 * false.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/check.h"
#include "base/stderr_line.h"
#include "base/thread_checker.h"

namespace valdenne::base {
namespace {
std::atomic<std::thread::id> g_main_thread{};
}  // namespace

void MarkMainThread() { g_main_thread.store(std::this_thread::get_id()); }

bool IsMainThread() { return g_main_thread.load() == std::this_thread::get_id(); }

void DcheckFailed(const char* condition, SourceLocation where) {
  // A longer report is cut to 1023 characters, losing its newline.
  char line[1024];
  std::snprintf(line, sizeof line, "%s:%u: check failed: %s (in %s)\n", where.file_name(),
                static_cast<unsigned>(where.line()), condition, where.function_name());
  WriteStderrBeforeFailFast(line);
  std::abort();
}

}  // namespace valdenne::base
