#include "wendlow/desktop/commands.hpp"

#include <memory>

#include "wendlow/desktop/connector.hpp"
#include "wendlow/desktop/dashboard.hpp"
#include "wendlow/desktop/engine.hpp"
#include "wendlow/desktop/error_ring.hpp"
#include "wendlow/desktop/log_event.hpp"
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

// Queues a command; an engine that has ended is not reported.
void queue(const EngineHandle& handle, EngineCommand command) { (void)handle.send(command); }

// Signs in first when no connection exists, then queues `command`.
CommandAnswer connect_then_queue(const CommandRequest& req, EngineCommand command) {
  auto bus = req.state<AppStateBus>("bus");
  if (!bus) return std::move(bus).error();
  auto handle = req.state<EngineHandle>("handle");
  if (!handle) return std::move(handle).error();
  auto connector = req.state<Connector>("connector");
  if (!connector) return std::move(connector).error();
  if (!is_connected()) {
    if (Status st = (*connector)->connect(**bus, false); !st) {
      return shell::command_error(st.error().what());
    }
  }
  queue(**handle, command);
  return shell::json_null();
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
  const auto opts = std::make_shared<const CommandOptions>(std::move(options));
  const auto store = [opts]() -> platform::CredentialStore& {
    return opts->store != nullptr ? *opts->store : platform::os_credential_store();
  };

  builder.command("connection_status", CommandKind::kInline,
                  [opts, store](const CommandRequest& req) -> CommandAnswer {
                    auto bus = req.state<AppStateBus>("bus");
                    if (!bus) return std::move(bus).error();
                    const platform::UnixClock clock =
                        opts->clock ? opts->clock : platform::UnixClock(platform::unix_time_ms);
                    return connection_status_json(read_connection_status(**bus, store(), clock));
                  });

  builder.command("detect_sources", CommandKind::kInline,
                  [](const CommandRequest&) -> CommandAnswer {
                    const auto home = platform::home_dir();
                    if (!home) return shell::command_error("could not resolve home directory");
                    return detected_sources_json(*home);
                  });

  builder.command("start_login", CommandKind::kSpawned,
                  [store, opts](const CommandRequest& req) -> CommandAnswer {
                    auto bus = req.state<AppStateBus>("bus");
                    if (!bus) return std::move(bus).error();
                    auto connector = req.state<Connector>("connector");
                    if (!connector) return std::move(connector).error();
                    if (Status st = (*connector)->connect(**bus, true); !st) {
                      return shell::command_error(st.error().what());
                    }
                    const platform::UnixClock clock =
                        opts->clock ? opts->clock : platform::UnixClock(platform::unix_time_ms);
                    const ConnectionStatus status = read_connection_status(**bus, store(), clock);
                    if (!status.org_id) {
                      return shell::command_error("connected but no org id on disk");
                    }
                    return json_text(*status.org_id);
                  });

  builder.command("start_syncing", CommandKind::kSpawned, [](const CommandRequest& req) {
    return connect_then_queue(req, EngineCommand::kStart);
  });
  builder.command("run_sync", CommandKind::kSpawned, [](const CommandRequest& req) {
    return connect_then_queue(req, EngineCommand::kSyncNow);
  });

  const auto queue_only = [](EngineCommand command) {
    return [command](const CommandRequest& req) -> CommandAnswer {
      auto handle = req.state<EngineHandle>("handle");
      if (!handle) return std::move(handle).error();
      queue(**handle, command);
      return shell::json_null();
    };
  };
  builder.command("pause", CommandKind::kInline, queue_only(EngineCommand::kPause));
  builder.command("resume", CommandKind::kInline, queue_only(EngineCommand::kResume));

  builder.command("disconnect", CommandKind::kInline,
                  [store](const CommandRequest& req) -> CommandAnswer {
                    auto bus = req.state<AppStateBus>("bus");
                    if (!bus) return std::move(bus).error();
                    auto handle = req.state<EngineHandle>("handle");
                    if (!handle) return std::move(handle).error();
                    if (Status st = remove_connection(store()); !st) {
                      return shell::command_error(st.error().what());
                    }
                    queue(**handle, EngineCommand::kPause);
                    refresh_connection_state(**bus);
                    return shell::json_null();
                  });

  builder.command("recent_errors", CommandKind::kInline,
                  [](const CommandRequest& req) -> CommandAnswer {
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
                  });

  builder.command("clear_errors", CommandKind::kInline,
                  [](const CommandRequest& req) -> CommandAnswer {
                    auto ring = req.state<ErrorRing>("ring");
                    if (!ring) return std::move(ring).error();
                    (*ring)->clear();
                    return shell::json_null();
                  });

  builder.command("open_dashboard", CommandKind::kInline,
                  [opts](const CommandRequest&) -> CommandAnswer {
                    platform::UrlOpener& opener =
                        opts->opener != nullptr ? *opts->opener : platform::system_url_opener();
                    // The URL reaches the handler as one argument, never through a shell.
                    if (Status st = opener.open_url(dashboard_url()); !st) {
                      log_event(LogLevel::kError, kCommandsTarget, "failed to open dashboard",
                                {{"error", st.error().what()}});
                    }
                    return shell::json_null();
                  });

  builder.command("update_to_latest", CommandKind::kSpawned,
                  [opts](const CommandRequest& req) -> CommandAnswer {
                    auto bus = req.state<AppStateBus>("bus");
                    if (!bus) return std::move(bus).error();
                    Result<std::string, CommandError> version = std::string();
                    if (opts->perform_update) {
                      version = opts->perform_update(req.app(), **bus);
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
                  });
}

}  // namespace wendlow::desktop
