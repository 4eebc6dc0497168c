#include "wendlow/desktop/commands.hpp"

#include <memory>

#include "wendlow/desktop/actions.hpp"
#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/engine.hpp"
#include "wendlow/desktop/error_ring.hpp"
#include "wendlow/desktop/update.hpp"
#include "wendlow/embedder/connection.hpp"
#include "wendlow/embedder/secret_store.hpp"
#include "wendlow/embedder/state_dir.hpp"
#include "wendlow/parser/sync_unit.hpp"
#include "wendlow/platform/folders.hpp"
#include "wendlow/platform/json_writer.hpp"
#include "wendlow/sync/discovery.hpp"

namespace wendlow::desktop {
namespace {

using shell::CommandAnswer;
using shell::CommandError;
using shell::CommandKind;
using shell::CommandRequest;

constexpr std::size_t kRecentErrorLimit = 10;

std::string_view location_of(parser::SourceKind kind) {
  switch (kind) {
    case parser::SourceKind::Claude:
      return "~/.claude/projects";
    case parser::SourceKind::Codex:
      return "~/.codex/sessions";
    case parser::SourceKind::Cursor:
      return "(Cursor state store)";
  }
  return "";
}

std::string json_text(std::string_view text) {
  platform::StringSink sink;
  platform::write_json_string(sink, text);
  return std::move(sink.out);
}

// Removes the secret and the record, stopping at the first failure with its whole chain.
Status remove_connection(platform::CredentialStore& store) {
  auto dir = embedder::state_dir();
  if (!dir) return std::move(dir).error();
  auto record = embedder::load_connection(*dir);
  if (!record) return std::move(record).error();
  if (!*record) return {};
  if (Status st = embedder::delete_collector_secret(store, (*record)->org_id); !st) return st;
  return embedder::delete_connection(*dir);
}

platform::CredentialStore& store_of(const CommandOptions& options) {
  return options.store != nullptr ? *options.store : platform::os_credential_store();
}

platform::UnixClock clock_of(const CommandOptions& options) {
  return options.clock ? options.clock : platform::UnixClock(platform::unix_time_ms);
}

// The commands, each a handler of one page call with the options given at registration.
using CommandHandler = CommandAnswer (*)(const CommandOptions&, const CommandRequest&);

CommandAnswer connection_status(const CommandOptions& options, const CommandRequest& req) {
  auto bus = req.state<AppStateBus>("bus");
  if (!bus) return std::move(bus).error();
  return connection_status_json(
      read_connection_status(**bus, store_of(options), clock_of(options)));
}

CommandAnswer detect_sources(const CommandOptions&, const CommandRequest&) {
  const auto home = platform::home_dir();
  if (!home) return shell::command_error("could not resolve home directory");
  return detected_sources_json(*home);
}

CommandAnswer start_login(const CommandOptions& options, const CommandRequest& req) {
  auto bus = req.state<AppStateBus>("bus");
  if (!bus) return std::move(bus).error();
  auto connector = req.state<Connector>("connector");
  if (!connector) return std::move(connector).error();
  if (Status st = (*connector)->connect(**bus, true); !st) {
    return shell::command_error(st.error().what());
  }
  const ConnectionStatus status =
      read_connection_status(**bus, store_of(options), clock_of(options));
  if (!status.org_id) return shell::command_error("connected but no org id on disk");
  return json_text(*status.org_id);
}

// The sync commands sign in first when there is no connection; an engine that has ended is not
// reported.
CommandAnswer sign_in_then_queue_command(const CommandRequest& req, EngineCommand command) {
  auto bus = req.state<AppStateBus>("bus");
  if (!bus) return std::move(bus).error();
  auto handle = req.state<EngineHandle>("handle");
  if (!handle) return std::move(handle).error();
  auto connector = req.state<Connector>("connector");
  if (!connector) return std::move(connector).error();
  if (auto queued = sign_in_then_queue(bus->get(), connector->get(), handle->get(), command);
      !queued) {
    return shell::command_error(queued.error().what());
  }
  return shell::json_null();
}

CommandAnswer start_syncing(const CommandOptions&, const CommandRequest& req) {
  return sign_in_then_queue_command(req, EngineCommand::kStart);
}

CommandAnswer run_sync(const CommandOptions&, const CommandRequest& req) {
  return sign_in_then_queue_command(req, EngineCommand::kSyncNow);
}

// Pause and resume only queue; an engine that has ended is not reported.
CommandAnswer queue_command(const CommandRequest& req, EngineCommand command) {
  auto handle = req.state<EngineHandle>("handle");
  if (!handle) return std::move(handle).error();
  (void)(*handle)->send(command);
  return shell::json_null();
}

CommandAnswer pause(const CommandOptions&, const CommandRequest& req) {
  return queue_command(req, EngineCommand::kPause);
}

CommandAnswer resume(const CommandOptions&, const CommandRequest& req) {
  return queue_command(req, EngineCommand::kResume);
}

CommandAnswer disconnect(const CommandOptions& options, const CommandRequest& req) {
  auto bus = req.state<AppStateBus>("bus");
  if (!bus) return std::move(bus).error();
  auto handle = req.state<EngineHandle>("handle");
  if (!handle) return std::move(handle).error();
  if (Status st = remove_connection(store_of(options)); !st) {
    return shell::command_error(st.error().what());
  }
  (void)(*handle)->send(EngineCommand::kPause);
  refresh_connection_state(**bus);
  return shell::json_null();
}

CommandAnswer recent_errors(const CommandOptions&, const CommandRequest& req) {
  auto ring = req.state<ErrorRing>("ring");
  if (!ring) return std::move(ring).error();
  // Copied under the ring's lock; written after it is released.
  const auto entries = (*ring)->newest(kRecentErrorLimit);
  platform::StringSink sink;
  sink.append('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) sink.append(',');
    sink.append(std::string_view("{\"level\":"));
    platform::write_json_string(sink, entries[i].level);
    sink.append(std::string_view(",\"message\":"));
    platform::write_json_string(sink, entries[i].message);
    sink.append('}');
  }
  sink.append(']');
  return std::move(sink.out);
}

CommandAnswer clear_errors(const CommandOptions&, const CommandRequest& req) {
  auto ring = req.state<ErrorRing>("ring");
  if (!ring) return std::move(ring).error();
  (*ring)->clear();
  return shell::json_null();
}

CommandAnswer open_dashboard_command(const CommandOptions& options, const CommandRequest&) {
  open_dashboard(options.opener != nullptr ? *options.opener : platform::system_url_opener(),
                 kCommandsTarget);
  return shell::json_null();
}

CommandAnswer update_to_latest(const CommandOptions& options, const CommandRequest& req) {
  auto bus = req.state<AppStateBus>("bus");
  if (!bus) return std::move(bus).error();
  Result<std::string, CommandError> version = std::string();
  if (options.perform_update) {
    version = options.perform_update(req.app(), **bus);
  } else {
    auto state = req.state<UpdateState>("state");
    if (!state) return std::move(state).error();
    // The application handle as the update routine uses it.
    auto host = req.state<UpdateHost>("app");
    if (!host) return std::move(host).error();
    auto run = perform_update(**host, **bus, **state);
    if (run) {
      version = std::move(*run);
    } else {
      version = CommandError{run.error().what()};
    }
  }
  if (!version) return std::move(version).error();
  return "{\"currentVersion\":" + json_text(*version) + "}";
}

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
};

constexpr std::array<CommandEntry, kCommandNames.size()> kCommandTable = {{
    {"connection_status", CommandKind::kInline, connection_status},
    {"detect_sources", CommandKind::kInline, detect_sources},
    {"start_login", CommandKind::kSpawned, start_login},
    {"start_syncing", CommandKind::kSpawned, start_syncing},
    {"run_sync", CommandKind::kSpawned, run_sync},
    {"pause", CommandKind::kInline, pause},
    {"resume", CommandKind::kInline, resume},
    {"disconnect", CommandKind::kInline, disconnect},
    {"recent_errors", CommandKind::kInline, recent_errors},
    {"clear_errors", CommandKind::kInline, clear_errors},
    {"open_dashboard", CommandKind::kInline, open_dashboard_command},
    {"update_to_latest", CommandKind::kSpawned, update_to_latest},
}};

constexpr bool table_follows_names() {
  for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
    if (kCommandTable[i].name != kCommandNames[i]) return false;
  }
  return true;
}
static_assert(table_follows_names(), "the table holds the commands of kCommandNames, in order");

}  // namespace

std::string detected_sources_json(const std::filesystem::path& home) {
  platform::StringSink sink;
  sink.append('[');
  bool first = true;
  for (const auto& count : sync::count_source_files(home)) {
    if (!first) sink.append(',');
    first = false;
    sink.append(std::string_view("{\"source\":"));
    platform::write_json_string(sink, parser::to_text(count.source));
    sink.append(std::string_view(",\"supported\":true,\"location\":"));
    platform::write_json_string(sink, location_of(count.source));
    sink.append(std::string_view(",\"file_count\":"));
    sink.append(std::to_string(count.file_count));
    sink.append('}');
  }
  sink.append(']');
  return std::move(sink.out);
}

void register_commands(shell::AppBuilder& builder, CommandOptions options) {
  const auto shared = std::make_shared<const CommandOptions>(std::move(options));
  for (const CommandEntry& entry : kCommandTable) {
    builder.command(std::string(entry.name), entry.kind,
                    [shared, handler = entry.handler](const CommandRequest& req) {
                      return handler(*shared, req);
                    });
  }
}

}  // namespace wendlow::desktop
