#include "wendlow/shell/assets.hpp"

#include <array>
#include <cstring>

namespace wendlow::shell {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// One directive: its name and its sources in order.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const auto semi = policy.find(';');
    std::string_view part = trim(policy.substr(0, semi));
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    if (part.empty()) continue;
    Directive d;
    while (!part.empty()) {
      const auto sp = part.find_first_of(" \t");
      const std::string_view word = part.substr(0, sp);
      if (!word.empty()) {
        if (d.name.empty()) {
          d.name = std::string(word);
        } else {
          d.sources.emplace_back(word);
        }
      }
      part = sp == std::string_view::npos ? std::string_view{} : trim(part.substr(sp));
    }
    out.push_back(std::move(d));
  }
  return out;
}

void add_sources(std::vector<Directive>& policy, std::string_view name,
                 const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  Directive* d = nullptr;
  for (auto& existing : policy) {
    if (existing.name == name) d = &existing;
  }
  if (!d) {
    policy.push_back({std::string(name), {}});
    d = &policy.back();
  }
  bool has_self = false;
  for (const auto& s : d->sources) has_self = has_self || s == "'self'";
  if (!has_self) d->sources.insert(d->sources.begin(), "'self'");
  for (const auto& n : nonces) d->sources.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) d->sources.push_back(h);
}

// Replaces every `placeholder` in `page` by a fresh nonce and collects the nonces.
Status replace_placeholders(std::string& page, std::string_view placeholder,
                            const NonceSource& nonces, std::vector<std::string>& used) {
  std::size_t pos = 0;
  while ((pos = page.find(placeholder, pos)) != std::string::npos) {
    auto nonce = nonces ? nonces() : random_decimal_nonce();
    if (!nonce.ok()) return std::move(nonce).error().context("make a page nonce");
    page.replace(pos, placeholder.size(), *nonce);
    pos += nonce->size();
    used.push_back(std::move(*nonce));
  }
  return {};
}

}  // namespace

Result<std::string> random_decimal_nonce(const platform::RandomSource& random) {
  std::array<std::uint8_t, 8> bytes{};
  Status filled = random ? random(bytes) : platform::fill_os_random(bytes);
  if (!filled.ok()) return std::move(filled).error();
  std::uint64_t n = 0;
  for (auto b : bytes) n = (n << 8) | b;
  return std::to_string(n);
}

std::string mime_type_for(std::string_view key) {
  struct Entry {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},      {".htm", "text/html"},    {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},     {".png", "image/png"},
      {".svg", "image/svg+xml"},   {".ico", "image/x-icon"}, {".json", "application/json"},
      {".woff2", "font/woff2"},
  };
  for (const auto& t : kTypes) {
    if (ends_with(key, t.ext)) return std::string(t.mime);
  }
  return "application/octet-stream";
}

std::string asset_key_for_path(std::string_view path) {
  const auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") return "/index.html";
  if (path.front() != '/') return "/" + std::string(path);
  return std::string(path);
}

std::string extend_policy(std::string_view policy, const std::vector<std::string>& script_nonces,
                          const std::vector<std::string>& style_nonces,
                          const std::vector<CspHash>& hashes) {
  std::vector<Directive> d = parse_policy(policy);
  std::vector<std::string> script_hashes, style_hashes;
  for (const auto& h : hashes) {
    (h.kind == CspHashKind::kScript ? script_hashes : style_hashes).push_back(h.value);
  }
  add_sources(d, "script-src", script_nonces, script_hashes);
  add_sources(d, "style-src", style_nonces, style_hashes);
  std::string out;
  for (const auto& dir : d) {
    if (!out.empty()) out += "; ";
    out += dir.name;
    for (const auto& s : dir.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

Result<std::optional<ServedAsset>> serve_asset(const AssetProvider& assets, std::string_view policy,
                                               std::string_view request_path,
                                               const NonceSource& nonces) {
  const std::string key = asset_key_for_path(request_path);
  std::optional<std::string> body = assets.get(key);
  if (!body) return std::optional<ServedAsset>{};
  ServedAsset out{mime_type_for(key), std::move(*body), std::string(policy)};
  if (out.mime_type == "text/html") {
    std::vector<std::string> script_nonces, style_nonces;
    if (auto s = replace_placeholders(out.body, kStyleNoncePlaceholder, nonces, style_nonces);
        !s.ok()) {
      return std::move(s).error();
    }
    if (auto s = replace_placeholders(out.body, kScriptNoncePlaceholder, nonces, script_nonces);
        !s.ok()) {
      return std::move(s).error();
    }
    out.content_security_policy =
        extend_policy(policy, script_nonces, style_nonces, assets.csp_hashes(key));
  }
  return std::optional<ServedAsset>(std::move(out));
}

}  // namespace wendlow::shell
