#pragma once

// The shell's answer to a request of its asset scheme (http://truss.localhost/<path>): the
// front-end file of that path, compiled into the program, otherwise 404. Beside the
// transport, which answers the ipc scheme; the host routes each scheme to its answer.

#include "base/http.h"
#include "config/asset_table.h"

namespace valdenne::bridge {

// The shell carries no files (its table is empty), so in practice every answer is 404.
HttpResponse AnswerAssetRequest(const HttpRequest& request, const config::AssetTable& assets);

}  // namespace valdenne::bridge
