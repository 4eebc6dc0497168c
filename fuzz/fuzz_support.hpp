#pragma once
// What every fuzz target checks beyond "no crash, no sanitizer report": a broken promise of the
// code under test ends the run through abort(), which libFuzzer reports with the input.

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/parse.hpp"
#include "wendlow/parser/sync_unit.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::fuzz {

[[noreturn]] inline void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

inline void expect(bool holds, const char* promise) {
  if (!holds) broken(promise);
}

// The facts of a unit serialise to valid UTF-8 JSON of the measured length.
inline void check_facts(const parser::ParsedFacts& facts) {
  platform::StringSink sink;
  parser::serialize_facts(facts, sink);
  expect(platform::is_valid_utf8(sink.out), "facts are valid UTF-8");
  expect(static_cast<std::int64_t>(sink.out.size()) == parser::facts_json_len(facts),
         "facts_json_len is the serialised length");
  boost::system::error_code ec;
  boost::json::parse(sink.out, ec);
  expect(!ec, "facts are JSON");
}

// A unit as the sync pipeline would hand it over, holding `records`.
inline parser::SyncUnit unit_of(std::vector<parser::Record> records) {
  parser::SyncUnit unit;
  unit.vendor_session_id = "fuzz-session";
  unit.vendor_started_at = 1717236000000;
  unit.cwd = "/home/dev/src/widgets";
  unit.normalized_git_remote = "github.com/acme/widgets";
  unit.agent_depth = 1;
  unit.records = std::move(records);
  return unit;
}

inline void parse_and_check(parser::SourceKind kind, const parser::SyncUnit& unit) {
  check_facts(parser::parse_records(kind, unit.records, unit));
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace wendlow::fuzz
