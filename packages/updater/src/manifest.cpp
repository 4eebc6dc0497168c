#include "wendlow/updater/manifest.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "http.hpp"

namespace wendlow::updater {
namespace {

namespace json = boost::json;

bool digits_at(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

Result<json::object> parse_object(std::string_view body) {
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec) return Error("the update manifest is not valid JSON");
  if (!value.is_object()) return Error("the update manifest is not a JSON object");
  return std::move(value.as_object());
}

Result<std::string> string_field(const json::object& obj, std::string_view key,
                                 std::string_view where) {
  const auto* v = obj.if_contains(key);
  if (v == nullptr || !v->is_string()) {
    return Error("the update manifest has no `" + std::string(key) + "` text" + std::string(where));
  }
  return std::string(v->as_string());
}

Result<Version> version_of(const json::object& obj, std::string& version_text) {
  auto text = string_field(obj, "version", "");
  if (!text) return std::move(text).error();
  const auto version = parse_version(*text);
  if (!version) return Error("the update manifest's version is not a semantic version: " + *text);
  if (const auto* date = obj.if_contains("pub_date"); date != nullptr && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339_date_time(date->as_string())) {
      return Error("the update manifest's pub_date is not a valid date-time");
    }
  }
  if (const auto* notes = obj.if_contains("notes");
      notes != nullptr && !notes->is_null() && !notes->is_string()) {
    return Error("the update manifest's notes are not a text");
  }
  version_text = std::move(*text);
  return *version;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits_at(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits_at(s, 5, 2, month) ||
      s[7] != '-' || !digits_at(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits_at(s, 11, 2, hour) || s[13] != ':' || !digits_at(s, 14, 2, minute) || s[16] != ':' ||
      !digits_at(s, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t pos = 19;
  if (s[pos] == '.') {
    const auto start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  if (pos == s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  int off_h, off_m;
  return (s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() &&
         digits_at(s, pos + 1, 2, off_h) && s[pos + 3] == ':' && digits_at(s, pos + 4, 2, off_m) &&
         off_h <= 23 && off_m <= 59;
}

std::vector<std::string> platform_keys(std::string_view installer_kind) {
#ifdef _WIN32
  const std::string base = "windows-x86_64";
#else
  const std::string base = "linux-x86_64";
#endif
  return {base + "-" + std::string(installer_kind), base};
}

Result<Version> read_manifest_version(std::string_view body, std::string& version_text) {
  auto obj = parse_object(body);
  if (!obj) return std::move(obj).error();
  return version_of(*obj, version_text);
}

Result<Release> read_manifest(std::string_view body, const std::vector<std::string>& keys) {
  auto obj = parse_object(body);
  if (!obj) return std::move(obj).error();
  Release release;
  auto version = version_of(*obj, release.version_text);
  if (!version) return std::move(version).error();
  release.version = std::move(*version);

  const json::object* entry = &*obj;
  std::string where;
  if (const auto* platforms = obj->if_contains("platforms");
      platforms != nullptr && !platforms->is_null()) {
    if (!platforms->is_object()) return Error("the update manifest's platforms are not an object");
    entry = nullptr;
    for (const auto& key : keys) {
      if (const auto* found = platforms->as_object().if_contains(key); found != nullptr) {
        if (!found->is_object()) {
          return Error("the update manifest's entry for " + key + " is not an object");
        }
        entry = &found->as_object();
        where = " for " + key;
        break;
      }
    }
    if (entry == nullptr) {
      std::string names;
      for (const auto& key : keys) names += (names.empty() ? "" : ", ") + key;
      return Error("the update manifest has no entry for this platform (" + names + ")");
    }
  }
  auto url = string_field(*entry, "url", where);
  if (!url) return std::move(url).error();
  // The URL is checked here, as read, so the one that is logged is the one that is fetched.
  if (auto usable = check_update_url(*url); !usable) {
    return std::move(usable).error().context("the update manifest's url" + where +
                                             " cannot be used");
  }
  auto signature = string_field(*entry, "signature", where);
  if (!signature) return std::move(signature).error();
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace wendlow::updater
