#include "wendlow/embedder/sync.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "wendlow/api/client.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/parser/json.hpp"
#include "wendlow/parser/redaction.hpp"
#include "wendlow/platform/files.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/platform/memory.hpp"
#include "wendlow/platform/thread.hpp"
#include "wendlow/platform/utf8.hpp"
#include "wendlow/sync/batch_assembly.hpp"
#include "wendlow/sync/cursor_store.hpp"
#include "wendlow/sync/discovery.hpp"
#include "wendlow/sync/git.hpp"
#include "wendlow/sync/unit_preparation.hpp"

namespace wendlow::embedder {

namespace {

using parser::SourceKind;

// Preparations in progress at most, one per worker. The batch phase and the cursor writer take one
// unit at a time, and eight workers already prepare faster than they take: on a machine with more
// cores, each further worker made a backfill slower and larger (its own heap, its records in
// progress, more waiting on shared locks).
constexpr std::size_t kMaxPreparations = 8;
// A file being prepared holds its decoded records at once. Large files are started only while the
// large files in progress stay within this many bytes (one always may), so a few very large
// transcripts cannot exhaust memory; small ones need no budget, as at most one per worker is in
// progress.
constexpr std::uint64_t kPreparationByteBudget = 160ull << 20;
constexpr std::uint64_t kLargeFileBytes = 4ull << 20;
// A file decoded on threads of its own keeps that many cores busy while it decodes: two of them
// at once use all of a laptop's cores, and each more would only add its window and arenas.
constexpr std::size_t kMaxSharedDecodes = 2;
// Prepared units wait for the batch phase in a queue of at most this many units and bytes of
// facts (one may always wait), so that memory depends on the transcripts in progress and not on
// how many a source has.
constexpr std::size_t kMaxWaitingUnits = 32;
constexpr std::uint64_t kMaxWaitingBytes = 64ull << 20;

// Prepares and parses the changed files on a pool of workers, with at most kMaxPreparations in
// progress, and hands the units to the batch phase in the order the preparations finish, through
// a bounded queue: a worker whose unit finds the queue full waits for the batch phase to take one.
class PreparationPipeline {
 public:
  PreparationPipeline(const std::vector<sync::TranscriptFile>& files, SourceKind source,
                      sync::GitInfoCache& git)
      : files_(files), source_(source), git_(git) {
    const unsigned hw = std::max(4u, std::thread::hardware_concurrency());
    // The large files start first, largest first: the longest preparations then overlap all the
    // others instead of ending the cycle alone. The small ones follow in listed order.
    for (std::size_t i = 0; i < files.size(); ++i) {
      (files[i].size >= kLargeFileBytes ? large_ : small_).push_back(i);
    }
    std::stable_sort(large_.begin(), large_.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    const std::size_t workers = std::min<std::size_t>({kMaxPreparations, hw, files.size()});
    for (std::size_t i = 0; i < workers; ++i) pool_.emplace_back([this] { work(); });
  }
  ~PreparationPipeline() { abort(); }
  PreparationPipeline(const PreparationPipeline&) = delete;
  PreparationPipeline& operator=(const PreparationPipeline&) = delete;

  // The next prepared unit in completion order; none once every file is prepared and every unit
  // taken. Blocks until one of the two.
  std::optional<sync::ParsedUnit> next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !ready_.empty() || finished(); });
    if (ready_.empty()) return std::nullopt;
    Waiting w = std::move(ready_.front());
    ready_.pop_front();
    waiting_bytes_ -= w.bytes;
    cv_.notify_all();
    return std::move(w.unit);
  }

