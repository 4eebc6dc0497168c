#pragma once
// Test double of the browser for sign-in tests: an opener that, instead of showing the authorize
// page, runs a script on its own thread that sends requests to the attempt's loopback listener.

#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "callback_url.hpp"
#include "wendlow/platform/opener.hpp"

namespace wendlow::embedder::testing {

// What the authorize URL told the browser.
struct AuthorizeRequest {
  std::string url;
  std::string redirect_uri;
  std::string state;
  int port = 0;
};

struct Reply {
  int status = -1;  // -1: no answer (connection failed or closed early)
  std::string content_type;
  std::string body;
};

// One request of `method` for `target` (path and query, sent exactly as given) to 127.0.0.1:port.
inline Reply send(int port, const std::string& method, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  client.set_url_encode(false);
  client.set_keep_alive(false);
  httplib::Request req;
  req.method = method;
  req.path = target;
  auto res = client.send(req);
  if (!res) return {};
  return {res->status, res->get_header_value("Content-Type"), res->body};
}

// One GET of `target` (path and query, sent exactly as given) to host:port.
inline Reply get(int port, const std::string& target, const std::string& host = "127.0.0.1") {
  httplib::Client client(host, port);
  client.set_url_encode(false);
  client.set_keep_alive(false);
  auto res = client.Get(target.c_str());
  if (!res) return {};
  return {res->status, res->get_header_value("Content-Type"), res->body};
}

inline AuthorizeRequest read_authorize_url(std::string_view url) {
  AuthorizeRequest request;
  request.url = std::string(url);
  const auto question = url.find('?');
  if (question == std::string_view::npos) return request;
  const auto query = decode_form_query(url.substr(question + 1));
  if (auto it = query.find("redirect_uri"); it != query.end()) request.redirect_uri = it->second;
  if (auto it = query.find("state"); it != query.end()) request.state = it->second;
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (request.redirect_uri.rfind(kPrefix, 0) == 0) {
    request.port = std::stoi(request.redirect_uri.substr(kPrefix.size()));
  }
  return request;
}

class ScriptedBrowser final : public platform::UrlOpener {
 public:
  using Script = std::function<void(const AuthorizeRequest&)>;
  explicit ScriptedBrowser(Script script) : script_(std::move(script)) {}
  ~ScriptedBrowser() override { join(); }

  Status open_url(std::string_view url) override {
    request_ = read_authorize_url(url);
    ++opened_;
    thread_ = std::thread([this] { script_(request_); });
    return {};
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  int opened() const { return opened_; }
  const AuthorizeRequest& request() const { return request_; }

 private:
  Script script_;
  AuthorizeRequest request_;
  int opened_ = 0;
  std::thread thread_;
};

}  // namespace wendlow::embedder::testing
