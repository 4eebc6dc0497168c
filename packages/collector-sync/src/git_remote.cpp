#include "wendlow/sync/git_remote.hpp"

#include "wendlow/platform/utf8.hpp"

namespace wendlow::sync {

std::string normalize_git_remote(std::string_view url) {
  const std::string_view text = platform::trim_white_space(url);
  std::string_view host;
  std::string_view path;

  if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    const std::string_view rest = text.substr(scheme_end + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    std::string_view authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    const auto close = authority.find(']');
    if (authority.starts_with('[') && close != std::string_view::npos) {
      host = authority.substr(0, close + 1);  // a bracketed address keeps its brackets
    } else {
      host = authority.substr(0, authority.find(':'));
    }
  } else {
    // The short form: user@host:path.
    std::string_view rest = text;
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    host = rest.substr(0, colon);
    if (host.find('/') != std::string_view::npos) return {};
    path = rest.substr(colon + 1);
  }

  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.size() >= 4 && path.ends_with(".git")) path.remove_suffix(4);
  // "o/r/.git" must give "o/r" like "o/r.git" does, not "o/r/": one repository, one identity.
  while (path.ends_with('/')) path.remove_suffix(1);
  if (host.empty() || path.empty()) return {};

  std::string out;
  out.reserve(host.size() + 1 + path.size());
  for (const char c : host) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  out += '/';
  out += path;
  return out;
}

}  // namespace wendlow::sync
