// Redaction of free text: two replace rules that always run (bearer tokens, home-folder user
// names), ten drop matchers that discard the whole text when a credential shows up, then the
// replace rules for personal data (card numbers, e-mail addresses, social security numbers, IPv4
// addresses, phone numbers, sensitive JSON string values).
//
// Beyond those, three more rules cover the credential shapes in common use, each added after the
// rules above so that they keep every result for what they already match:
// - one more drop matcher, an alternation of token shapes with fixed prefixes, webhook URLs,
//   private-key files and credential assignments (and the secrets this process holds, found as
//   plain text). A match counts only where it does not overlap a match already counted, so a
//   credential that an earlier matcher caught is not counted twice;
// - two replace rules that keep a key and replace its value: settings, headers, query
//   parameters and connection strings whose key names a secret; then passwords given to
//   well-known command-line programs. They are separate passes because a command-line match
//   spans the words between the program and its option, which the first pass must scrub first.
//
// Given the secrets of a unit, redaction also learns what the rules that know a credential by its
// context remove (a key's value, a header's credential, a password option, a connection-string
// key, the password of a URL), and removes every value learnt so far wherever it stands, after
// all other rules, so that the bare echo of a value in the same text goes too.
//
// RE2 keeps every search linear in the text, but its \b only knows ASCII word characters. A rule
// that needs a word boundary therefore spells it out with the Unicode word class (letters,
// marks, decimal digits, connector punctuation, join controls), in one of two exact forms:
// - before the match: a group that consumes the character in front of it (or the empty text at
//   the very start); the match proper begins where that group ends, and the next search starts
//   one character before the end of the previous match, so that this group may look at it;
// - after the match: a group that consumes the character behind it (or the empty text at the
//   very end); the match proper ends where that group starts.
// A boundary next to a text that is sometimes a word character and sometimes not (a hyphen or a
// separator at the end of a match) is split into one alternative per case, in the order in which
// the engine would have tried them, so the matches found are exactly those of a Unicode \b.

#include "wendlow/parser/redaction.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wendlow/parser/unicode.hpp"
#include "wendlow/platform/side_by_side.hpp"

namespace wendlow::parser {

namespace {

constexpr std::string_view kMarker = kRedactionMarker;

// Placeholders in the pattern texts below: {d} a Unicode decimal digit (\p{Nd}), and the insides
// of two character classes, {s} Unicode white space and {w} Unicode word characters.
constexpr std::string_view kDigit = R"(\p{Nd})";
constexpr std::string_view kSpaceClassBody = R"(\t-\r \x{85}\p{Z})";
constexpr std::string_view kWordClassBody =
    R"(\p{L}\p{M}\p{Nd}\p{Pc}\p{Nl}\x{200C}\x{200D})"
    // Other_Alphabetic symbols: circled and squared Latin letters.
    R"(\x{24B6}-\x{24E9}\x{1F130}-\x{1F149}\x{1F150}-\x{1F169}\x{1F170}-\x{1F189})";

std::string expand(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() * 4);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      const char name = pattern[i + 1];
      if (name == 'd' || name == 's' || name == 'w') {
        out += name == 'd' ? kDigit : name == 's' ? kSpaceClassBody : kWordClassBody;
        i += 2;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

constexpr std::size_t kMaxGroups = 40;  // engine groups a rule may use, group 0 included

// One compiled rule and how to find the match proper inside an engine match.
struct Rule {
  std::unique_ptr<RE2> re;
  int groups = 0;           // capturing groups of the pattern
  std::vector<int> before;  // groups that consume the character in front of the match
  std::vector<int> after;   // groups that consume the character behind the match
  // Groups the engine fills per match, group 0 included. Filling groups costs far more than
  // finding the match; rules that only need the match's bounds ask for group 0 alone.
  int extract = 1;
  // The next search starts at the last character of a match, for a match that may begin with
  // the character in front of the next one.
  bool rescan_last_char = false;
  // What every match holds: each byte of `needs_all`, one of `needs_any` (when not empty) and,
  // with `needs_digit`, a decimal digit (an ASCII one, or a byte beyond ASCII, which may start
  // one). A text without them is not searched at all: most texts are short commands, where the
  // engine's set-up for each search costs far more than looking for a byte.
  std::string_view needs_all;
  std::string_view needs_any;
  bool needs_digit = false;
};

bool may_match(const Rule& rule, std::string_view text) {
  for (const char c : rule.needs_all) {
    if (text.find(c) == std::string_view::npos) return false;
  }
  if (!rule.needs_any.empty() && text.find_first_of(rule.needs_any) == std::string_view::npos) {
    return false;
  }
  if (rule.needs_digit) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return (byte >= '0' && byte <= '9') || byte >= 0x80;
    });
  }
  return true;
}

// A fixed pattern that does not compile is a programming error.
[[noreturn]] void pattern_failed(std::string_view rule_name, const std::string& reason) {
  std::fprintf(stderr, "redaction: pattern \"%.*s\" is unusable: %s\n",
               static_cast<int>(rule_name.size()), rule_name.data(), reason.c_str());
  std::abort();
}

