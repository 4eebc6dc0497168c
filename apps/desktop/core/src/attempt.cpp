#include "wendlow/desktop/attempt.hpp"

namespace wendlow::desktop {

SyncOutcome fold_source_outcomes(const std::vector<embedder::SourceOutcome>&) { return {}; }
SyncOutcome run_sync_worker(SyncJob, const SyncCycleRunner&) { return {}; }
void run_sync_attempt(AppStateBus&, Settings&, const SyncEnv&) {}
void refresh_source_counts(AppStateBus&, const HomeDirSource&) {}

}  // namespace wendlow::desktop
