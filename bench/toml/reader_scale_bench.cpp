// The readers on documents shaped to be slow or large: a manifest table of
// 80,000 keys, an 80,000-file manifest, a 1 MiB service answer of 112,000
// members (each read in well under a second), and the memory a tree takes
// for the hostile shapes at the size caps (arrays of empty arrays, of empty
// tables, of small numbers). Memory is every byte allocated while reading,
// at its peak, counted by this program's own operator new.
//   build/<dir>/bench/toml/reader_scale_bench
#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "net/json.h"
#include "toml/reader.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void count_in(std::size_t n) {
  std::size_t now = g_live += n;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Each block carries its size in front, so delete knows what it frees.
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  count_in(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* q) noexcept {
  if (!q) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - sizeof(std::max_align_t));
  g_live -= *p;
  std::free(p);
}
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }

namespace {

constexpr std::size_t kManifestCap = 16'384'000;  // the manifest's cap, rounded (update/limits.h)
constexpr std::size_t kAnswerCap = 1'048'576;

// CPU seconds of fn: on a shared, busy machine wall time would mostly
// measure the other processes.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
double seconds_of(const std::function<void()>& fn) {
  const double start = cpu_now();
  fn();
  return cpu_now() - start;
}

// Peak bytes allocated while fn runs, beyond what was live before.
std::size_t peak_of(const std::function<void()>& fn) {
  const std::size_t before = g_live.load();
  g_peak = before;
  fn();
  return g_peak.load() - before;
}

void report_toml(const char* what, const std::string& text) {
  std::string error;
  std::size_t entries = 0;
  double s = 0;
  std::size_t peak = peak_of([&] {
    s = seconds_of([&] {
      qx::TomlDocument doc = qx::toml_parse(text);
      error = doc.error;
      entries = doc.root.size();
    });
  });
  std::printf("%-40s %8.2f MB %8.3f s %8.1f MB peak (%5.1fx the text)  %s\n", what, text.size() / 1e6, s,
              peak / 1e6, static_cast<double>(peak) / static_cast<double>(text.size()),
              error.empty() ? "read" : error.c_str());
  std::fflush(stdout);
  (void)entries;
}

void report_json(const char* what, const std::string& text) {
  bool ok = false;
  double s = 0;
  std::size_t peak = peak_of([&] {
    s = seconds_of([&] {
      qx::TomlValue value;
      bool is_null = false;
      ok = qx::json_read(text, value, is_null);
    });
  });
  std::printf("%-40s %8.2f MB %8.3f s %8.1f MB peak (%5.1fx the text)  %s\n", what, text.size() / 1e6, s,
              peak / 1e6, static_cast<double>(peak) / static_cast<double>(text.size()),
              ok ? "read" : "refused");
  std::fflush(stdout);
}

// count key = value lines under one [table].
std::string toml_keys(std::size_t count) {
  std::string text = "[files]\n";
  for (std::size_t i = 0; i < count; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return text;
}

std::string toml_manifest(std::size_t files) {
  std::string text = "version = \"1.0.0\"\n";
  for (std::size_t i = 0; i < files; ++i) {
    text += "[[files]]\npath = \"data/pack/asset_" + std::to_string(i) +
            ".bin\"\nsize = 123456\nzsize = 65432\nsha256 = \"" + std::string(64, 'a') + "\"\n";
  }
  return text;
}

std::string toml_array_of(const std::string& element, std::size_t cap) {
  std::string text = "a = [";
  while (text.size() + element.size() + 2 < cap) text += element + ",";
  return text + element + "]\n";
}

std::string json_members(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":1";
  return text + "}";
}

std::string json_array_of(const std::string& element, std::size_t cap) {
  std::string text = "[";
  while (text.size() + element.size() + 2 < cap) text += element + ",";
  return text + element + "]";
}

}  // namespace

int main() {
  std::printf("%-40s %11s %10s %13s\n", "document", "text", "CPU time", "memory");
  report_toml("TOML table of 80,000 keys", toml_keys(80000));
  report_toml("TOML manifest of 80,000 files", toml_manifest(80000));
  report_json("JSON object of 112,000 members", json_members(112000));
  report_toml("TOML at the cap: [[],[],...]", toml_array_of("[]", kManifestCap));
  report_toml("TOML at the cap: [{},{},...]", toml_array_of("{}", kManifestCap));
  report_toml("TOML at the cap: [1,1,...]", toml_array_of("1", kManifestCap));
  report_toml("TOML at the cap: keys k=1", toml_keys(kManifestCap / 19));
  report_json("JSON at the cap: [[],[],...]", json_array_of("[]", kAnswerCap));
  report_json("JSON at the cap: [{},{},...]", json_array_of("{}", kAnswerCap));
  report_json("JSON at the cap: [1,1,...]", json_array_of("1", kAnswerCap));
  return 0;
}
