#pragma once
// Change Password: changes the POP password on the server through the
// password service on the POP host. The service speaks a small line
// protocol: a greeting, then "user NAME", "pass OLD", "newpass NEW" and
// "quit", each answered by a line with a three-digit code (2xx accepted,
// 4xx/5xx refused with a text after the code).

namespace nollex {

// The whole command: the account checks, the three prompts, the dialogue
// and its alerts. 1 changed, -1 failed (reported), -2 cancelled.
int ChangePassword();

}  // namespace nollex
