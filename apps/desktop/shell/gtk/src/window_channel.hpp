#pragma once
// The private channel between the program and its window process. The program keeps no web view
// of its own: each shown window lives in a process of its own (wendlow-window, beside the
// program's file), started on show and ended on hide, so a program that waits in the tray holds
// neither the web engine's libraries nor a graphics driver. The two ends of a socket pair are the
// channel; the window process inherits its end as descriptor kChannelFd and nothing else can
// connect to it.
//
// On the channel: frames of a 4-byte little-endian length and that many bytes of one JSON object
// {"t": type, ...fields}. Each side checks every message against the table of what it accepts
// (kHostMessages in the program, kWindowMessages in the window process): exactly the listed
// fields with their types, nothing more.
//
//   program -> window: open (first, once), show, focus, run (a script for the page), asset (the
//                      answer to a request of one of the page's files)
//   window -> program: call (a page message and the page's URL), asset (a request for a file of
//                      the application's origin), committed (a new page), closed (the user
//                      closed the window), log (a line for the program's logging)

#include <glib.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wendlow/platform/error.hpp"

namespace wendlow::shell::window_ipc {

// The window process's program file, in the folder of the program's own.
inline constexpr std::string_view kWindowProgram = "wendlow-window";
// The descriptor of the window process's end of the channel.
inline constexpr int kChannelFd = 3;
// The longest frame either side takes: far above the largest page file or page message.
inline constexpr std::size_t kMaxFrame = std::size_t{16} << 20;

// One frame around `payload`.
std::string encode_frame(std::string_view payload);

// Cuts a byte stream into frames. A length above kMaxFrame breaks the stream for good.
class FrameDecoder {
 public:
  Status feed(std::string_view bytes);
  // The next whole frame, if one has arrived.
  std::optional<std::string> next();
  bool broken() const { return broken_; }

 private:
  std::uint32_t length_at(std::size_t at) const;
  std::string buffer_;
  std::size_t start_ = 0;
  bool broken_ = false;
};

enum class FieldKind {
  kText,   // a JSON string
  kCount,  // a non-negative integer below 2^53
  kFlag,   // true or false
};
struct FieldShape {
  std::string_view name;
  FieldKind kind;
};
struct MessageShape {
  std::string_view type;
  std::vector<FieldShape> fields;
};

// The messages the program takes from a window process, and those a window process takes.
extern const std::vector<MessageShape> kHostMessages;
extern const std::vector<MessageShape> kWindowMessages;

// One message that matched its shape; the accessors take the names of its shape's fields.
class Message {
 public:
  explicit Message(boost::json::object object) : object_(std::move(object)) {}
  std::string_view type() const;
  std::string_view text(std::string_view name) const;
  std::uint64_t count(std::string_view name) const;
  bool flag(std::string_view name) const;

 private:
  boost::json::object object_;
};

// Parses one frame strictly (RFC 8259 JSON, one object) and checks it against `shapes`.
Result<Message> parse_message(std::string_view frame, std::span<const MessageShape> shapes);

// The compact JSON text of a message of `type` with `fields`.
std::string compose(std::string_view type, boost::json::object fields);

// Bytes as base64 text and back (page files and the window icon travel as text).
std::string to_base64(std::string_view bytes);
Result<std::string> from_base64(std::string_view text);

// One end of the channel on the main loop: frames in through `on_frame`, out through `send`
// (queued while the socket is full, so neither side ever blocks on the other). `on_closed` is
// called once when the channel ends: with an empty reason when the peer has gone (closed its end,
// or ended with bytes unread), else with what went wrong (a broken framing, a failed read). Either
// callback may destroy the channel. Main thread only.
class FrameChannel {
 public:
  using FrameFn = std::function<void(std::string)>;
  using ClosedFn = std::function<void(std::string reason)>;

  // Takes over `fd`, a connected stream socket.
  FrameChannel(int fd, FrameFn on_frame, ClosedFn on_closed);
  ~FrameChannel();
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  Status send(std::string_view payload);

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
  void flush();
  void fail(std::string reason);

  int fd_;
  FrameFn on_frame_;
  ClosedFn on_closed_;
  FrameDecoder decoder_;
  std::string out_;
  std::size_t out_sent_ = 0;  // of out_
  guint read_source_ = 0;
  guint write_source_ = 0;
  bool closed_ = false;
  // Cleared by the destructor, so a callback that destroyed the channel stops the loop over it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace wendlow::shell::window_ipc
