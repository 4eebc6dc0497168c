// Throughput of whole sync cycles over a generated corpus of Claude Code and Codex transcripts,
// against a loopback ingest service that accepts everything.
//
// One run: generate the corpus (deterministic content), measure the floor (read every file and
// decode every line with the JSON reader alone, one thread), then, in a child process forked
// before any of that, run a full backfill cycle with a fresh cursor database, append one line to
// one transcript and run an incremental cycle. The child holds only the cycles, so its peak RSS is
// theirs; the ingest service runs in the parent.
//
// Then the same cycles run over a corpus --scale times as large (more files of the same size
// spread, in a second child forked at the start), and the two backfill peaks are compared: peak
// memory must follow the transcripts in progress, not their number.
//
// Usage: sync_bench [--gb 1.0] [--dir DIR] [--keep] [--append median|largest] [--scale 4]
//   --gb      corpus size in GB (1e9 bytes)
//   --dir     folder under which the temporary corpus folder is made (default: the temp folder)
//   --keep    leave the corpus, the state folder and the git repos behind
//   --append  which Claude Code transcript gets the appended line (default: one of median size)
//   --scale   size of the second corpus against the first (default 4; 0 leaves it out)
//
// Exit status: 0 when every target is met, 1 when one is missed, 2 on an error.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corpus.hpp"
#include "fake_ingest.hpp"
#include "wendlow/embedder/sync.hpp"
#include "wendlow/parser/json.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/platform/memory.hpp"
#include "wendlow/platform/process.hpp"

namespace {

using namespace wendlow::bench;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMB = 1e6;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// User and system CPU seconds of this process so far, all threads.
std::pair<double, double> cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {secs(usage.ru_utime), secs(usage.ru_stime)};
}

// ---------------------------------------------------------------------------------------------
// The floor: whole-file reads and decode_record on every line, one thread.

struct FloorResult {
  double seconds = 0, cpu = 0;
  std::uint64_t bytes = 0, lines = 0, records = 0;
};

FloorResult measure_floor(const Corpus& corpus) {
  FloorResult r;
  const auto start = Clock::now();
  const auto cpu_start = cpu_seconds();
  std::string text;
  for (const auto& f : corpus.files) {
    std::FILE* file = std::fopen(f.path.c_str(), "rb");
    if (!file) continue;
    text.resize(static_cast<std::size_t>(fs::file_size(f.path)));
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    r.bytes += text.size();
    std::string_view rest(text);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (line.empty()) continue;
      ++r.lines;
      if (auto record = wendlow::parser::decode_record(line)) ++r.records;
    }
  }
  r.seconds = seconds_since(start);
  const auto cpu_end = cpu_seconds();
  r.cpu = cpu_end.first + cpu_end.second - cpu_start.first - cpu_start.second;
  return r;
}

// ---------------------------------------------------------------------------------------------
// The cycle child: waits for the go message, runs the two cycles, reports over a pipe.

