// Redaction of free text: two replace rules that always run (bearer tokens, home-folder user
// names), ten drop matchers that discard the whole text when a credential shows up, then the
// replace rules for personal data (card numbers, e-mail addresses, social security numbers, IPv4
// addresses, phone numbers, sensitive JSON string values).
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

#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/parser/unicode.hpp"

namespace wendlow::parser {

namespace {

constexpr std::string_view kMarker = "[REDACTED]";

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

constexpr std::size_t kMaxGroups = 8;  // engine groups a rule may use, group 0 included

// One compiled rule and how to find the match proper inside an engine match.
struct Rule {
  std::unique_ptr<RE2> re;
  int groups = 0;           // capturing groups of the pattern
  std::vector<int> before;  // groups that consume the character in front of the match
  std::vector<int> after;   // groups that consume the character behind the match
};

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
  Matches(const Rule& rule, std::string_view text) : rule_(rule), text_(text) {}

  bool next(Found& found) {
    if (done_) return false;
    const re2::StringPiece text(text_.data(), text_.size());
    const int n = rule_.groups + 1;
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
      if (found.groups[g].data() != nullptr) {
        found.begin = offset(found.groups[g]) + found.groups[g].size();
        break;
      }
    }
    for (int g : rule_.after) {
      if (found.groups[g].data() != nullptr) {
        found.end = offset(found.groups[g]);
        break;
      }
    }
    if (found.end <= found.begin) {
      // No rule matches an empty text; step on regardless so that the walk always ends.
      pos_ = found.end + 1;
    } else if (!rule_.before.empty()) {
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
  bool done_ = false;
};

std::uint32_t count_matches(const Rule& rule, std::string_view text) {
  Matches matches(rule, text);
  Found found;
  std::uint32_t count = 0;
  while (matches.next(found)) ++count;
  return count;
}

// Replaces every match proper by what `write` appends; returns the number of matches. The new
// text is built in `scratch`, which then trades places with `text`, so the passes of one call
// reuse two buffers instead of allocating one per rule.
template <typename Write>
std::uint32_t replace_all(const Rule& rule, std::string& text, std::string& scratch, Write write) {
  Matches matches(rule, text);
  Found found;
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

struct Rules {
  Rule bearer =
      make_rule("bearer pattern", R"((^|[^{w}])(?i:Bearer[{s}]+[A-Za-z0-9._~+/-]+=*))", {1});
  Rule home_path = make_rule("home path pattern", R"((/(?:Users|home)/)([^/{s}]+))");
  Rule card = make_rule(
      "card pattern",
      // A match that ends in a digit needs a non-word character (or the end) behind it; one that
      // ends in a separator (no digits after the fourth group) needs a word character. Digits and
      // separators never overlap, so the text decides every other optional separator, and the
      // three first alternatives keep the order in which the engine tries the last one.
      R"((^|[^{w}]))"
      R"((?:{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]{d}{1,7}($|[^{w}]))"
      R"(|{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]([{w}]))"
      R"(|{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}[-{s}]?{d}{4}{d}{0,7}($|[^{w}]))"
      R"(|{d}{13,19}($|[^{w}])))",
      {1}, {2, 3, 4, 5});
  // The first character is a word character (boundary after a non-word one) or one of ".%+-"
  // (boundary after a word character).
  Rule email = make_rule("email",
                         R"((?:(^|[^{w}])[A-Za-z0-9_]|([{w}])[.%+-]))"
                         R"([A-Za-z0-9._%+-]*@[A-Za-z0-9.-]+\.[A-Za-z]{2,}($|[^{w}]))",
                         {1, 2}, {3});
  Rule ssn = make_rule("ssn", R"((^|[^{w}]){d}{3}-{d}{2}-{d}{4}($|[^{w}]))", {1}, {2});
  Rule ipv4 = make_rule("ipv4",
                        R"((^|[^{w}])(?:(?:25[0-5]|2[0-4]{d}|[01]?{d}{d}?)\.){3})"
                        R"((?:25[0-5]|2[0-4]{d}|[01]?{d}{d}?)($|[^{w}]))",
                        {1}, {2});
  // Group 1, the character in front of the number, is part of the match and is written back.
  Rule phone = make_rule(
      "phone",
      R"((^|[^A-Za-z0-9])(?:\+1[{s}]?)?(?:\({d}{3}\)[{s}]*|{d}{3}[-.{s}]?){d}{3}[-.{s}]?{d}{4})"
      R"(($|[^{w}]))",
      {}, {2});
  Rule json_value = make_rule(
      "sensitive json value",
      R"re((?i)("(?:api_key|apikey|access_token|refresh_token|client_secret|password|secret)re"
      R"re(|token|authorization|auth_token|private_key|x_api_key|x-api-key)"[{s}]*:[{s}]*"))re"
      R"re(((?:[^"\\]|\\.)*)("))re");