  // The batch phase is over: units still to come are dropped, but the remaining files are still
  // read so that the unreadable ones are counted as before. Returns that count.
  std::uint32_t finish() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      ready_.clear();
      waiting_bytes_ = 0;
    }
    cv_.notify_all();
    pool_.clear();  // joins
    return unreadable_;
  }

  // The cycle failed: no further file is started.
  void abort() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      aborted_ = true;
      ready_.clear();
      waiting_bytes_ = 0;
    }
    cv_.notify_all();
    pool_.clear();
  }

 private:
  struct Waiting {
    sync::ParsedUnit unit;
    std::uint64_t bytes = 0;  // of its facts' JSON
  };

  bool all_started() const { return next_large_ >= large_.size() && next_small_ >= small_.size(); }
  bool finished() const { return all_started() && running_ == 0; }
  static bool shared_decode(const sync::TranscriptFile& file) {
    return file.size >= sync::kSharedDecodeBytes;
  }
  bool large_fits() const {
    if (next_large_ >= large_.size()) return false;
    const sync::TranscriptFile& file = files_[large_[next_large_]];
    if (shared_decode(file) && shared_decodes_ >= kMaxSharedDecodes) return false;
    return large_bytes_ == 0 || large_bytes_ + file.size <= kPreparationByteBudget;
  }
  // The next file a free worker may start: a large one within the budget, else a small one.
  std::optional<std::size_t> next_file() const {
    if (large_fits()) return large_[next_large_];
    if (next_small_ < small_.size()) return small_[next_small_];
    return std::nullopt;
  }

  void work() {
    // Below the batch phase, which these workers feed: its upload threads and the cursor store's
    // writer are the cycle's one line of work, and each core they wait for while a worker holds
    // it delays the end of the cycle; the workers take whatever cores those leave free. The
    // threads a worker starts for a large transcript run at its priority.
    (void)platform::lower_this_thread_priority();
    sync::PreparationScratch scratch;  // this worker's read buffers and records' arena
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return aborted_ || all_started() || next_file(); });
      if (aborted_ || all_started()) return;
      const std::size_t index = *next_file();
      const sync::TranscriptFile& file = files_[index];
      const bool large = file.size >= kLargeFileBytes;
      (large ? next_large_ : next_small_) += 1;
      const bool wanted = !closed_;
      ++running_;
      if (large) large_bytes_ += file.size;
      if (shared_decode(file)) ++shared_decodes_;
      lock.unlock();

      sync::PreparedUnit prepared = sync::prepare_unit(file, source_, git_, scratch);
      std::optional<sync::ParsedUnit> parsed;
      const bool readable = std::holds_alternative<parser::SyncUnit>(prepared);
      if (readable && wanted) {
        parsed = sync::parse_unit(source_, std::move(std::get<parser::SyncUnit>(prepared)));
      }
      // Drops whatever is left of the records: their arena goes back in one piece, a large
      // transcript's pages to the system.
      prepared = sync::Unreadable{};

      lock.lock();
      if (large) large_bytes_ -= file.size;  // the records are gone
      if (shared_decode(file)) --shared_decodes_;
      if (!readable) ++unreadable_;
      if (parsed) {
        std::uint64_t bytes = 0;
        for (const auto& d : parsed->digests) bytes += static_cast<std::uint64_t>(d.json_len);
        // Wait for room; the batch phase takes units as it assembles batches.
        cv_.notify_all();
        cv_.wait(lock, [&] {
          return closed_ || ready_.empty() ||
                 (ready_.size() < kMaxWaitingUnits && waiting_bytes_ + bytes <= kMaxWaitingBytes);
        });
        if (!closed_) {
          ready_.push_back(Waiting{std::move(*parsed), bytes});
          waiting_bytes_ += bytes;
        }
      }
      --running_;
      cv_.notify_all();
    }
  }

  const std::vector<sync::TranscriptFile>& files_;
  const SourceKind source_;
  sync::GitInfoCache& git_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::size_t> large_, small_;  // indexes into files_, in start order
  std::size_t next_large_ = 0, next_small_ = 0, running_ = 0;
  std::uint64_t large_bytes_ = 0;    // sizes of the large files being prepared
  std::size_t shared_decodes_ = 0;   // of them, those decoded on threads of their own
  std::uint64_t waiting_bytes_ = 0;  // facts of the waiting units
  std::deque<Waiting> ready_;
  std::uint32_t unreadable_ = 0;
  bool closed_ = false, aborted_ = false;
  std::vector<std::jthread> pool_;
};