Rule make_rule(std::string_view rule_name, std::string_view pattern,
               std::initializer_list<int> before = {}, std::initializer_list<int> after = {}) {
  RE2::Options options;
  options.set_log_errors(false);
  // The word class makes large automata; give the DFA room so that long texts stay on it.
  options.set_max_mem(64 << 20);
  Rule rule;
  rule.re = std::make_unique<RE2>(expand(pattern), options);
  if (!rule.re->ok()) pattern_failed(rule_name, rule.re->error());
  rule.groups = rule.re->NumberOfCapturingGroups();
  if (rule.groups + 1 > static_cast<int>(kMaxGroups)) pattern_failed(rule_name, "too many groups");
  rule.before = before;
  rule.after = after;
  rule.extract = rule.groups + 1;
  rule.rescan_last_char = !rule.before.empty();
  return rule;
}

// One match: the match proper [begin, end) and the engine's groups (group 0 is the whole engine
// match, which may include the consumed neighbours).
struct Found {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::array<re2::StringPiece, kMaxGroups> groups;
};

// Start of the character that ends at `end` (end > 0).
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  std::size_t p = end - 1;
  while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
  return p;
}

// Walks the matches proper of `rule` over `text` from left to right, never overlapping.
class Matches {
 public:
  Matches(const Rule& rule, std::string_view text)
      : rule_(rule), text_(text), done_(!may_match(rule, text)) {}

  bool next(Found& found) {
    if (done_) return false;
    const re2::StringPiece text(text_.data(), text_.size());
    const int n = rule_.extract;
    if (pos_ > text_.size() ||
        !rule_.re->Match(text, pos_, text_.size(), RE2::UNANCHORED, found.groups.data(), n)) {
      done_ = true;
      return false;
    }
    const auto offset = [&](const re2::StringPiece& g) {
      return static_cast<std::size_t>(g.data() - text_.data());
    };
    found.begin = offset(found.groups[0]);
    found.end = found.begin + found.groups[0].size();
    for (int g : rule_.before) {
      if (g < n && found.groups[g].data() != nullptr) {
        found.begin = offset(found.groups[g]) + found.groups[g].size();
        break;
      }
    }
    for (int g : rule_.after) {
      if (g < n && found.groups[g].data() != nullptr) {
        found.end = offset(found.groups[g]);
        break;
      }
    }
    if (found.end <= found.begin) {
      // No rule matches an empty text; step on regardless so that the walk always ends.
      pos_ = found.end + 1;
    } else if (rule_.rescan_last_char) {
      // Let the next match look at the last character of this one.
      const std::size_t last = previous_char_start(text_, found.end);
      pos_ = last > found.begin ? last : found.end;
    } else {
      pos_ = found.end;
    }
    return true;
  }

 private:
  const Rule& rule_;
  std::string_view text_;
  std::size_t pos_ = 0;
  bool done_;
};

// Spans of the text that drop matches have taken, to tell whether a later match is new.
class TakenSpans {
 public:
  void add(std::size_t begin, std::size_t end) {
    spans_.emplace_back(begin, end);
    merged_ = false;
  }

  bool overlaps(std::size_t begin, std::size_t end) {
    merge();
    // The merged spans are disjoint and sorted, so their ends are sorted too.
    auto it = std::upper_bound(spans_.begin(), spans_.end(), begin,
                               [](std::size_t b, const auto& span) { return b < span.second; });
    return it != spans_.end() && it->first < end;
  }

 private:
  void merge() {
    if (merged_) return;
    std::sort(spans_.begin(), spans_.end());
    std::size_t out = 0;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      if (out > 0 && spans_[i].first < spans_[out - 1].second) {
        spans_[out - 1].second = std::max(spans_[out - 1].second, spans_[i].second);
      } else {
        spans_[out++] = spans_[i];
      }
    }
    spans_.resize(out);
    merged_ = true;
  }

  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  bool merged_ = true;
};

// Counts every match (overlapping earlier ones or not) and records where it lies.
std::uint32_t count_matches(const Rule& rule, std::string_view text, TakenSpans& taken,
                            Found& found) {
  Matches matches(rule, text);
  std::uint32_t count = 0;
  while (matches.next(found)) {
    taken.add(found.begin, found.end);
    ++count;
  }
  return count;
}

// Counts the matches that overlap nothing counted before; they are recorded once all are seen
// (the matches of one rule never overlap each other).
std::uint32_t count_new_matches(const Rule& rule, std::string_view text, TakenSpans& taken,
                                Found& found) {
  Matches matches(rule, text);
  std::vector<std::pair<std::size_t, std::size_t>> fresh;
  while (matches.next(found)) {
    if (!taken.overlaps(found.begin, found.end)) fresh.emplace_back(found.begin, found.end);
  }
  for (const auto& [begin, end] : fresh) taken.add(begin, end);
  return static_cast<std::uint32_t>(fresh.size());
}

// The secrets this process holds, found as plain text.
std::atomic<bool> g_have_known_secrets{false};
std::atomic<std::shared_ptr<const std::vector<std::string>>> g_known_secrets;
std::mutex g_known_secrets_writer;

