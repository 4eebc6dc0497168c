#include "wendlow/parser/paths.hpp"

#include <cstddef>
#include <optional>

#include "wendlow/parser/unicode.hpp"

namespace wendlow::parser {

namespace {

constexpr std::string_view kOutsideRepo = "outside_repo";

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Appends the components of `text` to `out`. ".." removes the previous component; with nothing
// to remove it is kept in a relative reading and dropped in an absolute one (nothing is above a
// root).
void read_components(std::string_view text, bool absolute, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.emplace_back(piece);
      }
      continue;
    }
    out.emplace_back(piece);
  }
}

// The pieces of a UNC text after its two leading backslashes: split at the first two separators
// (the last piece keeps any later ones), empty pieces dropped.
std::vector<std::string_view> unc_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (int cut = 0; cut < 2; ++cut) {
    std::size_t at = 0;
    while (at < text.size() && !is_separator(text[at])) ++at;
    if (at == text.size()) break;
    if (at > 0) pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  if (!text.empty()) pieces.push_back(text);
  return pieces;
}

bool is_absolute(PathPrefix::Kind kind) {
  return kind == PathPrefix::Kind::Root || kind == PathPrefix::Kind::Disk ||
         kind == PathPrefix::Kind::Unc;
}

std::string join(const std::vector<std::string>& components, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < components.size(); ++i) {
    if (i > from) out.push_back('/');
    out += components[i];
  }
  return out;
}

// The candidate relative to an absolute working directory, or none when the path is not inside
// it. Windows prefixes compare ignoring ASCII case, POSIX roots byte for byte.
std::optional<std::string> relative_to(const NormalizedPath& cwd, const NormalizedPath& path) {
  if (cwd.prefix != path.prefix) return std::nullopt;
  if (path.components.size() < cwd.components.size()) return std::nullopt;
  const bool fold_case = path.prefix.kind != PathPrefix::Kind::Root;
  for (std::size_t i = 0; i < cwd.components.size(); ++i) {
    const bool same = fold_case ? equal_ignoring_ascii_case(cwd.components[i], path.components[i])
                                : cwd.components[i] == path.components[i];
    if (!same) return std::nullopt;
  }
  if (path.components.size() == cwd.components.size()) return std::string(".");
  return join(path.components, cwd.components.size());
}

}  // namespace

NormalizedPath normalize_path(std::string_view text) {
  text = trim_white_space(text);
  NormalizedPath out;

  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    const auto pieces = unc_pieces(text.substr(2));
    if (pieces.size() >= 2) {
      out.prefix.kind = PathPrefix::Kind::Unc;
      out.prefix.server = ascii_lower(pieces[0]);
      out.prefix.share = ascii_lower(pieces[1]);
      if (pieces.size() > 2) read_components(pieces[2], /*absolute=*/true, out.components);
      return out;
    }
  }

  if (text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0])) {
    out.prefix.letter = ascii_lower(text[0]);
    if (text.size() > 2 && is_separator(text[2])) {
      out.prefix.kind = PathPrefix::Kind::Disk;
      read_components(text.substr(2), /*absolute=*/true, out.components);
    } else {
      out.prefix.kind = PathPrefix::Kind::DiskRelative;
      read_components(text.substr(2), /*absolute=*/false, out.components);
    }
    return out;
  }

  if (!text.empty() && is_separator(text[0])) {
    out.prefix.kind = PathPrefix::Kind::Root;
    read_components(text, /*absolute=*/true, out.components);
    return out;
  }

  read_components(text, /*absolute=*/false, out.components);
  return out;
}

std::string normalize_repo_path(std::string_view cwd, std::string_view path) {
  const std::string_view trimmed = trim_white_space(path);
  if (trimmed.empty()) return std::string(kOutsideRepo);
  const NormalizedPath norm_cwd = normalize_path(cwd);
  const NormalizedPath norm_path = normalize_path(trimmed);

  std::string candidate;
  if (is_absolute(norm_path.prefix.kind)) {
    // The working directory must be absolute with the same prefix; a relative or empty one
    // therefore rejects every absolute path.
    auto relative = relative_to(norm_cwd, norm_path);
    if (!relative) return std::string(kOutsideRepo);
    candidate = std::move(*relative);
  } else {
    // A relative path is taken as already relative to the working directory. Home and variable
    // references, and paths relative to another drive's current folder, are never resolvable.
    if (trimmed.front() == '~' || trimmed.front() == '$' ||
        norm_path.prefix.kind == PathPrefix::Kind::DiskRelative) {
      return std::string(kOutsideRepo);
    }
    if (norm_path.components.empty()) {
      candidate = std::string(".");
    } else if (norm_path.components.front() == "..") {
      return std::string(kOutsideRepo);
    } else {
      candidate = join(norm_path.components, 0);
    }
  }

  if (candidate != ".") {
    const char first = candidate.front();
    if (first == '$' || first == '/' || first == '\\' || first == '~') {
      return std::string(kOutsideRepo);
    }
  }
  // The result must read back as a plain relative path that stays inside.
  const NormalizedPath check = normalize_path(candidate);
  if (check.prefix.kind != PathPrefix::Kind::Relative) return std::string(kOutsideRepo);
  for (const auto& component : check.components) {
    if (component == "..") return std::string(kOutsideRepo);
  }
  return candidate;
}

}  // namespace wendlow::parser