struct ChildPipes {
  int go_read = -1, go_write = -1, result_read = -1, result_write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool read_line(int fd, std::string& line) {
  line.clear();
  char c;
  while (true) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

void write_line(int fd, const std::string& line) {
  std::string out = line + "\n";
  std::string_view rest(out);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void run_cycle_child(const ChildPipes& pipes, const fs::path& root) {
  ::close(pipes.go_write);
  ::close(pipes.result_read);
  const int out = pipes.result_write;
  std::string port, append_path, append_line;
  if (!read_line(pipes.go_read, port) || !read_line(pipes.go_read, append_path) ||
      !read_line(pipes.go_read, append_line)) {
    ::_exit(3);  // the parent gave up before the cycles
  }
  ::setenv("WENDLOW_STATE_DIR", (root / "state").c_str(), 1);
  write_line(out, "rss_start " + std::to_string(peak_rss_kb()));

  wendlow::embedder::SyncCycleArgs args;
  args.ingest_url = "http://127.0.0.1:" + port;
  args.collector_secret = "bench-secret";
  args.org_id = "org-bench";
  args.home_dir = (root / "home").string();

  auto cycle = [&](const char* name, wendlow::embedder::BackfillWindow window) {
    args.now_ms = wall_ms();
    args.backfill_window = window;
    const auto cpu_start = cpu_seconds();
    const auto start = Clock::now();
    auto result = wendlow::embedder::run_sync_cycle(args);
    const double secs = seconds_since(start);
    const auto cpu_end = cpu_seconds();
    if (!result) {
      write_line(out, std::string("error ") + name + ": " + result.error().what());
      ::_exit(4);
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.6f %.3f %.3f", secs, cpu_end.first - cpu_start.first,
                  cpu_end.second - cpu_start.second);
    write_line(out, std::string(name) + " " + buf);
    write_line(out, "outcomes " + wendlow::embedder::outcomes_json(*result));
    write_line(out, std::string("rss_") + name + " " + std::to_string(peak_rss_kb()));
  };
  cycle("backfill", 0);
  {
    std::FILE* f = std::fopen(append_path.c_str(), "ab");
    if (!f) {
      write_line(out, "error append: cannot open " + append_path);
      ::_exit(4);
    }
    std::fputs((append_line + "\n").c_str(), f);
    std::fclose(f);
  }
  cycle("incremental", wendlow::embedder::kBackfillIncremental);
  write_line(out, "done");
  ::close(out);
  ::_exit(0);
}

// ---------------------------------------------------------------------------------------------
// Report

struct ReceivedFacts {
  std::size_t requests = 0, bad_bodies = 0;
  std::uint64_t gzip_bytes = 0, json_bytes = 0, facts = 0;
  std::map<std::string, std::uint64_t> by_kind;
};

ReceivedFacts count_facts(const std::vector<wendlow::testing::RecordedRequest>& requests,
                          std::size_t from, std::size_t to) {
  ReceivedFacts r;
  for (std::size_t i = from; i < to && i < requests.size(); ++i) {
    ++r.requests;
    r.gzip_bytes += requests[i].body.size();
    auto [ok, json] = wendlow::testing::FakeIngestServer::gunzip(requests[i].body);
    r.json_bytes += json.size();
    boost::system::error_code ec;
    const boost::json::value body = ok ? boost::json::parse(json, ec) : boost::json::value();
    const auto* facts = !ec && body.is_object() ? body.as_object().if_contains("facts") : nullptr;
    if (!facts || !facts->is_object()) {
      ++r.bad_bodies;
      continue;
    }
    for (const auto& kv : facts->as_object()) {
      if (!kv.value().is_array()) continue;
      r.by_kind[std::string(kv.key())] += kv.value().as_array().size();
      r.facts += kv.value().as_array().size();
    }
  }
  return r;
}

std::string describe(const ReceivedFacts& r) {
  std::string out =
      std::to_string(r.requests) + " requests, " + std::to_string(r.facts) + " facts (";
  bool first = true;
  for (const auto& [kind, n] : r.by_kind) {
    if (!first) out += ", ";
    first = false;
    out += kind + " " + std::to_string(n);
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "), %.1f MB gzip of %.1f MB JSON", r.gzip_bytes / kMB,
                r.json_bytes / kMB);
  out += buf;
  if (r.bad_bodies) out += ", " + std::to_string(r.bad_bodies) + " bodies unreadable";
  return out;
}

const char* verdict(bool pass) { return pass ? "PASS" : "MISS"; }

struct Options {
  double gb = 1.0;
  fs::path dir = fs::temp_directory_path();
  bool keep = false;
  bool append_largest = false;
  double scale = 4.0;  // the larger corpus of the peak-memory comparison; 0 leaves it out
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--gb" && has_value) {
      o.gb = std::atof(argv[++i]);
      if (!(o.gb > 0.0 && o.gb <= 50.0)) return std::nullopt;
    } else if (a == "--dir" && has_value) {
      o.dir = argv[++i];
    } else if (a == "--scale" && has_value) {
      o.scale = std::atof(argv[++i]);
      if (!(o.scale == 0.0 || (o.scale >= 1.0 && o.scale <= 16.0))) return std::nullopt;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--append" && has_value) {
      const std::string_view v = argv[++i];
      if (v != "median" && v != "largest") return std::nullopt;
      o.append_largest = v == "largest";
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The transcript that gets the appended line: a Claude Code session of median (or the largest)
// size; none when the corpus holds none.
const PlannedFile* append_target(const Corpus& corpus, bool largest) {
  std::vector<const PlannedFile*> claude;
  for (const auto& f : corpus.files) {
    if (!f.codex && f.claude.agent_id.empty()) claude.push_back(&f);
  }
  if (claude.empty()) return nullptr;
  std::sort(claude.begin(), claude.end(),
            [](const auto* a, const auto* b) { return a->target < b->target; });
  return largest ? claude.back() : claude[claude.size() / 2];
}

std::string appended_line(const PlannedFile& target) {
  Json line;
  line.begin_object().field("type", "user").field("uuid", "bench-appended-line");
  line.field("sessionId", target.claude.session_id).field("cwd", target.claude.cwd);
  line.field("timestamp", iso_time(wall_ms())).key("message").begin_object();
  line.field("role", "user").field("content", "One more thing: rerun the tests.").end_object();
  return line.end_object().take();
}

// Starts the child's cycles against `server` and gathers what it reports; none when it failed.
std::optional<std::map<std::string, std::string>> run_child(
    ChildPipes& pipes, pid_t child, wendlow::testing::FakeIngestServer& server,
    const PlannedFile& target, std::size_t& requests_after_backfill) {
  write_line(pipes.go_write, std::to_string(server.port()));
  write_line(pipes.go_write, target.path.string());
  write_line(pipes.go_write, appended_line(target));
  close_fd(pipes.go_write);

  std::map<std::string, std::string> got;
  std::string msg;
  while (read_line(pipes.result_read, msg)) {
    const auto sp = msg.find(' ');
    const std::string key = msg.substr(0, sp);
    got[key] = sp == std::string::npos ? "" : msg.substr(sp + 1);
    if (key == "backfill") requests_after_backfill = server.request_count();
    if (key == "outcomes")
      got[got.count("backfill_outcomes") ? "incremental_outcomes" : "backfill_outcomes"] = got[key];
    if (key == "error") std::fprintf(stderr, "error in the cycle process: %s\n", got[key].c_str());
    if (key == "done") break;
  }
  close_fd(pipes.result_read);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!got.count("done") || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "error: the cycle process failed (status %d)\n", status);
    return std::nullopt;
  }
  return got;
}

// The same cycles over a corpus `opt.scale` times as large (as many more files of the same size
// spread): peak memory must follow the transcripts in progress, not their number.
struct ScaledRun {
  double corpus_mb = 0;
  double backfill_secs = 0;
  double rss_backfill_mb = 0;
};

std::optional<ScaledRun> run_scaled(const Options& opt, const fs::path& root, ChildPipes& pipes,
                                    pid_t child) {
  const Corpus corpus = plan_corpus(root, opt.gb * opt.scale);
  generate(corpus);
  ScaledRun r;
  for (const auto& f : corpus.files)
    r.corpus_mb += static_cast<double>(fs::file_size(f.path)) / kMB;
  const PlannedFile* target = append_target(corpus, opt.append_largest);
  if (target == nullptr) return std::nullopt;
  wendlow::testing::FakeIngestServer server;
  std::size_t requests_after_backfill = 0;
  auto got = run_child(pipes, child, server, *target, requests_after_backfill);
  if (!got) return std::nullopt;
  std::sscanf((*got)["backfill"].c_str(), "%lf", &r.backfill_secs);
  r.rss_backfill_mb = std::atof((*got)["rss_backfill"].c_str()) * 1024 / kMB;
  if (!opt.keep) fs::remove_all(root / "home");
  return r;
}

int run(const Options& opt, const fs::path& root, ChildPipes& pipes, pid_t child,
        const fs::path& scaled_root, ChildPipes& scaled_pipes, pid_t scaled_child) {
  // Corpus.
  const Corpus corpus = plan_corpus(root, opt.gb);
  auto start = Clock::now();
  generate(corpus);
  const double gen_secs = seconds_since(start);
  std::uint64_t total = 0, claude_bytes = 0, largest = 0;
  std::size_t claude_files = 0, big_files = 0;
  for (const auto& f : corpus.files) {
    const std::uint64_t size = fs::file_size(f.path);
    total += size;
    largest = std::max(largest, size);
    if (size >= 50000000) ++big_files;
    if (!f.codex) {
      claude_bytes += size;
      ++claude_files;
    }
  }
  std::printf(
      "corpus: %.1f MB in %zu files (claude %zu files %.1f MB, codex %zu files %.1f MB); "
      "largest %.1f MB, %zu files >= 50 MB; generated in %.1f s\n",
      total / kMB, corpus.files.size(), claude_files, claude_bytes / kMB,
      corpus.files.size() - claude_files, (total - claude_bytes) / kMB, largest / kMB, big_files,
      gen_secs);
  std::printf("corpus folder: %s\n", root.c_str());

  const PlannedFile* target_file = append_target(corpus, opt.append_largest);
  if (target_file == nullptr) {
    std::fprintf(stderr, "error: the corpus holds no Claude Code session\n");
    return 2;
  }
  const PlannedFile& target = *target_file;
  const std::uint64_t target_size = fs::file_size(target.path);

  // Floor.
  const FloorResult floor = measure_floor(corpus);
  const double floor_rate = floor.bytes / kMB / floor.seconds;
  std::printf(
      "floor (whole-file read + decode_record per line, 1 thread): %.2f s (%.2f s CPU), "
      "%.1f MB/s, %llu lines, %llu records\n",
      floor.seconds, floor.cpu, floor_rate, static_cast<unsigned long long>(floor.lines),
      static_cast<unsigned long long>(floor.records));

  // Cycles, in the child.
  wendlow::testing::FakeIngestServer server;
  std::size_t requests_after_backfill = 0;
  auto got_cycles = run_child(pipes, child, server, target, requests_after_backfill);
  if (!got_cycles) return 2;
  auto& got = *got_cycles;

  // "<wall seconds> <user CPU seconds> <system CPU seconds>"
  auto times = [&](const std::string& key) {
    std::array<double, 3> t{0, 0, 0};
    std::sscanf(got[key].c_str(), "%lf %lf %lf", &t[0], &t[1], &t[2]);
    return t;
  };
  const auto backfill = times("backfill");
  const auto incremental = times("incremental");
  const double rss_backfill_mb = std::atof(got["rss_backfill"].c_str()) * 1024 / kMB;
  const double rss_mb = std::atof(got["rss_incremental"].c_str()) * 1024 / kMB;
  const double rss_start_mb = std::atof(got["rss_start"].c_str()) * 1024 / kMB;
  const double backfill_rate = total / kMB / backfill[0];
  const double ratio = backfill_rate / floor_rate;
  const double share = incremental[0] / backfill[0];
  const double rss_share = rss_mb / (total / kMB);

  const auto requests = server.requests();
  const ReceivedFacts backfill_facts = count_facts(requests, 0, requests_after_backfill);
  const ReceivedFacts incremental_facts =
      count_facts(requests, requests_after_backfill, requests.size());
  std::size_t largest_body = 0;
  for (const auto& r : requests) largest_body = std::max(largest_body, r.body.size());

  std::printf("backfill cycle: %.2f s wall, %.2f s user + %.2f s system CPU\n", backfill[0],
              backfill[1], backfill[2]);
  std::printf(
      "incremental cycle (1 line appended to a %.1f MB transcript): %.3f s wall, %.3f s "
      "user + %.3f s system CPU\n",
      target_size / kMB, incremental[0], incremental[1], incremental[2]);
  std::printf("server, backfill: %s\n", describe(backfill_facts).c_str());
  std::printf("server, incremental: %s\n", describe(incremental_facts).c_str());
  std::printf("largest request body: %.2f MB gzip\n", largest_body / kMB);
  std::printf("outcomes, backfill: %s\n", got["backfill_outcomes"].c_str());
  std::printf("outcomes, incremental: %s\n", got["incremental_outcomes"].c_str());
  for (const char* key : {"backfill_outcomes", "incremental_outcomes"}) {
    // Failed units are selected again by every later cycle, which skews the figures.
    boost::system::error_code ec;
    const auto outcomes = boost::json::parse(got[key], ec);
    std::int64_t failed = 0;
    if (!ec && outcomes.is_array()) {
      for (const auto& o : outcomes.as_array()) {
        if (const auto* f = o.is_object() ? o.as_object().if_contains("failed") : nullptr) {
          if (f->is_int64()) failed += f->as_int64();
        }
      }
    }
    if (ec || failed > 0) {
      std::printf("warning: %s: %lld units failed\n", key, static_cast<long long>(failed));
    }
  }
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) > 0) {
    std::printf(
        "load average now: %.1f %.1f %.1f on %u hardware threads (a busy machine slows "
        "every figure)\n",
        load[0], load[1], load[2], std::thread::hardware_concurrency());
  }

