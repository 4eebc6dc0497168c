#include "wendlow/updater/build_settings.hpp"

#include "wendlow/updater/updater.hpp"

namespace wendlow::updater {

Settings build_settings() {
  Settings settings;
  settings.endpoints = {generated::kEndpoint};
  settings.pubkey = generated::kPubkey;
  settings.installer_kind = generated::kInstallerKind;
  return settings;
}

}  // namespace wendlow::updater