Result<SourceOutcome> sync_source(SourceKind source, const SyncCycleArgs& args,
                                  sync::CursorStore& store, std::int64_t cutoff,
                                  sync::GitInfoCache& git, sync::BatchIdGenerator& ids,
                                  const sync::PostBatchFn& post) {
  SourceOutcome outcome;
  outcome.source = source;
  const auto root = sync::source_root(args.home_dir, source);
  if (!root) return outcome;

  auto listed = sync::list_transcript_files(*root);
  outcome.files_listed = listed.size();
  auto changed = sync::select_changed_files(std::move(listed), store, source, cutoff);
  if (!changed) return std::move(changed).error().to_error().context("select changed files");
  outcome.files_changed = changed->size();
  if (changed->empty()) return outcome;

  // Preparation and the batch phase overlap: units are assembled into batches as they are
  // prepared, in the order their preparations finish.
  std::uint32_t unreadable = 0;
  Result<sync::BatchPhaseTally> tally = sync::BatchPhaseTally{};
  {
    // The cycle holds the database's lock, so a source without fact cursors yet (a first
    // backfill) has its facts answered "new" without a look-up each. When the check itself fails
    // every fact is simply looked up.
    (void)store.track_own_fact_cursors(source);
    // Before the workers start: compiling the patterns beside their decoding would take several
    // times as long, and the first units, which start the uploads and the cursor writes, would
    // wait for it.
    parser::prepare_redaction();
    PreparationPipeline pipeline(*changed, source, git);
    sync::BatchHeaderTemplate header;
    header.source = source;
    tally = sync::run_batch_phase(
        store, header, [&pipeline] { return pipeline.next(); }, ids, post, args.limits.split);
    if (!tally) return std::move(tally).error();  // the pipeline is aborted on the way out
    unreadable = pipeline.finish();
  }
  // The facts and batches of the source are gone; give the heap's free memory back rather than
  // keeping it in the workers' allocator arenas, and the decoders' buffers with it.
  parser::release_decoder_buffers();
  platform::release_free_memory();
  if (unreadable > 0) {
    outcome.failed += unreadable;
    outcome.first_error = "unreadable transcript";
  }
  outcome.advanced += tally->advanced;
  outcome.failed += tally->failed;
  outcome.stopped = tally->stopped;
  if (tally->first_error) outcome.first_error = tally->first_error->display();
  return outcome;
}

struct StoreSetup {
  sync::CursorStore store;
  bool replay = false;
  std::optional<std::int64_t> last;
};

// Opens the cursor store and reads what the cycle needs of it before the first source.
Result<StoreSetup> open_and_read_store(const std::filesystem::path& db_path,
                                       const std::string& org_id) {
  const std::string path_text = platform::path_to_utf8(db_path);
  if (!platform::is_valid_utf8(path_text) || path_text.find('\0') != std::string::npos) {
    return Error("database path is not valid UTF-8 text").context("open cursor store");
  }
  auto opened = sync::open_cursor_store(db_path, org_id);
  if (!opened) return std::move(opened).error().to_error().context("open cursor store");
  StoreSetup setup{std::move(opened).value(), false, std::nullopt};
  if (auto r = setup.store.repair_legacy_cursors(); !r) {
    return std::move(r).error().to_error().context("repair legacy cursor state");
  }
  auto replay = setup.store.replay_backfill_pending();
  if (!replay) return std::move(replay).error().to_error().context("read replay backfill marker");
  auto last = setup.store.last_complete_sync();
  if (!last) return std::move(last).error().to_error().context("read last complete sync");
  setup.replay = *replay;
  setup.last = *last;
  return setup;
}

}  // namespace

std::int64_t sync_cutoff_ms(std::int64_t now_ms, BackfillWindow window, bool replay_pending,
                            std::optional<std::int64_t> last_complete_sync) {
  if (replay_pending && window == 255) window = 0;
  // Saturating: a cycle time near the int64 limits must not overflow.
  auto minus = [](std::int64_t a, std::int64_t b) {
    std::int64_t r;
    return __builtin_sub_overflow(a, b, &r) ? std::numeric_limits<std::int64_t>::min() : r;
  };
  switch (window) {
    case 0:
      return minus(now_ms, 604800000);
    case 1:
      return minus(now_ms, 2592000000);
    case 2:
      return minus(now_ms, 31536000000);
    default:
      if (last_complete_sync) {
        return std::max(minus(now_ms, 31536000000),
                        minus(std::min(now_ms, *last_complete_sync), 86400000));
      }
      return minus(now_ms, 86400000);
  }
}

