// The update engine alone, natively, as the silent install drives it: the
// update-service query, stage_release and apply, over the real HTTP client.
// Used by bench/e2e/many_files_bench.sh beside the generic pipeline.
//
//   update_engine_driver INSTALL_DIR [--repair]
//
// Reads QX_UPDATE_SERVICE, QX_UPDATE_KEY and QX_UPDATE_CA_FILE like the
// setup program. --repair deletes the file index first, as a repair does.
// Prints the seconds of each step; exit 1 on any failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/update/bench_support.h"
#include "net/http.h"
#include "net/update_service.h"
#include "update/apply.h"
#include "update/staging.h"

namespace {

bool fetch(const std::string& url, std::uint64_t limit, std::string& body, std::string& error,
           const qx::ProgressFn& progress) {
  return qx::net::http_get(url, limit, body, error, progress);
}

}  // namespace

int main(int argc, char** argv) {
  using qx::update::bench::now_seconds;
  if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--repair") != 0) || argc > 3) {
    std::fprintf(stderr, "usage: update_engine_driver INSTALL_DIR [--repair]\n");
    return 2;
  }
  const std::filesystem::path install = argv[1];
  const char* service = std::getenv("QX_UPDATE_SERVICE");
  if (!service) {
    std::fprintf(stderr, "QX_UPDATE_SERVICE is not set\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(install, ec);
  if (argc == 3) std::filesystem::remove(qx::update::UpdateFolder{install}.index(), ec);

  const double t0 = now_seconds();
  qx::UpdateAnswer answer;
  std::string error;
  if (!qx::query_update_service(service, "windows", "stable", "0.0.0", 0, fetch, answer, error)) {
    std::fprintf(stderr, "query: %s\n", error.c_str());
    return 1;
  }
  const double t1 = now_seconds();
  qx::update::Failure failure;
  if (!qx::update::stage_release(install, answer, fetch, qx::net::http_get_stream, {}, failure, true)) {
    std::fprintf(stderr, "stage: %s\n", failure.message.c_str());
    return 1;
  }
  const double t2 = now_seconds();
  if (!qx::update::apply(install, failure)) {
    std::fprintf(stderr, "apply: %s\n", failure.message.c_str());
    return 1;
  }
  const double t3 = now_seconds();
  std::printf("query %.3f s  stage %.3f s  apply %.3f s  total %.3f s\n", t1 - t0, t2 - t1, t3 - t2, t3 - t0);
  return 0;
}
