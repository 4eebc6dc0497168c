// wendlow-desktop.exe as the self-update test builds it: the real program, except that its
// updater asks the test's loopback release host (WENDLOW_TEST_UPDATE_ENDPOINT) and trusts the
// key made for the test (WENDLOW_TEST_UPDATE_PUBKEY, the Base64 form of its public key file), and
// that it reports itself as version WENDLOW_TEST_VERSION, so one build can stand for an older and
// a newer release. Only this test program reads these; the shipped program has its settings
// compiled in.
#include <cstdlib>
#include <string>

#include "program.hpp"
#include "wendlow/updater/updater.hpp"

int main() {
  namespace updater = wendlow::updater;
  wendlow::desktop::SetupOptions options;
  options.update.make_updater = [](updater::Settings settings, updater::RunningApp app) {
    const char* endpoint = std::getenv("WENDLOW_TEST_UPDATE_ENDPOINT");
    const char* pubkey = std::getenv("WENDLOW_TEST_UPDATE_PUBKEY");
    settings.endpoints = {endpoint != nullptr ? endpoint : ""};
    settings.pubkey = pubkey != nullptr ? pubkey : "";
    app.version = WENDLOW_TEST_VERSION;
    return updater::make_updater(std::move(settings), std::move(app));
  };
  run_desktop_program(std::move(options));
}