  // Credentials that must never leave in any form, in order.
  std::array<Rule, 10> drop = {
      // AWS access key IDs: long-term (AKIA) and temporary (ASIA) keys.
      make_rule("drop matcher", R"((^|[^{w}])(?:AKIA|ASIA)[A-Z0-9]{16}($|[^{w}]))", {1}, {2}),
      // The secret key setting of AWS credential files.
      make_rule("drop matcher", R"((?i:aws_secret_access_key)[{s}]*[=:][{s}]*[A-Za-z0-9/+]{40})"),
      // GitHub fine-grained personal access tokens.
      make_rule("drop matcher", R"((^|[^{w}])github_pat_[A-Za-z0-9_]{20,}($|[^{w}]))", {1}, {2}),
      // GitHub personal, OAuth, user-to-server, server-to-server and refresh tokens.
      make_rule("drop matcher", R"((^|[^{w}])(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}($|[^{w}]))",
                {1}, {2}),
      // Secret API keys of the "sk-" form; the key may end in a hyphen when a word follows.
      make_rule("drop matcher",
                R"((^|[^{w}])sk-[A-Za-z0-9-]{19,}(?:[A-Za-z0-9]($|[^{w}])|-([{w}])))", {1}, {2, 3}),
      // Slack bot, user, workspace-app, refresh and session tokens.
      make_rule("drop matcher",
                R"((^|[^{w}])xox[abprs]-[A-Za-z0-9-]{9,}(?:[A-Za-z0-9]($|[^{w}])|-([{w}])))", {1},
                {2, 3}),
      // A user name and password in front of a URL's host.
      make_rule("drop matcher", R"(://[^:/?#@{s}]+:[^@/?#{s}]+@)"),
      // JSON Web Tokens: a Base64url header that starts with '{"' and a letter.
      make_rule("drop matcher",
                R"((^|[^{w}])eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"
                R"((?:[A-Za-z0-9_]($|[^{w}])|-([{w}])))",
                {1}, {2, 3}),
      // The begin line of a PEM private key of any type.
      make_rule("drop matcher", R"(-----BEGIN (?:[A-Z]+ )*PRIVATE KEY-----)"),
      // The home folder variable.
      make_rule("drop matcher", R"(\$HOME(?:/[^{s}]+)?)"),
  };
};

const Rules& rules() {
  static const Rules instance;
  return instance;
}

}  // namespace

RedactionResult redact_text(std::string_view input) {
  if (input.empty()) return {};
  const Rules& r = rules();
  std::string text(input);
  std::string scratch;
  std::uint32_t count = 0;

  const auto marker = [](std::string& out, std::string_view, const Found&) { out += kMarker; };
  const auto group1_marker = [](std::string& out, std::string_view, const Found& f) {
    out += group(f, 1);
    out += kMarker;
  };
  const auto bearer_marker = [](std::string& out, std::string_view, const Found&) {
    out += "Bearer ";
    out += kMarker;
  };
  count += replace_all(r.bearer, text, scratch, bearer_marker);
  count += replace_all(r.home_path, text, scratch, group1_marker);

  std::uint32_t drops = 0;
  for (const Rule& rule : r.drop) drops += count_matches(rule, text);
  count += drops;
  if (drops > 0) return {std::string(), static_cast<std::int64_t>(count)};

  const std::uint32_t markers_before = count_markers(text);
  replace_all(r.card, text, scratch, [](std::string& out, std::string_view match, const Found&) {
    if (is_card_number(match)) {
      out += kMarker;
    } else {
      out += match;
    }
  });
  replace_all(r.email, text, scratch, marker);
  replace_all(r.ssn, text, scratch, marker);
  replace_all(r.ipv4, text, scratch, marker);
  replace_all(r.phone, text, scratch, group1_marker);
  replace_all(r.json_value, text, scratch, [](std::string& out, std::string_view, const Found& f) {
    out += group(f, 1);
    out += kMarker;
    out += group(f, 3);
  });
  const std::uint32_t markers_after = count_markers(text);
  if (markers_after >= markers_before) count += markers_after - markers_before;
  return {std::move(text), static_cast<std::int64_t>(count)};
}

RedactionResult redact_excerpt(std::optional<std::string_view> text, std::size_t max_bytes) {
  if (!text) return {};
  RedactionResult result = redact_text(*text);
  if (result.text.size() > max_bytes) {
    result.text.resize(cut_at_char_boundary(result.text, max_bytes).size());
  }
  return result;
}

}  // namespace wendlow::parser
