#include "window_channel.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <cstring>

namespace wendlow::shell::window_ipc {
namespace {

constexpr std::size_t kHeader = 4;
constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 53;

std::vector<FieldShape> fields(std::initializer_list<FieldShape> list) { return list; }

}  // namespace

const std::vector<MessageShape> kHostMessages = {
    {"call", fields({{"url", FieldKind::kText}, {"message", FieldKind::kText}})},
    {"asset",
     fields({{"id", FieldKind::kCount}, {"uri", FieldKind::kText}, {"path", FieldKind::kText}})},
    {"committed", {}},
    {"closed", {}},
    {"log", fields({{"level", FieldKind::kText},
                    {"domain", FieldKind::kText},
                    {"message", FieldKind::kText}})},
};

const std::vector<MessageShape> kWindowMessages = {
    {"open", fields({{"prgname", FieldKind::kText},
                     {"title", FieldKind::kText},
                     {"width", FieldKind::kCount},
                     {"height", FieldKind::kCount},
                     {"resizable", FieldKind::kFlag},
                     {"centered", FieldKind::kFlag},
                     {"page", FieldKind::kText},
                     {"origin", FieldKind::kText},
                     {"scheme", FieldKind::kText},
                     {"icon_size", FieldKind::kCount},
                     {"icon", FieldKind::kText}})},
    {"show", {}},
    {"focus", {}},
    {"run", fields({{"script", FieldKind::kText}})},
    {"asset", fields({{"id", FieldKind::kCount},
                      {"status", FieldKind::kCount},
                      {"type", FieldKind::kText},
                      {"policy", FieldKind::kText},
                      {"body", FieldKind::kText}})},
};

std::string encode_frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  frame.reserve(kHeader + payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  frame.append(payload);
  return frame;
}

std::uint32_t FrameDecoder::length_at(std::size_t at) const {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < kHeader; ++i) {
    n |= std::uint32_t{static_cast<unsigned char>(buffer_[at + i])} << (8 * i);
  }
  return n;
}

Status FrameDecoder::feed(std::string_view bytes) {
  if (broken_) return Error("the channel's framing is broken");
  // What was taken already goes before more is added.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
  if (buffer_.size() >= kHeader && length_at(0) > kMaxFrame) {
    broken_ = true;
    buffer_.clear();
    return Error("a frame is longer than the channel takes");
  }
  return {};
}

std::optional<std::string> FrameDecoder::next() {
  if (broken_ || buffer_.size() - start_ < kHeader) return std::nullopt;
  const std::uint32_t n = length_at(start_);
  if (n > kMaxFrame) {
    broken_ = true;
    return std::nullopt;
  }
  if (buffer_.size() - start_ - kHeader < n) return std::nullopt;
  std::string frame = buffer_.substr(start_ + kHeader, n);
  start_ += kHeader + n;
  // The next frame's length must pass the cap before its bytes are waited for.
  if (buffer_.size() - start_ >= kHeader && length_at(start_) > kMaxFrame) broken_ = true;
  return frame;
}

std::string_view Message::type() const { return object_.at("t").get_string(); }
std::string_view Message::text(std::string_view name) const {
  return object_.at(name).get_string();
}
std::uint64_t Message::count(std::string_view name) const {
  const auto& v = object_.at(name);
  return v.is_uint64() ? v.get_uint64() : static_cast<std::uint64_t>(v.get_int64());
}
bool Message::flag(std::string_view name) const { return object_.at(name).get_bool(); }

Result<Message> parse_message(std::string_view frame, std::span<const MessageShape> shapes) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(frame, ec);
  if (ec) return Error("not JSON: " + ec.message());
  auto* object = value.if_object();
  if (!object) return Error("not a JSON object");
  const auto* type = object->if_contains("t");
  if (!type || !type->is_string()) return Error("no message type");
  const MessageShape* shape = nullptr;
  for (const auto& s : shapes) {
    if (s.type == type->get_string()) shape = &s;
  }
  if (!shape) return Error("unknown message type " + boost::json::serialize(*type));
  if (object->size() != shape->fields.size() + 1) {
    return Error("message " + std::string(shape->type) + " has fields it should not have");
  }
  for (const auto& field : shape->fields) {
    const auto* v = object->if_contains(field.name);
    const std::string where =
        "message " + std::string(shape->type) + ": field " + std::string(field.name);
    if (!v) return Error(where + " is missing");
    switch (field.kind) {
      case FieldKind::kText:
        if (!v->is_string()) return Error(where + " is not a string");
        break;
      case FieldKind::kFlag:
        if (!v->is_bool()) return Error(where + " is not true or false");
        break;
      case FieldKind::kCount: {
        const bool in_range = (v->is_int64() && v->get_int64() >= 0 &&
                               static_cast<std::uint64_t>(v->get_int64()) < kMaxCount) ||
                              (v->is_uint64() && v->get_uint64() < kMaxCount);
        if (!in_range) return Error(where + " is not a count");
        break;
      }
    }
  }
  return Message(std::move(*object));
}

