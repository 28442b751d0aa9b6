#pragma once
// Prompts of the console front end, read from the controlling terminal.

#include <optional>
#include <string>

#include "core/front_end.h"

namespace nollex {

// Asks on the controlling terminal with echo off. Without a terminal it
// writes "There is no terminal to read the password from." to standard
// error and answers none, so a batch run never waits for input that cannot
// come.
[[nodiscard]] std::optional<std::string> ReadPasswordFromTerminal(const PasswordPrompt& prompt);

// The same on a given terminal (tests use a pseudo-terminal): the prompt is
// written to `terminal` and one line is read from it with echo off.
[[nodiscard]] std::optional<std::string> ReadPasswordFrom(int terminal,
                                                          const PasswordPrompt& prompt);

// A dial-up script's send prompt on a terminal: one line, echo off when
// hidden; the line is answered followed by CR LF.
[[nodiscard]] std::optional<std::string> ReadSendPromptFrom(int terminal, const SendPrompt& prompt);

}  // namespace nollex
