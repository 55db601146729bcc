#pragma once

// VALDENNE_DCHECK: an invariant or thread contract, checked in debug builds only. A broken
// contract is a programming error, so it ends the process at once with the location.

#include "base/source_location.h"

namespace valdenne::base {
[[noreturn]] void DcheckFailed(const char* condition, SourceLocation where);
}  // namespace valdenne::base

#if defined(VALDENNE_DCHECK_IS_ON)
#define VALDENNE_DCHECK(condition)                                                             \
  do {                                                                                         \
    if (!(condition))                                                                          \
      ::valdenne::base::DcheckFailed(#condition, ::valdenne::base::SourceLocation::current()); \
  } while (false)
#else
#define VALDENNE_DCHECK(condition) \
  do {                             \
    (void)sizeof(!(condition));    \
  } while (false)
#endif
