// Reading an answer body as text.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "wendlow/api/client.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::api {

namespace {

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252, Replacement };

constexpr char32_t kReplacement = 0xFFFD;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_http_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// The charset parameter of a media type, or none when the header is not a parsable media type.
std::optional<std::string> charset_param(std::string_view header) {
  for (const unsigned char c : header) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  std::size_t semi = header.find(';');
  std::string_view type = trim_http_space(header.substr(0, semi));
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos || !is_token(type.substr(0, slash)) ||
      !is_token(type.substr(slash + 1))) {
    return std::nullopt;
  }
  std::optional<std::string> charset;
  while (semi != std::string_view::npos) {
    std::string_view rest = header.substr(semi + 1);
    semi = rest.find(';');  // quoted values holding ';' are rare; the name check below is strict
    std::string_view param = trim_http_space(rest.substr(0, semi));
    if (semi != std::string_view::npos)
      semi += static_cast<std::size_t>(rest.data() - header.data());
    if (param.empty()) continue;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = param.substr(0, eq), value = param.substr(eq + 1);
    if (!is_token(name)) return std::nullopt;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (lower_ascii(name) == "charset" && !charset) charset = lower_ascii(value);
  }
  return charset;
}

// Labels as web clients know them; every other label, "utf-8" among them, means UTF-8.
Charset charset_from_label(std::string_view label) {
  static constexpr std::string_view kUtf16Le[] = {
      "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"};
  static constexpr std::string_view kUtf16Be[] = {"unicodefffe", "utf-16be"};
  static constexpr std::string_view kWindows1252[] = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  // Encodings that are never decoded: any body in them reads as one U+FFFD.
  static constexpr std::string_view kReplacementLabels[] = {
      "csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"};
  auto in = [&](const auto& list) {
    return std::find(std::begin(list), std::end(list), label) != std::end(list);
  };
  if (in(kUtf16Le)) return Charset::Utf16Le;
  if (in(kUtf16Be)) return Charset::Utf16Be;
  if (in(kWindows1252)) return Charset::Windows1252;
  if (in(kReplacementLabels)) return Charset::Replacement;
  return Charset::Utf8;
}

std::string decode_utf16(std::string_view s, bool little_endian) {
  std::string out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  auto unit = [&](std::size_t i) -> char32_t {
    return little_endian ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1]);
  };
  std::size_t i = 0;
  while (i + 1 < s.size()) {
    const char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < s.size()) {
        const char32_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          platform::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      platform::append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      platform::append_utf8(out, kReplacement);
    } else {
      platform::append_utf8(out, u);
    }
  }
  if (i < s.size()) platform::append_utf8(out, kReplacement);  // a lone trailing byte
  return out;
}

std::string decode_windows1252(std::string_view s) {
  static constexpr char16_t k80[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (const unsigned char c : s) {
    platform::append_utf8(out, c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : c);
  }
  return out;
}

}  // namespace

std::string decode_response_text(std::string_view body, std::string_view content_type) {
  Charset charset = Charset::Utf8;
  if (auto label = charset_param(content_type)) charset = charset_from_label(*label);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    charset = Charset::Utf8;
    body.remove_prefix(3);
  } else if (body.substr(0, 2) == "\xFF\xFE") {
    charset = Charset::Utf16Le;
    body.remove_prefix(2);
  } else if (body.substr(0, 2) == "\xFE\xFF") {
    charset = Charset::Utf16Be;
    body.remove_prefix(2);
  }
  switch (charset) {
    case Charset::Utf8:
      return platform::to_valid_utf8(body);
    case Charset::Utf16Le:
      return decode_utf16(body, true);
    case Charset::Utf16Be:
      return decode_utf16(body, false);
    case Charset::Windows1252:
      return decode_windows1252(body);
    case Charset::Replacement:
      return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  }
  return platform::to_valid_utf8(body);
}

}  // namespace wendlow::api