std::uint32_t count_new_secrets(std::string_view text, TakenSpans& taken) {
  if (!g_have_known_secrets.load(std::memory_order_acquire)) return 0;
  const std::shared_ptr<const std::vector<std::string>> secrets = g_known_secrets.load();
  if (!secrets) return 0;
  std::uint32_t count = 0;
  std::vector<std::pair<std::size_t, std::size_t>> fresh;
  for (const std::string& secret : *secrets) {
    fresh.clear();
    for (std::size_t p = text.find(secret); p != std::string_view::npos;
         p = text.find(secret, p + secret.size())) {
      if (!taken.overlaps(p, p + secret.size())) fresh.emplace_back(p, p + secret.size());
    }
    for (const auto& [begin, end] : fresh) taken.add(begin, end);
    count += static_cast<std::uint32_t>(fresh.size());
  }
  return count;
}

// Replaces every match proper by what `write` appends; returns the number of matches. The new
// text is built in `scratch`, which then trades places with `text`, so the passes of one call
// reuse two buffers instead of allocating one per rule.
template <typename Write>
std::uint32_t replace_all(const Rule& rule, std::string& text, std::string& scratch, Found& found,
                          Write write) {
  Matches matches(rule, text);
  if (!matches.next(found)) return 0;
  std::string& out = scratch;
  out.clear();
  out.reserve(text.size() + kMarker.size());
  std::size_t copied = 0;
  std::uint32_t count = 0;
  do {
    out.append(text, copied, found.begin - copied);
    write(out, std::string_view(text).substr(found.begin, found.end - found.begin), found);
    copied = found.end;
    ++count;
  } while (matches.next(found));
  out.append(text, copied, std::string::npos);
  text.swap(out);
  return count;
}

std::string_view group(const Found& found, int index) {
  return std::string_view(found.groups[index].data(), found.groups[index].size());
}

std::uint32_t count_markers(std::string_view text) {
  std::uint32_t count = 0;
  for (std::size_t p = text.find(kMarker); p != std::string_view::npos;
       p = text.find(kMarker, p + kMarker.size())) {
    ++count;
  }
  return count;
}

// Digits from 13 to 19 that pass the Luhn check; only the ASCII digits of the match count.
bool is_card_number(std::string_view match) {
  char digits[32];
  std::size_t n = 0;
  for (char c : match) {
    if (c >= '0' && c <= '9') {
      if (n == 19) return false;
      digits[n++] = c;
    }
  }
  if (n < 13) return false;
  unsigned sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned d = static_cast<unsigned>(digits[n - 1 - i] - '0');
    if (i % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 == 0;
}

// A replace rule made of alternatives that each have exactly three groups: the text kept in front
// of the value (a key, a separator, an opening quote), the value, which becomes the marker, and
// the text kept behind it (a closing quote, often empty). The joined pattern finds the matches;
// the alternative that made a match is found again on the match alone, which is where the
// groups are filled, so their cost stays with the short match instead of the whole pattern.
struct KeyedRule {
  Rule rule;
  std::vector<Rule> alternatives;
};

KeyedRule make_keyed_rule(std::string_view rule_name, std::initializer_list<std::string> alts) {
  std::string pattern;
  KeyedRule keyed;
  for (const std::string& alt : alts) {
    if (!pattern.empty()) pattern += '|';
    pattern += alt;
    keyed.alternatives.push_back(make_rule(rule_name, alt));
    if (keyed.alternatives.back().groups != 3) {
      pattern_failed(rule_name, "every alternative needs exactly three groups");
    }
  }
  keyed.rule = make_rule(rule_name, pattern);
  keyed.rule.extract = 1;
  return keyed;
}

// Writes the kept texts and the marker for the match `found` of `keyed` in `text`. The first
// alternative that matches exactly the same bytes is the one that made the match: one before it
// would have matched at the same start and won.
// Returns the value it replaced (empty when no alternative matched, which cannot happen).
std::string_view write_keyed(std::string& out, const KeyedRule& keyed, std::string_view text,
                             const Found& found) {
  const re2::StringPiece whole(text.data(), text.size());
  std::array<re2::StringPiece, 4> g;
  for (const Rule& alt : keyed.alternatives) {
    if (!alt.re->Match(whole, found.begin, found.end, RE2::ANCHOR_BOTH, g.data(), 4)) continue;
    out.append(g[1].data(), g[1].size());
    out += kMarker;
    out.append(g[3].data(), g[3].size());
    return std::string_view(g[2].data(), g[2].size());
  }
  out += kMarker;  // cannot happen; if it did, the value would still not leave
  return {};
}

// Learns a value that a rule removed. Prose around a value can stick to it (a closing bracket or
// a full stop behind an unquoted value), and an echo then shows it without: the value bare of
// such trailing marks is learnt as well. So is the password of a "user:password" pair, which is
// what a tool echoes when it rejects it.
void learn_value(UnitSecrets& secrets, std::string_view value) {
  // A value that an earlier rule replaced already is no credential any more.
  if (value.find(kMarker) != std::string_view::npos) return;
  secrets.learn(value);
  const std::size_t end = value.find_last_not_of(")]}>.,;:!?'\"");
  if (end != std::string_view::npos && end + 1 < value.size()) {
    secrets.learn(value.substr(0, end + 1));
  }
}

void learn_pair_value(UnitSecrets& secrets, std::string_view value) {
  learn_value(secrets, value);
  if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
    learn_value(secrets, value.substr(colon + 1));
  }
}

