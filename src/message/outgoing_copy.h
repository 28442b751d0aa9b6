#pragma once
// A received message transferred into Out becomes an outgoing message: only
// the six stored fields (To, From, Subject, Cc, Bcc, X-Attachments) and the
// body survive, From being the user's own From line.

#include "store/mailbox.h"

namespace nollex {

// Stores the outgoing form of `received` at the end of Out (state
// sendable or not sendable, as its recipients make it). When the text holds
// an "Unsent message follows" line (a bounce), the message after it is
// used. The new summary, or none after an alert.
[[nodiscard]] SummaryPtr MakeOutgoingCopy(Summary& received, Mailbox& out);

// Lets the transfer into Out use it (store/transfer.h).
void InstallOutgoingCopyHook();

}  // namespace nollex
