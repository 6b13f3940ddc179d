// "/api/camframe". Records are taken in one by one as they are parsed, so a
// malformed record leaves the ones before it delivered.
#include <string>
#include <string_view>

#include "camera/camera.h"
#include "camera/frame_record.h"
#include "camera/handlers.h"
#include "http/routes.h"

namespace tvl::http {
namespace {

constexpr std::size_t kCamFrameLimit = 4 * 1024 * 1024;  // longer bodies are cut here

}  // namespace

Task<void> handleCamFrame(Camera& cam, Request& req, Response& res) {
  if (!cam.consoleUpload(req.header("X-TVL-Token"))) {
    nlohmann::json err = {{"ok", false}, {"error", "Your session has expired."}, {"code", "session"}};
    co_await writeJSON(res, 401, err);
    co_return;
  }
  nlohmann::json bad = {{"ok", false}, {"error", "bad frame"}};
  Body body = co_await req.readBody(kCamFrameLimit);
  if (body.failed) {
    co_await writeJSON(res, 400, bad);
    co_return;
  }
  std::string_view rest(body.data);
  std::string_view record;
  FrameCut cut = FrameCut::End;
  while ((cut = nextFrame(rest, record)) == FrameCut::Record) cam.push(makeBytes(std::string(record)));
  if (cut == FrameCut::Malformed) {
    co_await writeJSON(res, 400, bad);
    co_return;
  }
  nlohmann::json ok = {{"ok", true}, {"on", cam.isOn()}};
  co_await writeJSON(res, 200, ok);
}

}  // namespace tvl::http
