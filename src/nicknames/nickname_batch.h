#pragma once
// The address book and answering mail from the console:
//   nicknames                          every nickname and its addresses
//   nickname NAME [ADDRESS...]         show one, or set its addresses
//   expand TEXT                        the addresses TEXT stands for, as sending expands it
//   reply MAILBOX INDEX [--all] [--to ADDR] < WORDS
//   forward MAILBOX INDEX --to ADDR < WORDS
//   redirect MAILBOX INDEX --to ADDR
//   import-vcard FILE                  the contacts of a vCard file as nicknames
//   export-vcard FILE                  every nickname into a vCard file
//   send-again MAILBOX INDEX           a new message made from the message, as it was
// The answers are queued in Out; the words read from standard input go
// before the quoted text.

#include <span>
#include <string>

namespace nollex {

[[nodiscard]] int RunBatchNicknames(std::span<const std::string> arguments);
[[nodiscard]] int RunBatchNickname(std::span<const std::string> arguments);
[[nodiscard]] int RunBatchExpand(std::span<const std::string> arguments);
[[nodiscard]] int RunBatchReply(std::span<const std::string> arguments);
[[nodiscard]] int RunBatchForward(std::span<const std::string> arguments);
[[nodiscard]] int RunBatchRedirect(std::span<const std::string> arguments);
[[nodiscard]] int RunBatchImportVCard(std::span<const std::string> arguments);
[[nodiscard]] int RunBatchExportVCard(std::span<const std::string> arguments);
// The attachments a received message names are taken only from
// `attachmentDirectory` (the mail check's).
[[nodiscard]] int RunBatchSendAgain(std::span<const std::string> arguments,
                                    const std::string& attachmentDirectory);

}  // namespace nollex
