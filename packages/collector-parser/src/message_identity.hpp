#pragma once
// What every message fact copies from its unit, whatever the source.

#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/sync_unit.hpp"

namespace wendlow::parser {

inline void copy_unit_identity(MessageFact& fact, const SyncUnit& unit) {
  fact.agent_id = unit.agent_id;
  fact.normalized_git_remote = unit.normalized_git_remote;
  fact.repo_path_fallback = unit.repo_path_fallback;
  fact.git_branch = unit.git_branch;
  fact.git_head_sha = unit.git_head_sha;
  fact.vendor_started_at = unit.vendor_started_at;
}

}  // namespace wendlow::parser
