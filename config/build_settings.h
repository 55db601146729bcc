#pragma once

#include "base/result.h"
#include "config/asset_table.h"
#include "config/shell_settings.h"

namespace valdenne::config {

// Builds the whole configuration, on the context-creation thread at start-up. With the
// built-in values it always succeeds; an Error means a built-in text (the front-end origin
// or the version) no longer parses, which is a programming error: the caller ends the
// process through its fatal path ("called `Result::unwrap()` on an `Err` value"). Any
// thread; shares nothing with the caller but the result.
Result<ShellSettings> BuildShellSettings(AssetTable assets);

}  // namespace valdenne::config