Result<std::vector<SourceOutcome>> run_sync_cycle(SyncCycleArgs args) {
  parser::add_known_secret(args.collector_secret);  // never to leave in a fact
  api::IngestClientConfig config;
  config.base_url = args.ingest_url;
  config.collector_secret = args.collector_secret;
  config.request_timeout = args.limits.request_timeout;
  config.retry_base_delay = args.limits.retry_base_delay;
  config.max_retries = args.limits.max_retries;
  config.low_speed_time = args.limits.low_speed_time;
  auto client = api::build_http_client(std::move(config));
  if (!client) return std::move(client).error().context("build ingest client");

  auto db_path = cursor_db_path(args.org_id);
  if (!db_path) return std::move(db_path).error();
  // Two cycles on one database would upload the same facts twice and could trip over each other's
  // schema set-up; the lock file beside the database keeps them one after the other.
  std::filesystem::path lock_path = *db_path;
  lock_path += ".lock";
  auto lock = platform::lock_file_exclusive(lock_path, args.limits.lock_wait);
  if (!lock) return std::move(lock).error().context("lock cursor database");
  if (!lock->has_value()) {
    return Error("another sync cycle is using " + db_path->string() + "; it did not end within " +
                 std::to_string(args.limits.lock_wait.count()) + " ms")
        .context("lock cursor database");
  }
  auto setup = open_and_read_store(*db_path, args.org_id);
  std::optional<std::string> notice;
  if (!setup && sync::cursor_db_damaged(*db_path)) {
    // Every later cycle would fail the same way and nothing would be delivered again. A new
    // database sends facts the service may already hold, which at-least-once delivery allows.
    auto aside = sync::move_damaged_cursor_db(*db_path, args.now_ms);
    if (!aside) return std::move(aside).error().context("move damaged cursor database aside");
    notice = "the cursor database was damaged; it was moved to " + aside->string() +
             " and a new one was started";
    setup = open_and_read_store(*db_path, args.org_id);
  }
  if (!setup) return std::move(setup).error();
  sync::CursorStore& store = setup->store;
  const bool replay = setup->replay;

  const std::int64_t cutoff =
      sync_cutoff_ms(args.now_ms, args.backfill_window, replay, setup->last);
  sync::GitInfoCache git;
  sync::BatchIdGenerator ids(args.client_label,
                             static_cast<std::uint64_t>(std::max<std::int64_t>(args.now_ms, 0)));
  const sync::PostBatchFn post = sync::post_with(*client);

  std::vector<SourceOutcome> outcomes;
  for (SourceKind source : {SourceKind::Claude, SourceKind::Codex, SourceKind::Cursor}) {
    auto outcome = sync_source(source, args, store, cutoff, git, ids, post);
    if (!outcome) return std::move(outcome).error();
    outcome->notice = notice;
    outcomes.push_back(std::move(*outcome));
  }

  const bool clean = std::all_of(outcomes.begin(), outcomes.end(), [](const SourceOutcome& o) {
    return o.failed == 0 && !o.stopped;
  });
  if (clean) {
    if (auto s = store.record_complete_sync(args.now_ms); !s) {
      return std::move(s).error().to_error().context("record complete sync");
    }
    if (replay) {
      if (auto s = store.finish_replay_backfill(); !s) {
        return std::move(s).error().to_error().context("mark replay backfill complete");
      }
    }
  }
  return outcomes;
}

std::string outcomes_json(const std::vector<SourceOutcome>& outcomes) {
  platform::StringSink s;
  platform::JsonObjectWriter json(s);
  json.begin_array();
  for (const auto& o : outcomes) {
    json.begin_object()
        .field("source", parser::to_text(o.source))
        .field("first_error", o.first_error)
        .field("files_listed", o.files_listed)
        .field("files_changed", o.files_changed)
        .field("advanced", o.advanced)
        .field("failed", o.failed)
        .field("stopped", o.stopped);
    // Written only when something out of the ordinary happened (a damaged database moved aside).
    if (o.notice) json.field("notice", *o.notice);
    json.end_object();
  }
  json.end_array();
  return std::move(s.out);
}

}  // namespace wendlow::embedder
