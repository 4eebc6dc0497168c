#pragma once
// The data of the access-control table (access_control_table.cpp).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace wendlow::desktop::acl_data {

inline constexpr std::string_view kMainWindowPattern = "main";
inline constexpr std::uint64_t kOpenUrlScope = 1;

struct GrantedCommands {
  std::string_view module;
  std::vector<std::string_view> commands;
  int copies;  // identical entries per command
  std::optional<std::uint64_t> scope;
};

extern const std::vector<std::string_view> kManifests;
extern const std::vector<GrantedCommands> kGranted;

}  // namespace wendlow::desktop::acl_data
