// Serves the window's page on 127.0.0.1 exactly as the shell does: the compiled-in UI files,
// through the shell's own asset server, under the configured content security policy with a
// fresh nonce per page load. For the browser tests.
//
//   wendlow-ui-test-server [--sink URL]
//
// Prints "listening PORT" once the socket is bound, and ends when its standard input closes, so
// it never outlives the test that started it. With --sink it also serves /probe/index.html: a
// page under the same policy that carries an inline script, a style attribute and an iframe of
// URL, which the policy must all block.

#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "wendlow/desktop/app_config.hpp"
#include "wendlow/desktop/embedded_ui.hpp"
#include "wendlow/shell/assets.hpp"

namespace {

using wendlow::desktop::EmbeddedUiFiles;

std::string probe_page(const std::string& sink) {
  std::string page = R"html(<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>probe</title>
    <style nonce="@NONCE@">
      #by-nonce { color: rgb(0, 0, 255); }
    </style>
  </head>
  <body>
    <p id="by-nonce">styled by the nonce</p>
    <p id="by-attribute" style="color: rgb(255, 0, 0)">styled by an attribute</p>
    <script>window.inlineScriptRan = true;</script>
    <iframe id="frame" src="@SINK@frame"></iframe>
    <object id="object" data="@SINK@object"></object>
  </body>
</html>
)html";
  const auto replace_all = [&](std::string_view token, std::string_view value) {
    for (auto pos = page.find(token); pos != std::string::npos; pos = page.find(token, pos)) {
      page.replace(pos, token.size(), value);
      pos += value.size();
    }
  };
  replace_all("@NONCE@", wendlow::shell::kStyleNoncePlaceholder);
  replace_all("@SINK@", sink);
  return page;
}

void answer(const EmbeddedUiFiles& files, const httplib::Request& req, httplib::Response& res) {
  auto served =
      wendlow::shell::serve_asset(files, wendlow::desktop::kContentSecurityPolicy, req.path, {});
  if (!served.ok()) {
    res.status = 500;
    res.set_content(served.error().what(), "text/plain");
    return;
  }
  if (!*served) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  res.set_header("Content-Security-Policy", (*served)->content_security_policy);
  res.set_header("Cache-Control", "no-store");
  res.set_content((*served)->body, (*served)->mime_type);
}

}  // namespace

int main(int argc, char** argv) {
  std::string sink;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sink" && i + 1 < argc) {
      sink = argv[++i];
    } else {
      std::fprintf(stderr, "usage: wendlow-ui-test-server [--sink URL]\n");
      return 2;
    }
  }
  const EmbeddedUiFiles app_files = EmbeddedUiFiles::compiled_in();
  const std::string probe = probe_page(sink);
  const EmbeddedUiFiles probe_files(
      {{"/index.html", {reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size()}}}, {},
      {});

  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (!sink.empty() && req.path.rfind("/probe/", 0) == 0) {
      httplib::Request inner = req;
      inner.path = req.path.substr(6);
      answer(probe_files, inner, res);
      return;
    }
    answer(app_files, req, res);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind a loopback port\n");
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });
  std::printf("listening %d\n", port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  serving.join();
  return 0;
}