// Learns the values of every match of `keyed` in `text` (their groups 2).
void learn_keyed_values(const KeyedRule& keyed, std::string_view text, UnitSecrets& secrets) {
  Matches matches(keyed.rule, text);
  Found found;
  std::string ignored;
  while (matches.next(found)) {
    ignored.clear();
    learn_value(secrets, write_keyed(ignored, keyed, text, found));
  }
}

// The token of a bearer match: the run of token characters at its end.
std::string_view bearer_token(std::string_view match) {
  std::size_t begin = match.size();
  while (begin > 0) {
    const char c = match[begin - 1];
    const bool token_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '~' ||
                            c == '+' || c == '/' || c == '-' || c == '=';
    if (!token_char) break;
    --begin;
  }
  return match.substr(begin);
}

// A drop rule whose matches only count: the engine finds their bounds, group 1 (the character in
// front) included, and fills no groups.
Rule bounds_only(Rule rule) {
  rule.extract = 1;
  rule.rescan_last_char = true;
  return rule;
}

// `rule`, with the bytes that each of its matches holds (see Rule).
Rule needing(Rule rule, std::string_view all, std::string_view any = {}, bool digit = false) {
  rule.needs_all = all;
  rule.needs_any = any;
  rule.needs_digit = digit;
  return rule;
}
constexpr bool kNeedsDigit = true;

// Names of settings whose value is a secret: snake, kebab or dotted names in any case that end in
// a secret word (DB_PASSWORD, client_secret, api-key, spring.datasource.password), upper-case
// names glued to one (PGPASSWORD), and camel-case names (clientSecret, SessionToken). The name
// must be followed directly by its separator, so token_count or --password-file are no keys.
const std::string kSecretKey =
    "(?:(?i:(?:[A-Za-z0-9_.-]*[_.-])?"
    "(?:password|passwd|passphrase|secret|token|api[_-]?key|secret[_-]?key|private[_-]?key))"
    "|[A-Z0-9_]*(?:PASSWORD|PASSWD|PASSPHRASE|SECRET|TOKEN|APIKEY)"
    "|[A-Za-z0-9_.-]*[a-z0-9]"
    "(?:Password|Passwd|Passphrase|Secret|Token|ApiKey|SecretKey|PrivateKey))";
// In front of an unquoted key: not a character that could continue the name. A quote may stand
// there (a whole assignment in a quoted shell word); a quote behind the key makes it a quoted key,
// which only takes a quoted value, so '"token": 12' is left alone.
const std::string kBeforeKey = R"((?:^|[^A-Za-z0-9_.\-\\]))";
// A quoted key: JSON, a Python dict, or JSON inside a double-quoted shell word (at any depth of
// quoting, so the quotes may stand behind any number of backslashes).
const std::string kQuotedKey =
    "(?:\"" + kSecretKey + "\"|'" + kSecretKey + "'|\\\\+\"" + kSecretKey + "\\\\+\")";
const std::string kAssign = "[ \\t]*[=:][ \\t]*";
const std::string kColon = "[ \\t]*:[ \\t]*";
// An unquoted value: up to white space, a quote or a shell separator. It does not start with what
// marks a variable reference, a comparison, an operator or an opening bracket ($HOME, ==, =>, ::).
const std::string kBareValue = "[^\\s\"'`;&|=<>:$\\\\{(\\[][^\\s\"'`;&|\\\\]*";

struct Rules {
  Rules();

  Rule bearer;
  Rule home_path;
  Rule card;
  Rule email;
  Rule ssn;
  Rule ipv4;
  Rule phone;
  Rule json_value;
  std::array<Rule, 10> drop;
  Rule credential_shapes;
  KeyedRule dropped_values;
  KeyedRule secret_values;
  KeyedRule command_line_passwords;
};

// Compiling the rules takes tens of milliseconds, which every worker of a cycle would wait out at
// its first redacted text: they are compiled side by side.
constexpr std::size_t kCompileThreads = 8;

