#pragma once
// The commands of the network subsystem, registered at start-up.

namespace nollex {

// Registers Forget Password (609) and Change Password (610) and plugs the
// saved-password work into start-up: an old settings file's Base64 password
// is moved into the credential store, and Forget Password is enabled when a
// saved POP password exists.
void InstallNetCommands();

}  // namespace nollex
