#include "wendlow/shell/bridge.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "wendlow/platform/json_writer.hpp"

namespace wendlow::shell {
namespace {

constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__WENDLOW__) return;
  // WebKitGTK's script-message handler, or WebView2's web-message channel; taken before the
  // page's own script runs, so the page cannot put another one in its place.
  const webview = window.chrome && window.chrome.webview;
  const handler = (window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.wendlow) ||
      (webview && { postMessage: function (m) { webview.postMessage(m); } });
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  function call(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        handler.postMessage(JSON.stringify({ id: id, cmd: String(cmd),
                                             args: args === undefined ? {} : args }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  const event = Object.freeze({
    listen: function (name, fn) {
      return call('event:listen', { event: String(name) }).then(function (id) {
        listeners.set(id, fn);
        return function () { return event.unlisten(name, id); };
      });
    },
    unlisten: function (name, id) {
      listeners.delete(id);
      return call('event:unlisten', { event: String(name), id: id });
    },
  });
  const core = Object.freeze({ invoke: function (cmd, args) { return call(cmd, args); } });
  Object.defineProperty(window, '__WENDLOW__', { value: Object.freeze({ core: core, event: event }) });
  Object.defineProperty(window, '__WENDLOW_NATIVE__', { value: Object.freeze({
    reply: function (id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    event: function (id, name, payload) {
      const fn = listeners.get(id);
      if (fn) fn({ event: name, id: id, payload: payload });
    },
  }) });
})();
)JS";

}  // namespace

std::string_view page_bridge_script() { return kScript; }

Result<BridgeMessage> parse_bridge_message(std::string_view json) {
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(json, ec);
  if (ec) return Error("bridge message is not JSON: " + ec.message());
  const auto* obj = v.if_object();
  if (!obj) return Error("bridge message is not an object");
  BridgeMessage out;
  const auto* id = obj->if_contains("id");
  if (!id) return Error("bridge message has no id");
  if (const auto* i = id->if_int64(); i && *i > 0) {
    out.id = static_cast<std::uint64_t>(*i);
  } else if (const auto* u = id->if_uint64(); u && *u > 0) {
    out.id = *u;
  } else {
    return Error("bridge message id is not a positive integer");
  }
  const auto* cmd = obj->if_contains("cmd");
  if (!cmd || !cmd->is_string()) return Error("bridge message has no command");
  out.command = std::string(cmd->get_string());
  if (const auto* args = obj->if_contains("args")) {
    if (!args->is_object()) return Error("bridge message arguments are not an object");
    out.args_json = boost::json::serialize(*args);
  }
  return out;
}

std::string bridge_reply_script(std::uint64_t id, const CommandAnswer& answer) {
  platform::StringSink s;
  s.append(std::string_view("window.__WENDLOW_NATIVE__.reply("));
  s.append(std::string_view(std::to_string(id)));
  if (answer.ok()) {
    s.append(std::string_view(",true,"));
    s.append(std::string_view(answer.value()));
  } else {
    s.append(std::string_view(",false,"));
    platform::write_json_string(s, answer.error().text);
  }
  s.append(std::string_view(");"));
  return std::move(s.out);
}

std::string bridge_event_script(std::uint64_t listener_id, std::string_view event,
                                std::string_view payload_json) {
  platform::StringSink s;
  s.append(std::string_view("window.__WENDLOW_NATIVE__.event("));
  s.append(std::string_view(std::to_string(listener_id)));
  s.append(',');
  platform::write_json_string(s, event);
  s.append(',');
  s.append(payload_json);
  s.append(std::string_view(");"));
  return std::move(s.out);
}

}  // namespace wendlow::shell
