#include "wendlow/desktop/content_policy.hpp"

#include <array>
#include <cstdint>

namespace wendlow::desktop {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    std::string_view part = trim(policy.substr(0, end));
    policy = end == std::string_view::npos ? std::string_view() : policy.substr(end + 1);
    if (part.empty()) continue;
    Directive d;
    while (!part.empty()) {
      const auto sp = part.find(' ');
      std::string_view token = part.substr(0, sp);
      part = sp == std::string_view::npos ? std::string_view() : trim(part.substr(sp + 1));
      if (token.empty()) continue;
      if (d.name.empty()) {
        d.name = std::string(token);
      } else {
        d.sources.emplace_back(token);
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  Directive* d = nullptr;
  for (auto& existing : directives) {
    if (existing.name == name) d = &existing;
  }
  if (d == nullptr) {
    directives.push_back({std::string(name), {}});
    d = &directives.back();
  }
  bool has_self = false;
  for (const auto& s : d->sources) has_self = has_self || s == "'self'";
  if (!has_self) d->sources.insert(d->sources.begin(), "'self'");
  for (const auto& n : nonces) d->sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) d->sources.push_back(h);
}

// Replaces every `placeholder` in `page` by a fresh nonce, collecting the nonces.
Status replace_placeholders(std::string& page, std::string_view placeholder,
                            std::vector<std::string>& nonces,
                            const platform::RandomSource& random) {
  for (auto pos = page.find(placeholder); pos != std::string::npos;
       pos = page.find(placeholder, pos)) {
    auto nonce = new_nonce(random);
    if (!nonce) return std::move(nonce).error();
    page.replace(pos, placeholder.size(), *nonce);
    pos += nonce->size();
    nonces.push_back(std::move(*nonce));
  }
  return {};
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

Result<std::string> new_nonce(const platform::RandomSource& random) {
  std::array<std::uint8_t, 8> bytes{};
  Status st = random ? random(bytes) : platform::fill_os_random(bytes);
  if (!st) return std::move(st).error().context("generate a page nonce");
  std::uint64_t value = 0;
  for (const auto b : bytes) value = (value << 8) | b;
  return std::to_string(value);
}

std::string extend_policy(std::string_view policy, const std::vector<std::string>& script_nonces,
                          const std::vector<std::string>& style_nonces,
                          const std::vector<CspHash>& hashes) {
  std::vector<Directive> directives = parse_policy(policy);
  std::vector<std::string> script_hashes;
  std::vector<std::string> style_hashes;
  for (const auto& h : hashes) {
    (h.kind == CspHash::Kind::kScript ? script_hashes : style_hashes).push_back(h.value);
  }
  add_sources(directives, "script-src", script_nonces, script_hashes);
  add_sources(directives, "style-src", style_nonces, style_hashes);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string ui_key_for_path(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return "/index.html";
  if (path.front() != '/') return "/" + std::string(path);
  return std::string(path);
}

std::string_view ui_mime_type(std::string_view key) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr std::array<Type, 7> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& t : kTypes) {
    if (ends_with(key, t.ext)) return t.mime;
  }
  return "application/octet-stream";
}

Result<std::optional<ServedFile>> serve_ui_file(const EmbeddedUiFiles& files, std::string_view key,
                                                std::string_view policy,
                                                const platform::RandomSource& random) {
  std::optional<std::string> body = files.get(key);
  if (!body) return std::optional<ServedFile>();
  ServedFile out;
  out.mime_type = std::string(ui_mime_type(key));
  if (!ends_with(key, ".html")) {
    out.body = std::move(*body);
    out.content_security_policy = std::string(policy);
    return std::optional<ServedFile>(std::move(out));
  }
  std::vector<std::string> style_nonces;
  std::vector<std::string> script_nonces;
  if (Status st = replace_placeholders(*body, kStyleNoncePlaceholder, style_nonces, random); !st) {
    return std::move(st).error();
  }
  if (Status st = replace_placeholders(*body, kScriptNoncePlaceholder, script_nonces, random);
      !st) {
    return std::move(st).error();
  }
  out.body = std::move(*body);
  out.content_security_policy =
      extend_policy(policy, script_nonces, style_nonces, files.csp_hashes(key));
  return std::optional<ServedFile>(std::move(out));
}

}  // namespace wendlow::desktop