Rules::Rules() {
  std::vector<std::function<void()>> jobs = {
      [this] {
        bearer =
            make_rule("bearer pattern", R"((^|[^{w}])(?i:Bearer[{s}]+[A-Za-z0-9._~+/-]+=*))", {1});
      },
      [this] {
        home_path = needing(make_rule("home path pattern", R"((/(?:Users|home)/)([^/{s}]+))"), "/");
      },
      [this] {
        card = needing(
            make_rule("card pattern",
                      // A match that ends in a digit needs a non-word character (or the end) behind
                      // it; one that ends in a separator (no digits after the fourth group) needs a
                      // word character. Digits and separators never overlap, so the text decides
                      // every other optional separator, and the three first alternatives keep the
                      // order in which the engine tries the last one.
                      R"((^|[^{w}]))"
                      R"((?:{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]{d}{1,7}($|[^{w}]))"
                      R"(|{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]([{w}]))"
                      R"(|{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}{d}{0,7}($|[^{w}]))"
                      R"(|{d}{13,19}($|[^{w}])))",
                      {1}, {2, 3, 4, 5}),
            "", "", kNeedsDigit);
      },
      // The first character is a word character (boundary after a non-word one) or one of ".%+-"
      // (boundary after a word character).
      [this] {
        email = needing(make_rule("email",
                                  R"((?:(^|[^{w}])[A-Za-z0-9_]|([{w}])[.%+-]))"
                                  R"([A-Za-z0-9._%+-]*@[A-Za-z0-9.-]+\.[A-Za-z]{2,}($|[^{w}]))",
                                  {1, 2}, {3}),
                        "@.");
      },
      [this] {
        ssn = needing(make_rule("ssn", R"((^|[^{w}]){d}{3}-{d}{2}-{d}{4}($|[^{w}]))", {1}, {2}),
                      "-", "", kNeedsDigit);
      },
      [this] {
        ipv4 = needing(make_rule("ipv4",
                                 R"((^|[^{w}])(?:(?:25[0-5]|2[0-4]{d}|[01]?{d}{d}?)\.){3})"
                                 R"((?:25[0-5]|2[0-4]{d}|[01]?{d}{d}?)($|[^{w}]))",
                                 {1}, {2}),
                       ".", "", kNeedsDigit);
      },
      // Group 1, the character in front of the number, is part of the match and is written back.
      [this] {
        phone = needing(
            make_rule(
                "phone",
                R"((^|[^A-Za-z0-9])(?:\+1[{s}]?)?(?:\({d}{3}\)[{s}]*|{d}{3}[-.{s}]?){d}{3}[-.{s}]?{d}{4})"
                R"(($|[^{w}]))",
                {}, {2}),
            "", "", kNeedsDigit);
      },
      [this] {
        json_value = needing(
            make_rule(
                "sensitive json value",
                R"re((?i)("(?:api_key|apikey|access_token|refresh_token|client_secret|password|secret)re"
                R"re(|token|authorization|auth_token|private_key|x_api_key|x-api-key)"[{s}]*:[{s}]*"))re"
                R"re(((?:[^"\\]|\\.)*)("))re"),
            "\":");
      },
      // Credentials that must never leave in any form, in order.
      // AWS access key IDs: long-term (AKIA) and temporary (ASIA) keys.
      [this] {
        drop[0] = needing(
            make_rule("drop matcher", R"((^|[^{w}])(?:AKIA|ASIA)[A-Z0-9]{16}($|[^{w}]))", {1}, {2}),
            "AI");
      },
      // The secret key setting of AWS credential files.
      [this] {
        drop[1] =
            needing(make_rule("drop matcher",
                              R"((?i:aws_secret_access_key)[{s}]*[=:][{s}]*[A-Za-z0-9/+]{40})"),
                    "_", "=:");
      },
      // GitHub fine-grained personal access tokens.
      [this] {
        drop[2] =
            needing(make_rule("drop matcher", R"((^|[^{w}])github_pat_[A-Za-z0-9_]{20,}($|[^{w}]))",
                              {1}, {2}),
                    "_");
      },
      // GitHub personal, OAuth, user-to-server, server-to-server and refresh tokens.
      [this] {
        drop[3] = needing(
            make_rule("drop matcher",
                      R"((^|[^{w}])(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}($|[^{w}]))", {1}, {2}),
            "_");
      },
      // Secret API keys of the "sk-" form; the key may end in a hyphen when a word follows.
      [this] {
        drop[4] =
            needing(make_rule("drop matcher",
                              R"((^|[^{w}])sk-[A-Za-z0-9-]{19,}(?:[A-Za-z0-9]($|[^{w}])|-([{w}])))",
                              {1}, {2, 3}),
                    "-");
      },
      // Slack bot, user, workspace-app, refresh and session tokens.
      [this] {
        drop[5] = needing(
            make_rule("drop matcher",
                      R"((^|[^{w}])xox[abprs]-[A-Za-z0-9-]{9,}(?:[A-Za-z0-9]($|[^{w}])|-([{w}])))",
                      {1}, {2, 3}),
            "x-");
      },
      // A user name and password in front of a URL's host.
      [this] {
        drop[6] = needing(make_rule("drop matcher", R"(://[^:/?#@{s}]+:[^@/?#{s}]+@)"), ":/@");
      },
      // JSON Web Tokens: a Base64url header that starts with '{"' and a letter.
      [this] {
        drop[7] = needing(make_rule("drop matcher",
                                    R"((^|[^{w}])eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"
                                    R"((?:[A-Za-z0-9_]($|[^{w}])|-([{w}])))",
                                    {1}, {2, 3}),
                          "eyJ.");
      },
      // The begin line of a PEM private key of any type.
      [this] {
        drop[8] =
            needing(make_rule("drop matcher", R"(-----BEGIN (?:[A-Z]+ )*PRIVATE KEY-----)"), "-BK");
      },
      // The home folder variable.
      [this] { drop[9] = needing(make_rule("drop matcher", R"(\$HOME(?:/[^{s}]+)?)"), "$H"); },

      // Credentials of the shapes in common use that the ten above miss. Group 1 takes the
      // character in front of a token (a token starts at a word boundary); the rest need none.
      // Where a token has a fixed length, the character behind it must not be a word character.
      [this] {
        credential_shapes = bounds_only(make_rule(
            "credential shape matcher",
            R"((^|[^{w}])(?:)"
            // AWS access key IDs with the prefixes that the first matcher does not know.
            R"((?:A3T[A-Z0-9]|ABIA|ACCA)[A-Z0-9]{16}(?:$|[^{w}]))"
            // GitLab personal, deploy, runner, trigger, OAuth and other tokens.
            R"(|gl(?:pat|dt|rt|ptt|oas|cbt|ft|imt|agent|soat|ffct)-[A-Za-z0-9_-]{20,})"
            // Stripe secret and restricted keys.
            R"(|[sr]k_(?:live|test|prod)_[A-Za-z0-9]{16,})"
            // Google API keys, OAuth access tokens and OAuth client secrets.
            R"(|AIza[A-Za-z0-9_-]{35}|ya29\.[A-Za-z0-9_-]{20,}|GOCSPX-[A-Za-z0-9_-]{20,})"
            // npm, PyPI (upload and test-index tokens), Hugging Face (user and organisation).
            R"(|npm_[A-Za-z0-9]{36})"
            R"(|pypi-AgE(?:IcHlwaS5vcmc|NdGVzdC5weXBpLm9yZw)[A-Za-z0-9_-]{20,})"
            R"(|(?:hf|api_org)_[A-Za-z0-9]{30,})"
            // SendGrid; Slack app-level and configuration tokens.
            R"(|SG\.[A-Za-z0-9_-]{16,}\.[A-Za-z0-9_-]{16,})"
            R"(|xapp-[0-9]+-[A-Za-z0-9-]{10,}|xoxe(?:\.xox[bp])?-[0-9]+-[A-Za-z0-9-]{10,})"
            // Twilio API keys; DigitalOcean personal, OAuth and refresh tokens.
            R"(|SK[0-9a-fA-F]{32}(?:$|[^{w}])|do[opr]_v1_[a-f0-9]{64})"
            // HashiCorp Vault service, batch and recovery tokens; Terraform Cloud tokens.
            R"(|hv[sbr]\.[A-Za-z0-9_-]{24,}|[A-Za-z0-9]{14}\.atlasv1\.[A-Za-z0-9_=-]{60,})"
            // Docker personal and organisation access tokens; age secret keys.
            R"(|dckr_(?:pat|oat)_[A-Za-z0-9_-]{20,}|AGE-SECRET-KEY-1[0-9A-Z]{58})"
            // Shopify access tokens and shared secrets.
            R"(|shp(?:at|ca|pa|ss)_[a-fA-F0-9]{32})"
            // Secret API keys of the "sk-" form whose body holds underscores (project keys and the
            // like), which the fifth matcher stops at.
            R"(|sk-[A-Za-z0-9_-]{20,})"
            R"())"
            // Slack incoming webhooks and workflow triggers; Discord webhooks.
            R"(|hooks\.slack\.com/(?:services|workflows|triggers)/[A-Za-z0-9_/+-]{20,})"
            R"(|discord(?:app)?\.com/api/webhooks/[0-9]+/[A-Za-z0-9_-]{20,})"
            // The AWS secret access key in any spelling, quoted or not; AWS session tokens.
            R"re(|(?i:(?:aws_?)?secret_?access_?key)(?:\\*["'])?[ \t]*[=:][ \t]*(?:\\*["'])?)re"
            R"re([A-Za-z0-9/+]{40})re"
            R"re(|(?i:aws_?session_?token)(?:\\*["'])?[ \t]*[=:][ \t]*(?:\\*["'])?[A-Za-z0-9/+=]{16,})re"
            // A URL password that holds "/", "?" or "#", which the seventh matcher stops at. What
            // stands before the first of them must not be all digits, so that a port followed by a
            // path with "@" in it (npm scopes, for one) is no password.
            R"(|://[^:/?#@{s}]+:(?:[^@/?#{s}]*[^@/?#{s}0-9][^@/?#{s}]*)?[/?#][^@{s}]*@)"
            // PGP private key blocks and PuTTY key files.
            R"(|-----BEGIN PGP PRIVATE KEY BLOCK-----|PuTTY-User-Key-File-[0-9]+:)"
            // The account or shared access key of a storage or service-bus connection string.
            R"(|(?i:AccountKey|SharedAccessKey)[ \t]*=[ \t]*[A-Za-z0-9+/]{20,})"));
      },

      // The values behind the drop matchers that know a credential by its key or its place in a URL
      // rather than by its shape, so that a unit learns them even though their text is dropped.
      // Each alternative finds what one of those matchers finds (or more of the value, where the
      // matcher stops at a fixed length).
      [this] {
        dropped_values = make_keyed_rule(
            "dropped value",
            {
                R"(((?i:aws_secret_access_key)[{s}]*[=:][{s}]*)([A-Za-z0-9/+]{40,})())",
                R"re(((?i:(?:aws_?)?secret_?access_?key)(?:\\*["'])?[ \t]*[=:][ \t]*(?:\\*["'])?))re"
                R"re(([A-Za-z0-9/+]{40,})())re",
                R"re(((?i:aws_?session_?token)(?:\\*["'])?[ \t]*[=:][ \t]*(?:\\*["'])?))re"
                R"re(([A-Za-z0-9/+=]{16,})())re",
                R"((://[^:/?#@{s}]+:)([^@/?#{s}]+)(@))",
                R"((://[^:/?#@{s}]+:)((?:[^@/?#{s}]*[^@/?#{s}0-9][^@/?#{s}]*)?[/?#][^@{s}]*)(@))",
                R"(((?i:AccountKey|SharedAccessKey)[ \t]*=[ \t]*)([A-Za-z0-9+/]{20,}=*)())",
            });
      },

      // Values of settings, headers, query parameters and connection strings whose key names a
      // secret. The key and its quotes stay; the value becomes the marker.
      [this] {
        secret_values = make_keyed_rule(
            "secret value",
            {
                // Query parameters that carry a credential.
                R"(([?&](?i:access_token|refresh_token|id_token|auth_token|token|api_key|apikey)"
                R"(|api-key|client_secret|secret|password|passwd|sig|signature|x-amz-signature)"
                R"(|x-amz-security-token)=)([^\s&#"'<>]+)())",
                // The password of a ";"-separated connection string, which may hold spaces.
                R"((;[ \t]*(?i:password|pwd)[ \t]*=[ \t]*)([^;\r\n"']+)())",
                // Authorization headers with a scheme other than Bearer (which has a rule of its
                // own).
                R"re(((?:^|[^A-Za-z0-9_-])(?i:(?:proxy-)?authorization)(?:\\*["'])?[ \t]*[:=][ \t]*)re"
                R"re((?:\\*["'])?(?i:basic|token|bot|apikey|key|ssws|sso-key)[ \t]+)([^\s"'\\,]+)())re",
                // Cookie headers: the whole value, up to the end of the line or a quote.
                R"re(((?:^|[^A-Za-z0-9_-])(?i:set-cookie|cookie)(?:\\*["'])?[ \t]*:[ \t]*(?:\\*["'])?))re"
                R"re(([^\s"'\\][^\r\n"'\\]*)())re",
                // Quoted keys with quoted values (JSON, Python, JSON inside a shell word).
                "(" + kQuotedKey + kColon + R"(")((?:[^"\\]|\\.)+)("))",
                "(" + kQuotedKey + kColon + R"(')((?:[^'\\]|\\.)+)('))",
                "(" + kQuotedKey + kColon + R"(\\+")((?:[^"\\]|\\+[^"\\])+)(\\+"))",
                // Unquoted keys (environment, shell, YAML, INI, command-line options).
                "(" + kBeforeKey + kSecretKey + kAssign +
                    R"(")((?:[^"\\$]|\\.)(?:[^"\\]|\\.)*)("))",
                "(" + kBeforeKey + kSecretKey + kAssign + R"(')([^'$][^']*)('))",
                "(" + kBeforeKey + kSecretKey + kAssign +
                    R"(\\+")((?:[^"\\$]|\\+[^"\\])(?:[^"\\]|\\+[^"\\])*)(\\+"))",
                "(" + kBeforeKey + kSecretKey + kAssign + ")(" + kBareValue + ")()",
            });
        // Every alternative assigns its value with "=" or ":".
        secret_values.rule.needs_any = "=:";
      },

      // Passwords given on the command line of well-known programs. The kept text runs from the
      // program to its option; the first pass has scrubbed it already.
      [this] {
        command_line_passwords = make_keyed_rule(
            "command-line password",
            {
                // curl -u user:password (only with a colon: without one, curl asks).
                R"re(((?:^|[^A-Za-z0-9_-])curl(?:\.exe)?(?:[ \t]+[^\s]+)*?[ \t]+(?:-u[ \t]*|--user(?:[ \t]+|=)))re"
                R"re(["']?)([^\s"':]*:[^\s"']+)())re",
                // The MySQL clients take the password glued to -p (with a space, they ask for it).
                R"(((?:^|[^A-Za-z0-9_-])(?:mysql|mariadb|mysqldump|mysqladmin|mysqlimport|mysqlshow)"
                R"(|mysqlcheck|mysqlsh|mariadb-dump)(?:\.exe)?(?:[ \t]+[^\s]+)*?[ \t]+-p)([^\s]+)())",
                // docker, podman and nerdctl login -p / --password (not --password-stdin).
                R"re(((?:^|[^A-Za-z0-9_-])(?:docker|podman|nerdctl)(?:\.exe)?[ \t]+login(?:[ \t]+[^\s]+)*?)re"
                R"re([ \t]+(?:-p[ \t]*|--password(?:[ \t]+|=))["']?)([^\s"']+)())re",
                // sshpass -p password.
                R"re(((?:^|[^A-Za-z0-9_-])sshpass(?:[ \t]+[^\s]+)*?[ \t]+-p[ \t]*["']?)([^\s"']+)())re",
                // A .netrc entry: machine NAME [login NAME] [account NAME] password VALUE.
                R"(((?:^|[^A-Za-z0-9_-])machine[ \t]+[^\s]+(?:\s+(?:login|account|port)\s+[^\s]+)*)"
                R"(\s+password\s+)([^\s]+)())",
            });
      },
  };
  platform::run_side_by_side(jobs.size(), kCompileThreads, [&](std::size_t i) { jobs[i](); });
}

