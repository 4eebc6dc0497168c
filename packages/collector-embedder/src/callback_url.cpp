#include "callback_url.hpp"

#include <limits>
#include <vector>

#include "wendlow/platform/utf8.hpp"

namespace wendlow::embedder {
namespace {

// The callback URL is read as if the target had been sent to this host.
constexpr std::string_view kHost = "127.0.0.1";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded byte by byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// One part of an IPv4 host: decimal, "0x" hexadecimal or "0"-prefixed octal. Values beyond
// 2^32 saturate, which the range checks then refuse.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > (std::uint64_t{1} << 32)) value = std::uint64_t{1} << 32;
  }
  return value;
}

// Whether the host must be read as an IPv4 address: its last label (a final empty one aside) is
// a number.
bool ends_in_number(std::string_view host) {
  auto labels = split(host, '.');
  if (labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  const std::string_view last = labels.back();
  if (!last.empty()) {
    bool digits = true;
    for (const char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Status check_ipv4(std::string_view host) {
  const Error invalid("invalid IPv4 address");
  auto labels = split(host, '.');
  if (labels.back().empty() && labels.size() > 1) labels.pop_back();
  if (labels.size() > 4) return invalid;
  std::vector<std::uint64_t> numbers;
  for (const auto label : labels) {
    auto n = parse_ipv4_number(label);
    if (!n) return invalid;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return invalid;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return invalid;
  return {};
}

bool is_forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

Status check_authority(std::string_view authority) {
  // Credentials end at the last "@"; only the host and port after it matter here.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') return Error("unsupported IPv6 host");
  std::string_view host = authority;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    std::uint32_t value = 0;
    for (const char c : port) {
      if (!is_ascii_digit(c)) return Error("invalid port number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return Error("invalid port number");
    }
  }
  if (host.empty()) return Error("empty host");
  const std::string decoded = percent_decode(host);
  for (const char c : decoded) {
    if (is_forbidden_in_domain(static_cast<unsigned char>(c))) {
      return Error("invalid domain character");
    }
  }
  if (ends_in_number(decoded)) return check_ipv4(decoded);
  return {};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// The path with "\" read as "/" and "." and ".." segments resolved.
std::string normalise_path(std::string path) {
  for (auto& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty()) return "/";
  std::vector<std::string_view> out;
  const auto segments = split(std::string_view(path).substr(1), '/');
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (is_double_dot(segments[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segments[i])) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segments[i]);
    }
  }
  std::string result;
  for (const auto segment : out) {
    result += '/';
    result.append(segment);
  }
  return result.empty() ? "/" : result;
}

}  // namespace

Result<CallbackUrl> parse_callback_target(std::string_view target) {
  // A URL parser drops tabs and line breaks anywhere and C0 controls and blanks at the end.
  std::string text;
  text.reserve(target.size());
  for (const char c : target) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();

  // Everything up to the first "/", "\", "?" or "#" still belongs to the authority.
  const std::size_t authority_end = text.find_first_of("/\\?#");
  const bool all_authority = authority_end == std::string::npos;
  const std::string authority =
      std::string(kHost) + (all_authority ? text : text.substr(0, authority_end));
  if (auto st = check_authority(authority); !st) return std::move(st).error();

  std::string_view rest =
      all_authority ? std::string_view() : std::string_view(text).substr(authority_end);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  CallbackUrl url;
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = normalise_path(std::string(rest));
  return url;
}

std::map<std::string, std::string> decode_form_query(std::string_view query) {
  std::map<std::string, std::string> pairs;
  for (const auto piece : split(query, '&')) {
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    for (auto* s : {&name, &value}) {
      for (auto& c : *s) {
        if (c == '+') c = ' ';
      }
      *s = utf8_lossy(percent_decode(*s));
    }
    pairs[std::move(name)] = std::move(value);
  }
  return pairs;
}

bool same_state(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // volatile keeps the compiler from turning the loop into an early exit.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff = diff | static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

std::optional<std::int64_t> parse_expires_at(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned, so the smallest int64 is reachable.
  const std::uint64_t limit = negative
                                  ? std::uint64_t{1} << 63
                                  : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
}

std::string utf8_lossy(std::string_view text) { return platform::to_valid_utf8(text); }

}  // namespace wendlow::embedder
