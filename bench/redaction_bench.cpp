// Throughput of redaction (every rule, through redact_text) and of the review-link scan on
// adversarial and ordinary texts of 64 KiB and 1 MiB. Both must be linear in the text: the
// throughput at 1 MiB should stay within a factor of 2 of that at 64 KiB.
//
// The inputs below the first five aim at the rules for credential shapes, secret values and
// command-line passwords: many short matches, long runs that almost match, and values or
// command lines that never end.
//
// The allocator is told to keep freed memory: on virtual machines the first touch of fresh pages
// can cost more than the regular expressions themselves, and that cost (one or two buffers of the
// text's size per call) says nothing about the rules. Pass --system-malloc to measure with the
// allocator's defaults.
//
// A second table parses whole Claude units of those two sizes: without credentials, with one
// credential per call that its result echoes, and with every call teaching a new value that all
// later calls echo, so that what the unit learns grows with its text. The cost per unit must stay
// linear in its text there too.
//
// Usage: redaction_bench [--system-malloc] [--units-only] [min seconds per measurement]
// (the minimum is 0.5 seconds unless given).

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/parser/json.hpp"
#include "wendlow/parser/parse.hpp"
#include "wendlow/parser/pr_links.hpp"
#include "wendlow/parser/redaction.hpp"

namespace {

using wendlow::parser::pr_link_from_captures;
using wendlow::parser::redact_text;
using wendlow::parser::ReviewLinkSequence;

// Keeps the measured work from being optimised away.
volatile std::size_t g_sink = 0;

constexpr std::size_t kSmall = 64 * 1024;
constexpr std::size_t kLarge = 1024 * 1024;

// Repeats `unit` up to exactly `size` bytes, then appends `tail`.
std::string repeat(std::string_view unit, std::size_t size, std::string_view tail = "") {
  std::string out;
  out.reserve(size + tail.size());
  while (out.size() + unit.size() <= size) out += unit;
  out.append(unit.substr(0, size - out.size()));
  out += tail;
  return out;
}

std::uint64_t next_random(std::uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state >> 33;
}

std::string digits_and_spaces(std::size_t size) {
  std::uint64_t state = 42;
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    const std::size_t run = 1 + next_random(state) % 5;
    for (std::size_t i = 0; i < run && out.size() < size; ++i) {
      out += static_cast<char>('0' + next_random(state) % 10);
    }
    if (out.size() < size) out += ' ';
  }
  return out;
}

// Tool output of the kind transcripts hold: logs, paths, a few e-mails, addresses and links.
std::string ordinary_text(std::size_t size) {
  static const char* const kLines[] = {
      "Compiling src/main.rs (release profile) in 2.31s\n",
      "error[E0308]: mismatched types at src/lib.rs:120:17 expected `u32`, found `i64`\n",
      "$ git log --oneline -n 3\n4f2a9c1 Fix the cursor reset on reconnect\n",
      "Opened https://github.com/acme/widgets/pull/1234 for review.\n",
      "Contact the maintainer at dev.team@example.org if the build breaks again.\n",
      "Listening on 127.0.0.1:8080 (worker 3 of 8), request id 7d1e-44aa-9c0f\n",
      "cp /home/runner/work/app/dist/bundle.js /tmp/out/bundle.js\n",
      "Test result: ok. 212 passed; 0 failed; 3 ignored; finished in 14.02s\n",
      "{\"name\": \"widgets\", \"version\": \"1.4.2\", \"private\": true, \"license\": \"MIT\"}\n",
      "Le d\xC3\xA9p\xC3\xB4t est \xC3\xA0 jour; "
      "\xE6\x9E\x84\xE5\xBB\xBA\xE6\x88\x90\xE5\x8A\x9F.\n",
  };
  std::uint64_t state = 7;
  std::string out;
  out.reserve(size + 128);
  while (out.size() < size) out += kLines[next_random(state) % std::size(kLines)];
  // Cut at a line start so the text stays valid UTF-8.
  while (out.size() > size) out.resize(out.rfind('\n', out.size() - 2) + 1);
  return out;
}

double measure(const std::function<void()>& run, std::size_t bytes, double min_seconds) {
  using Clock = std::chrono::steady_clock;
  run();  // warm-up: compiles the patterns on the first call
  std::size_t iterations = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    run();
    ++iterations;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < min_seconds);
  return static_cast<double>(bytes) * static_cast<double>(iterations) / elapsed / 1e6;
}

struct Input {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

// A made-up value of `n` letters and digits.
std::string made_up_value(std::uint64_t& state, std::size_t n) {
  static constexpr std::string_view kAlnum =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kAlnum[next_random(state) % kAlnum.size()];
  return out;
}

// A Claude unit of about `size` bytes of records: Bash calls, each answered by a failing result.
// `call` gives the command and the error text of call i.
struct UnitInput {
  const char* name;
  std::function<std::pair<std::string, std::string>(std::size_t, std::uint64_t&)> call;
};

struct BuiltUnit {
  wendlow::parser::SyncUnit unit;
  std::size_t bytes = 0;
};

BuiltUnit claude_unit(const UnitInput& input, std::size_t size) {
  BuiltUnit built;
  built.unit.vendor_session_id = "sess";
  built.unit.cwd = "/repo";
  std::uint64_t state = 11;
  for (std::size_t i = 0; built.bytes < size; ++i) {
    const auto [command, error] = input.call(i, state);
    const std::string id = "t" + std::to_string(i);
    const std::string lines[] = {
        R"({"type":"assistant","timestamp":"2024-05-01T10:00:00Z","message":{"id":"m)" +
            std::to_string(i) + R"(","content":[{"type":"tool_use","id":")" + id +
            R"(","name":"Bash","input":{"command":")" + command + R"("}}]}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":")" + id +
            R"(","is_error":true,"content":")" + error + R"("}]}})",
    };
    for (const std::string& line : lines) {
      auto record = wendlow::parser::decode_record(line);
      if (!record) std::abort();  // the bench builds only valid records
      built.unit.records.push_back(std::move(*record));
      built.bytes += line.size();
    }
  }
  return built;
}

}  // namespace

