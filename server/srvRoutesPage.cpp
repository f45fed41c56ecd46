// The page's files and the API's own description, served from memory.
#include <cstring>

#include "srvApi.h"
#include "srvOpenApiText.h"
#include "srvService.h"
#include "srvWebAssets.h"

namespace srv {
namespace {

// The page may load its own files and talk to this server, nothing else.
const char* kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Chooses the type by the path's ending, case-sensitively. An asset with a new extension needs a
// line here, because ServePage sends nosniff and a browser will then not guess past the
// octet-stream fallback.
const char* ContentType(const std::string& path) {
  const auto ends = [&](const char* ext) {
    const size_t n = std::strlen(ext);
    // The length test must come first: for a shorter path the subtraction would wrap around and
    // compare would throw.
    return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Matches the whole path, leading slash included, and returns a pointer into the asset table, so
// the result does not depend on the argument's lifetime.
const TWebAsset* FindAsset(const std::string& path) {
  for (const auto& a : kWebAssets)
    if (path == a.Path) return &a;
  return nullptr;
}

}  // namespace

// "/" is named separately because ServePage maps it to "/index.html" before the lookup.
bool PageFile(const std::string& path) { return path == "/" || FindAsset(path) != nullptr; }

std::vector<std::string> PageFiles() {
  std::vector<std::string> out = {"/"};
  for (const auto& a : kWebAssets) out.emplace_back(a.Path);
  return out;
}

void TService::ServePage(const httplib::Request& req, httplib::Response& res) {
  const TWebAsset* asset = FindAsset(req.path == "/" ? "/index.html" : req.path);
  if (!asset) return Error(res, 404, "not_found", "no such resource");
  // The type comes from the asset's path, not the request's: "/" has no extension and would
  // otherwise go out as octet-stream.
  res.set_content(asset->Body, ContentType(asset->Path));
  res.set_header("Content-Security-Policy", kPagePolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  // A browser may keep a copy but must check with the server before using it again.
  res.set_header("Cache-Control", "no-cache");
}

void TService::OpenApi(const httplib::Request&, httplib::Response& res) {
  res.set_content(kOpenApiText, "application/json");
}

}  // namespace srv
