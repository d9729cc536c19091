// http_get beside curl on the same URLs of a loopback nginx, in one run:
// one 1 GiB body over HTTP and HTTPS, and 10,000 bodies of 4 KiB over one
// kept connection. Prints seconds and the ratio curl time / our time (above
// 1: faster than curl).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "net/http.h"

namespace {

constexpr int kBigMib = 1024;
constexpr int kSmallCount = 10000;
constexpr int kRounds = 3;  // best of

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::map<std::string, std::string> read_env(const std::string& file) {
  std::map<std::string, std::string> v;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return v;
}

double time_command(const std::string& cmd) {
  auto t = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return seconds_since(t);
}

double best(double a, double b) { return a < b ? a : b; }

void report(const char* what, double ours, double curl, double bytes) {
  std::printf("%-34s http_get %7.3f s (%7.1f MB/s)   curl %7.3f s (%7.1f MB/s)   ratio %.2f\n",
              what, ours, bytes / ours / 1e6, curl, bytes / curl / 1e6, curl / ours);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/qx-net-bench";
  std::string start = std::string("bash '") + QX_SERVERS_SCRIPT + "' start '" + dir + "' " +
                      std::to_string(kBigMib);
  std::printf("starting servers with a %d MiB body...\n", kBigMib);
  if (std::system(start.c_str()) != 0) return 1;
  auto env = read_env(dir + "/servers.env");
  const std::string http = "http://127.0.0.1:" + env["http_port"];
  const std::string https = "https://localhost:" + env["https_port"];
  const std::string ca = env["ca_file"];
  setenv("QX_UPDATE_CA_FILE", ca.c_str(), 1);
  const double big = std::strtod(env["big_size"].c_str(), nullptr);

  // One 1 GiB body, each way, best of a few rounds; a fresh connection each
  // time. The first round lands in fresh memory, whose first touch costs
  // page faults (very slow under some sandboxes); later rounds reuse the
  // caller's string, which http_get keeps when it clears the body.
  for (const std::string& base : {http, https}) {
    double fresh = 0, ours = 1e9, curl = 1e9;
    std::string body, error, scratch;
    for (int r = 0; r < kRounds; ++r) {
      auto t = Clock::now();
      bool ok = qx::net::http_get(base + "/big.bin", 1ull << 31, body, error, {});
      double took = seconds_since(t);
      if (r == 0) fresh = took;
      else ours = best(ours, took);
      if (!ok || body.size() != big) std::fprintf(stderr, "http_get failed: %s\n", error.c_str());
      qx::net::http_get(http + "/small.txt", 100, scratch, error, {});  // drop the kept connection
      curl = best(curl, time_command("curl -s -o /dev/null --cacert '" + ca + "' '" + base +
                                     "/big.bin'"));
    }
    report(base == http ? "1 GiB over HTTP, fresh memory" : "1 GiB over HTTPS, fresh memory",
           fresh, curl, big);
    report(base == http ? "1 GiB over HTTP, memory reused" : "1 GiB over HTTPS, memory reused",
           ours, curl, big);
  }
  {
    // What the first touch of 1 GiB costs on this machine, without any network.
    auto t = Clock::now();
    std::string fill;
    fill.reserve(static_cast<std::size_t>(big));
    std::string piece(16384, 'x');
    while (fill.size() + piece.size() <= big) fill += piece;
    std::printf("%-34s %7.3f s\n", "filling 1 GiB of fresh memory", seconds_since(t));
  }

  // 10,000 small bodies over one kept connection; curl gets the same URLs in
  // one invocation, which keeps its connection too.
  for (const std::string& base : {http, https}) {
    std::string config = dir + "/curl-small.cfg";
    {
      std::ofstream out(config);
      for (int i = 0; i < kSmallCount; ++i)
        out << "url = \"" << base << "/4k.bin?i=" << i << "\"\noutput = \"/dev/null\"\n";
    }
    double ours = 1e9, curl = 1e9;
    for (int r = 0; r < kRounds; ++r) {
      std::string body, error;
      auto t = Clock::now();
      int good = 0;
      for (int i = 0; i < kSmallCount; ++i)
        good += qx::net::http_get(base + "/4k.bin?i=" + std::to_string(i), 1 << 20, body, error,
                                  {}) && body.size() == 4096;
      ours = best(ours, seconds_since(t));
      if (good != kSmallCount) std::fprintf(stderr, "%d failed: %s\n", kSmallCount - good, error.c_str());
      curl = best(curl, time_command("curl -s --cacert '" + ca + "' -K '" + config + "'"));
    }
    report(base == http ? "10,000 x 4 KiB over HTTP" : "10,000 x 4 KiB over HTTPS", ours, curl,
           4096.0 * kSmallCount);
  }

  std::system((std::string("bash '") + QX_SERVERS_SCRIPT + "' stop '" + dir + "'").c_str());
  return 0;
}
