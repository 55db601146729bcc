/*
 * Looks up the decoded path of a request URL in the asset table; an unparsable URL and an unknown
 * path get the same 404.
 */
#include "bridge/asset_answer.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <string>

namespace valdenne::bridge {
namespace {

HttpResponse NotFound() {
  HttpResponse response;
  response.status = 404;
  response.reasonPhrase = "Not Found";
  return response;
}

}  // namespace

HttpResponse AnswerAssetRequest(const HttpRequest& request, const config::AssetTable& assets) {
  auto url = boost::urls::parse_uri(request.url);
  if (!url) return NotFound();
  // Percent-decoded, without query or fragment: "/a%20b.js?v=1" is looked up as "/a b.js", leading
  // slash included.
  std::string path = url->path();
  std::optional<std::span<const std::uint8_t>> file = assets.Find(path);
  if (!file) return NotFound();
  HttpResponse response;
  response.reasonPhrase = "OK";
  response.body.assign(file->begin(), file->end());
  return response;
}

}  // namespace valdenne::bridge