const Rules& rules() {
  static const Rules instance;
  return instance;
}

}  // namespace

namespace {

// Every rule over `input`; with `secrets`, learning what the context rules remove and then
// removing every learnt value.
RedactionResult redact(std::string_view input, UnitSecrets* secrets) {
  if (input.empty()) return {};
  if (secrets != nullptr) secrets->note_text(input);
  const Rules& r = rules();
  std::string text(input);
  std::string scratch;
  // One match's groups for every pass: it is large, and each match sets all the groups it reads.
  Found found;
  std::uint32_t count = 0;

  const auto marker = [](std::string& out, std::string_view, const Found&) { out += kMarker; };
  const auto group1_marker = [](std::string& out, std::string_view, const Found& f) {
    out += group(f, 1);
    out += kMarker;
  };
  const auto bearer_marker = [&](std::string& out, std::string_view match, const Found&) {
    if (secrets != nullptr) learn_value(*secrets, bearer_token(match));
    out += "Bearer ";
    out += kMarker;
  };
  count += replace_all(r.bearer, text, scratch, found, bearer_marker);
  count += replace_all(r.home_path, text, scratch, found, group1_marker);

  std::uint32_t drops = 0;
  TakenSpans taken;
  for (const Rule& rule : r.drop) drops += count_matches(rule, text, taken, found);
  drops += count_new_matches(r.credential_shapes, text, taken, found);
  drops += count_new_secrets(text, taken);
  count += drops;
  if (drops > 0) {
    if (secrets != nullptr) learn_keyed_values(r.dropped_values, text, *secrets);
    return {std::string(), static_cast<std::int64_t>(count)};
  }

  const std::uint32_t markers_before = count_markers(text);
  replace_all(r.card, text, scratch, found,
              [](std::string& out, std::string_view match, const Found&) {
                if (is_card_number(match)) {
                  out += kMarker;
                } else {
                  out += match;
                }
              });
  replace_all(r.email, text, scratch, found, marker);
  replace_all(r.ssn, text, scratch, found, marker);
  replace_all(r.ipv4, text, scratch, found, marker);
  replace_all(r.phone, text, scratch, found, group1_marker);
  replace_all(r.json_value, text, scratch, found,
              [&](std::string& out, std::string_view, const Found& f) {
                if (secrets != nullptr) learn_value(*secrets, group(f, 2));
                out += group(f, 1);
                out += kMarker;
                out += group(f, 3);
              });
  // `text` holds the input of each pass until the pass is done.
  replace_all(r.secret_values.rule, text, scratch, found,
              [&](std::string& out, std::string_view, const Found& f) {
                const std::string_view value = write_keyed(out, r.secret_values, text, f);
                if (secrets != nullptr) learn_value(*secrets, value);
              });
  replace_all(r.command_line_passwords.rule, text, scratch, found,
              [&](std::string& out, std::string_view, const Found& f) {
                const std::string_view value = write_keyed(out, r.command_line_passwords, text, f);
                if (secrets != nullptr) learn_pair_value(*secrets, value);
              });
  const std::uint32_t markers_after = count_markers(text);
  if (markers_after >= markers_before) count += markers_after - markers_before;
  // Last, so that a value learnt from this very text goes wherever else it stands in it.
  if (secrets != nullptr) count += secrets->scrub(text);
  return {std::move(text), static_cast<std::int64_t>(count)};
}

}  // namespace

