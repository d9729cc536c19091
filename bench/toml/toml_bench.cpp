// Throughput of the TOML reader and writer on the largest real document, the
// local file index (10,000 [[files]] tables by default), side by side with
// toml++ reading and printing the same text. Throughput is per CPU second.
#include <toml++/toml.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "toml/reader.h"
#include "toml/writer.h"

namespace {

constexpr int kDefaultFiles = 10000;
constexpr int kRounds = 7;          // best of
constexpr double kRoundSeconds = 0.3;  // minimum time per round

// The index as the update engine writes it: path, size, time, sha256.
qx::TomlTable make_index(int files) {
  std::mt19937_64 random(1);
  static const char hex[] = "0123456789abcdef";
  qx::TomlTable root;
  qx::TomlValue& array = qx::toml_set(root, "files", qx::toml_array());
  array.array->reserve(static_cast<std::size_t>(files));
  for (int i = 0; i < files; ++i) {
    qx::TomlValue t = qx::toml_table();
    char path[96];
    std::snprintf(path, sizeof path, "data/pack_%02d/textures/asset_%05d_%s.ctex", i % 37, i,
                  i % 3 ? "albedo" : "normal");
    qx::toml_set(*t.table, "path", qx::toml_string(path));
    qx::toml_set(*t.table, "size", qx::toml_integer(static_cast<std::int64_t>(random() % 50000000)));
    qx::toml_set(*t.table, "time",
                 qx::toml_integer(1700000000 + static_cast<std::int64_t>(random() % 50000000)));
    std::string sha(64, '0');
    for (char& c : sha) c = hex[random() % 16];
    qx::toml_set(*t.table, "sha256", qx::toml_string(std::move(sha)));
    array.array->push_back(std::move(t));
  }
  return root;
}

// CPU time of this process: on a shared, busy machine wall time would
// mostly measure the other processes.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Best throughput in MB/s of fn over kRounds rounds of at least kRoundSeconds.
double measure(std::size_t bytes, const std::function<void()>& fn) {
  double best = 0.0;
  for (int round = 0; round < kRounds; ++round) {
    int runs = 0;
    double start = cpu_seconds();
    double seconds = 0.0;
    do {
      fn();
      ++runs;
      seconds = cpu_seconds() - start;
    } while (seconds < kRoundSeconds);
    best = std::max(best, static_cast<double>(bytes) * runs / seconds / 1e6);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : kDefaultFiles;
  qx::TomlTable index = make_index(files);
  const std::string text = qx::toml_write(index);

  // Both readers must agree on what they read before their speed means anything.
  qx::TomlDocument ours = qx::toml_parse(text);
  toml::table theirs = toml::parse(text);
  const toml::array* their_files = theirs["files"].as_array();
  const qx::TomlArray* our_files = qx::toml_get_array(ours.root, "files");
  if (!ours.error.empty() || !our_files || !their_files || our_files->size() != their_files->size() ||
      our_files->size() != static_cast<std::size_t>(files)) {
    std::fprintf(stderr, "the readers disagree: %s\n", ours.error.c_str());
    return 1;
  }
  std::ostringstream printed;
  printed << theirs;
  const std::size_t their_bytes = printed.str().size();

  std::size_t sink = 0;
  double parse_ours = measure(text.size(), [&] { sink += qx::toml_parse(text).root.size(); });
  double parse_theirs = measure(text.size(), [&] { sink += toml::parse(text).size(); });
  double write_ours = measure(text.size(), [&] { sink += qx::toml_write(ours.root).size(); });
  double write_theirs = measure(their_bytes, [&] {
    std::ostringstream out;
    out << theirs;
    sink += out.str().size();
  });

  std::printf("file index: %d [[files]] tables, %.2f MB (toml++ prints %.2f MB)\n", files,
              text.size() / 1e6, their_bytes / 1e6);
  std::printf("%-8s %12s %12s %8s\n", "", "qx MB/s", "toml++ MB/s", "ratio");
  std::printf("%-8s %12.1f %12.1f %7.2fx\n", "parse", parse_ours, parse_theirs,
              parse_ours / parse_theirs);
  std::printf("%-8s %12.1f %12.1f %7.2fx\n", "write", write_ours, write_theirs,
              write_ours / write_theirs);
  return sink == 0 ? 1 : 0;
}