  const bool pass_rate = backfill_rate >= 100.0;
  const bool pass_ratio = ratio >= 0.5;
  const bool pass_incremental = share < 0.05;
  const bool pass_rss = rss_share < 0.5;
  char figure[4][64];
  std::snprintf(figure[0], sizeof figure[0], "%.1f MB/s", backfill_rate);
  std::snprintf(figure[1], sizeof figure[1], "%.2f (floor %.1f MB/s)", ratio, floor_rate);
  std::snprintf(figure[2], sizeof figure[2], "%.2f%%", share * 100);
  std::snprintf(figure[3], sizeof figure[3], "%.1f%% (%.1f MB)", rss_share * 100, rss_mb);
  std::printf("\n%-32s %-28s %-12s\n", "figure", "measured", "target");
  std::printf("%-32s %-28s %-12s %s\n", "backfill throughput", figure[0], ">= 100 MB/s",
              verdict(pass_rate));
  std::printf("%-32s %-28s %-12s %s\n", "backfill / floor throughput", figure[1], ">= 0.50",
              verdict(pass_ratio));
  std::printf("%-32s %-28s %-12s %s\n", "incremental / backfill time", figure[2], "< 5%",
              verdict(pass_incremental));
  std::printf("%-32s %-28s %-12s %s\n", "peak RSS / corpus size", figure[3], "< 50%",
              verdict(pass_rss));
  std::printf("(peak RSS %.1f MB before the cycles, %.1f MB after the backfill)\n", rss_start_mb,
              rss_backfill_mb);
  bool pass_scale = true;
  if (opt.scale > 0) {
    // The larger corpus, generated only now so that the figures above saw an idle disk.
    const auto scaled = run_scaled(opt, scaled_root, scaled_pipes, scaled_child);
    if (!scaled) return 2;
    const double growth = scaled->rss_backfill_mb / rss_backfill_mb;
    pass_scale = growth <= 1.25;
    char measured[96];
    std::snprintf(measured, sizeof measured, "%.2f (%.1f / %.1f MB)", growth,
                  scaled->rss_backfill_mb, rss_backfill_mb);
    char label[64];
    std::snprintf(label, sizeof label, "peak RSS at %gx / at 1x corpus", opt.scale);
    std::printf("%-32s %-28s %-12s %s\n", label, measured, "<= 1.25", verdict(pass_scale));
    std::printf("(%gx corpus: %.1f MB, backfill %.2f s wall, %.1f MB/s)\n", opt.scale,
                scaled->corpus_mb, scaled->backfill_secs,
                scaled->corpus_mb / scaled->backfill_secs);
  }
  const bool all = pass_rate && pass_ratio && pass_incremental && pass_rss && pass_scale;
  std::printf("%s\n", all ? "all targets met" : "some targets missed");
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: sync_bench [--gb 1.0] [--dir DIR] [--keep] [--append median|largest] "
                 "[--scale 4]\n");
    return 2;
  }
  std::error_code ec;
  fs::create_directories(options->dir, ec);
  std::string templ = (options->dir / "wendlow-sync-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    std::fprintf(stderr, "error: cannot create a folder under %s\n", options->dir.c_str());
    return 2;
  }
  const fs::path root = templ;
  fs::create_directories(root / "home" / ".claude" / "projects");
  fs::create_directories(root / "home" / ".codex" / "sessions");
  fs::create_directories(root / "state");
  const fs::path scaled_root = root / "scaled";
  fs::create_directories(scaled_root / "home" / ".claude" / "projects");
  fs::create_directories(scaled_root / "home" / ".codex" / "sessions");
  fs::create_directories(scaled_root / "state");

  // Fork the cycle processes first, while this one is still small and has no threads: one for
  // the corpus, one for the scaled corpus of the peak-memory comparison.
  auto fork_child = [](const fs::path& child_root, ChildPipes& pipes) -> pid_t {
    int go[2], result[2];
    if (::pipe(go) != 0 || ::pipe(result) != 0) {
      std::perror("pipe");
      return -1;
    }
    pipes = ChildPipes{go[0], go[1], result[0], result[1]};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return -1;
    }
    if (child == 0) {
      // Allocated as the programs that run cycles allocate.
      wendlow::platform::return_free_memory_promptly();
      run_cycle_child(pipes, child_root);
    }
    close_fd(pipes.go_read);
    close_fd(pipes.result_write);
    return child;
  };
  ChildPipes pipes, scaled_pipes;
  const pid_t child = fork_child(root, pipes);
  if (child < 0) return 2;
  const pid_t scaled_child = fork_child(scaled_root, scaled_pipes);
  if (scaled_child < 0) return 2;

  int rc = 2;
  try {
    rc = run(*options, root, pipes, child, scaled_root, scaled_pipes, scaled_child);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
  }
  for (auto [p, c] : {std::pair{&pipes, child}, std::pair{&scaled_pipes, scaled_child}}) {
    if (p->go_write >= 0 || p->result_read >= 0) {
      // The cycles never ran or never finished: a waiting child sees end of file and exits.
      close_fd(p->go_write);
      close_fd(p->result_read);
      ::waitpid(c, nullptr, 0);
    }
  }
  if (options->keep) {
    std::printf("kept %s\n", root.c_str());
  } else {
    fs::remove_all(root, ec);
  }
  return rc;
}