int main(int argc, char** argv) {
  double min_seconds = 0.5;
  bool system_malloc = false;
  bool units_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--system-malloc") {
      system_malloc = true;
    } else if (std::string_view(argv[i]) == "--units-only") {
      units_only = true;
    } else {
      min_seconds = std::atof(argv[i]);
    }
  }
  if (!system_malloc) {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
  }
  std::printf("allocator: %s\n", system_malloc ? "defaults" : "keeps freed memory");
  const std::vector<Input> inputs = {
      {"a.a.a...", [](std::size_t n) { return repeat("a.", n); }},
      {"a.a.a.../", [](std::size_t n) { return repeat("a.", n - 1, "/"); }},
      {"unclosed \"password\" value",
       [](std::size_t n) { return "{\"password\": \"" + repeat("x", n); }},
      {"digits and spaces", digits_and_spaces},
      {"ordinary text", ordinary_text},
      {"secret settings", [](std::size_t n) { return repeat("A_TOKEN=x1 db.password: y2 ", n); }},
      {"unclosed escaped json value",
       [](std::size_t n) { return "{\\\"db_password\\\": \\\"" + repeat("x", n); }},
      {"curl words without -u", [](std::size_t n) { return "curl " + repeat("-H a:b ", n); }},
      {"one cookie line", [](std::size_t n) { return "Cookie: " + repeat("a=b; ", n); }},
      {"url colons without @", [](std::size_t n) { return repeat("://a:b/", n); }},
      {"token prefixes",
       [](std::size_t n) { return repeat("glpat- sk_live_ hf_ AIza SK hvs. ", n); }},
      {"netrc words", [](std::size_t n) { return repeat("machine a login b ", n); }},
  };

  std::printf("%-28s %8s %14s %14s\n", "input", "size", "redact MB/s", "links MB/s");
  bool flat = true;
  for (const Input& input : units_only ? std::vector<Input>{} : inputs) {
    double redact_rate[2] = {0, 0};
    double link_rate[2] = {0, 0};
    const std::size_t sizes[2] = {kSmall, kLarge};
    for (int i = 0; i < 2; ++i) {
      const std::string text = input.make(sizes[i]);
      redact_rate[i] = measure([&] { g_sink = g_sink + redact_text(text).text.size(); },
                               text.size(), min_seconds);
      link_rate[i] = measure(
          [&] {
            ReviewLinkSequence links = pr_link_from_captures(text);
            while (auto link = links.next()) g_sink = g_sink + link->url.size();
          },
          text.size(), min_seconds);
      std::printf("%-28s %6zuKiB %14.1f %14.1f\n", input.name, text.size() / 1024, redact_rate[i],
                  link_rate[i]);
    }
    const double redact_ratio = redact_rate[0] / redact_rate[1];
    const double link_ratio = link_rate[0] / link_rate[1];
    std::printf("%-28s %8s %13.2fx %13.2fx\n", "  64 KiB / 1 MiB", "", redact_ratio, link_ratio);
    if (redact_ratio > 2.0 || link_ratio > 2.0) flat = false;
  }

  std::vector<std::string> taught;  // the values taught so far by the last input below
  const std::vector<UnitInput> units = {
      {"no credentials",
       [](std::size_t i, std::uint64_t&) {
         return std::pair{"cargo test --package app-" + std::to_string(i),
                          std::string("error: test failed, to rerun pass --lib")};
       }},
      {"one echoed per call",
       [](std::size_t, std::uint64_t& state) {
         const std::string value = made_up_value(state, 16);
         return std::pair{"PGPASSWORD=" + value + " psql -h db.test shop",
                          "error: rejected credential " + value};
       }},
      {"every earlier one echoed",
       [&taught](std::size_t i, std::uint64_t& state) {
         if (i == 0) taught.clear();
         taught.push_back(made_up_value(state, 16));
         // The error echoes a few earlier values, spread over all of them.
         std::string error = "error: rejected";
         for (std::size_t k = 1; k <= 4 && k <= taught.size(); ++k) {
           error += " " + taught[(i * 7919 + k * 104729) % taught.size()];
         }
         return std::pair{"DB_PASSWORD=" + taught.back() + " ./migrate", error};
       }},
  };
  std::printf("\n%-28s %8s %14s %14s\n", "unit", "size", "parse MB/s", "facts");
  for (const UnitInput& input : units) {
    double rate[2] = {0, 0};
    const std::size_t sizes[2] = {kSmall, kLarge};
    for (int i = 0; i < 2; ++i) {
      const BuiltUnit built = claude_unit(input, sizes[i]);
      std::size_t facts = 0;
      rate[i] = measure(
          [&] {
            const auto parsed = wendlow::parser::parse_records(wendlow::parser::SourceKind::Claude,
                                                               built.unit.records, built.unit);
            facts = parsed.tool_events.size();
            g_sink = g_sink + facts;
          },
          built.bytes, min_seconds);
      std::printf("%-28s %6zuKiB %14.1f %14zu\n", input.name, built.bytes / 1024, rate[i], facts);
    }
    const double ratio = rate[0] / rate[1];
    std::printf("%-28s %8s %13.2fx\n", "  64 KiB / 1 MiB", "", ratio);
    if (ratio > 2.0) flat = false;
  }
  std::printf("throughput %s from 64 KiB to 1 MiB\n", flat ? "flat (within 2x)" : "NOT flat");
  return flat ? 0 : 1;
}