std::string compose(std::string_view type, boost::json::object fields) {
  fields["t"] = type;
  return boost::json::serialize(fields);
}

std::string to_base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

Result<std::string> from_base64(std::string_view text) {
  // GLib's decoder skips what is not of the alphabet; only the alphabet is taken here.
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok) return Error("not base64 text");
  }
  if (text.size() % 4 != 0) return Error("not base64 text");
  const std::string copy(text);
  gsize n = 0;
  guchar* bytes = g_base64_decode(copy.c_str(), &n);
  std::string out(reinterpret_cast<const char*>(bytes), n);
  g_free(bytes);
  return out;
}

FrameChannel::FrameChannel(int fd, FrameFn on_frame, ClosedFn on_closed)
    : fd_(fd), on_frame_(std::move(on_frame)), on_closed_(std::move(on_closed)) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) (void)fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  read_source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               &FrameChannel::on_readable, this);
}

FrameChannel::~FrameChannel() {
  *alive_ = false;
  if (read_source_ != 0) g_source_remove(read_source_);
  if (write_source_ != 0) g_source_remove(write_source_);
  ::close(fd_);
}

Status FrameChannel::send(std::string_view payload) {
  if (closed_) return Error("the channel is closed");
  if (payload.size() > kMaxFrame) return Error("the message is longer than the channel takes");
  out_ += encode_frame(payload);
  flush();
  return {};
}

void FrameChannel::flush() {
  while (out_sent_ < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + out_sent_, out_.size() - out_sent_, MSG_NOSIGNAL);
    if (n > 0) {
      out_sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (write_source_ == 0) {
        write_source_ = g_unix_fd_add(fd_, G_IO_OUT, &FrameChannel::on_writable, this);
      }
      return;
    }
    // The peer is gone; the read side reports it.
    break;
  }
  out_.clear();
  out_sent_ = 0;
}

gboolean FrameChannel::on_writable(gint, GIOCondition, gpointer self) {
  auto* channel = static_cast<FrameChannel*>(self);
  channel->write_source_ = 0;
  channel->flush();
  return G_SOURCE_REMOVE;
}

void FrameChannel::fail(std::string reason) {
  if (closed_) return;
  closed_ = true;
  if (read_source_ != 0) {
    g_source_remove(read_source_);
    read_source_ = 0;
  }
  auto on_closed = on_closed_;  // the call may destroy the channel
  on_closed(std::move(reason));
}

gboolean FrameChannel::on_readable(gint fd, GIOCondition, gpointer self) {
  auto* channel = static_cast<FrameChannel*>(self);
  const std::shared_ptr<bool> alive = channel->alive_;
  char buffer[65536];
  // A bounded share of the loop per turn: a peer that keeps writing cannot starve the rest.
  for (int turn = 0; turn < 64; ++turn) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // Frames that arrived before the end still count.
      channel->read_source_ = 0;
      // A peer that ended with bytes of ours unread resets the connection: it is gone all the
      // same.
      const bool gone = n == 0 || errno == ECONNRESET;
      std::string reason = gone ? "" : std::string("cannot read: ") + std::strerror(errno);
      while (*alive) {
        auto frame = channel->decoder_.next();
        if (!frame) break;
        channel->on_frame_(std::move(*frame));
      }
      if (*alive) channel->fail(std::move(reason));
      return G_SOURCE_REMOVE;
    }
    if (Status s = channel->decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        !s.ok()) {
      channel->read_source_ = 0;
      channel->fail(s.error().what());
      return G_SOURCE_REMOVE;
    }
    while (*alive) {
      auto frame = channel->decoder_.next();
      if (!frame) break;
      channel->on_frame_(std::move(*frame));
    }
    if (!*alive) return G_SOURCE_REMOVE;  // the source went with the channel
    if (channel->decoder_.broken()) {
      channel->read_source_ = 0;
      channel->fail("a frame is longer than the channel takes");
      return G_SOURCE_REMOVE;
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace wendlow::shell::window_ipc