RedactionResult redact_text(std::string_view text) { return redact(text, nullptr); }

RedactionResult redact_text(std::string_view text, UnitSecrets& secrets) {
  return redact(text, &secrets);
}

void prepare_redaction() { (void)rules(); }

void add_known_secret(std::string_view secret) {
  const std::size_t first = secret.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return;
  secret = secret.substr(first, secret.find_last_not_of(" \t\r\n") - first + 1);
  const std::lock_guard lock(g_known_secrets_writer);
  const std::shared_ptr<const std::vector<std::string>> current = g_known_secrets.load();
  if (current && std::find(current->begin(), current->end(), secret) != current->end()) return;
  auto next = current ? std::make_shared<std::vector<std::string>>(*current)
                      : std::make_shared<std::vector<std::string>>();
  next->emplace_back(secret);
  g_known_secrets.store(std::move(next));
  g_have_known_secrets.store(true, std::memory_order_release);
}

namespace {

RedactionResult cut(RedactionResult result, std::size_t max_bytes) {
  if (result.text.size() > max_bytes) {
    result.text.resize(cut_at_char_boundary(result.text, max_bytes).size());
  }
  return result;
}

}  // namespace

RedactionResult redact_excerpt(std::optional<std::string_view> text, std::size_t max_bytes) {
  if (!text) return {};
  return cut(redact(*text, nullptr), max_bytes);
}

RedactionResult redact_excerpt(std::optional<std::string_view> text, std::size_t max_bytes,
                               UnitSecrets& secrets) {
  if (!text) return {};
  return cut(redact(*text, &secrets), max_bytes);
}

}  // namespace wendlow::parser
