#pragma once
// The page's side of the bridge, run in every page before the page's own script. It defines
//   window.__WENDLOW__.core.invoke(command, args)  -> Promise of the command's JSON answer,
//                                                     rejected with the error text
//   window.__WENDLOW__.event.listen(event, handler) -> Promise of an unlisten function; the
//                                                     handler gets {event, id, payload}
//   window.__WENDLOW__.event.unlisten(event, id)    -> Promise
// and posts each call as one JSON message {"id":n,"cmd":"…","args":{…}} to the native message
// handler named kBridgeHandlerName (WebKitGTK), or over the web view's message channel
// (WebView2's window.chrome.webview). The native side answers through
//   window.__WENDLOW_NATIVE__.reply(id, ok, value)  and delivers events through
//   window.__WENDLOW_NATIVE__.event(listenerId, event, payload).

#include <cstdint>
#include <string>
#include <string_view>

#include "wendlow/shell/app.hpp"

namespace wendlow::shell {

inline constexpr std::string_view kBridgeHandlerName = "wendlow";

// The script text.
std::string_view page_bridge_script();

// One page message, parsed. Fails on anything but an object with a positive integer "id", a
// string "cmd" and (when present) an object "args".
struct BridgeMessage {
  std::uint64_t id = 0;
  std::string command;
  std::string args_json = "{}";
};
Result<BridgeMessage> parse_bridge_message(std::string_view json);

// The script that answers the call `id` in the page.
std::string bridge_reply_script(std::uint64_t id, const CommandAnswer& answer);
// The script that hands an event to the page listener `listener_id`.
std::string bridge_event_script(std::uint64_t listener_id, std::string_view event,
                                std::string_view payload_json);

}  // namespace wendlow::shell
