#pragma once
// Answering a message: Reply (and Reply to All), Forward, Redirect and Send
// Again build a new outgoing message out of an old one; Paste As Quotation
// quotes a text the same way a reply does.
//
// How the recipients of a reply are chosen:
//   - an explicit recipient (the Reply To submenu) wins;
//   - else Reply-To, else From;
//   - Reply to All adds the original's To (after the reply address) and Cc,
//     each without the user's own addresses unless IncludeSelf is on, and
//     without an address already named earlier in To or Cc;
//   - except that when the original carries Mail-Followup-To, Reply to All
//     goes to that list alone (the author asked for follow-ups there), with
//     no Cc.
// A reply carries In-Reply-To (the original's Message-ID) and References
// (its References, or its In-Reply-To, then its Message-ID) for threading.
//
// The message is always read whole (LoadMessageText), never from the capped
// copy a reading window shows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "message/composition.h"
#include "store/summary.h"

namespace nollex {

enum class ResponseKind { Reply = 2, Forward = 3, Redirect = 4 };

// The value of the first header line of `text` that begins with `label`
// (case ignored), continuation lines joined with their tabs, CRs and LFs
// dropped; none when the header has no such line.
[[nodiscard]] std::optional<std::string> HeaderValue(std::string_view label, std::string_view text);

// Every line behind the prefix (QuotePrefix with `useQuoteSettings`, else
// ">"), framed by QuoteStart and QuoteEnd when set and asked for.
enum class QuoteSettings { Plain, FromSettings };
[[nodiscard]] std::string QuoteText(std::string_view text, QuoteSettings settings);

// What a response is built from.
struct ResponseSource {
    std::string shown;    // the text as shown (T)
    std::string headers;  // the text with every header line (H)
    std::string dateText;
    std::string sender;
};

// The new message a response makes (not yet stored).
struct ResponseDraft {
    CompositionFields fields;
    std::optional<std::uint16_t> priority;  // from X-Priority
    bool withoutSignature = false;          // Redirect
};
[[nodiscard]] ResponseDraft BuildResponse(const ResponseSource& source, ResponseKind kind,
                                          bool replyToAll,
                                          std::optional<std::string_view> recipient);

// The priority an X-Priority value gives: its leading number, 3 outside 1-5.
[[nodiscard]] std::uint16_t PriorityFromHeader(std::string_view value);

// The Send Again fields of a stored text (with every header): a returned
// message is read from its "Unsent message follows" part.
[[nodiscard]] ResponseDraft BuildSendAgain(std::string_view text, bool received);

// Builds and stores (in Out) the response to a message. With `mark`, a
// received message becomes Replied, Forwarded or Redirected when the
// response is queued (not before: a reply thrown away answers nothing). None after an alert (the
// text could not be read, Out could not be opened).
enum class MarkSource { No, Yes };
[[nodiscard]] std::unique_ptr<Composition> MakeResponse(const SummaryPtr& message,
                                                        ResponseKind kind, bool replyToAll,
                                                        std::optional<std::string_view> recipient,
                                                        MarkSource mark);
// Send Again: a new message of Out from a stored one; none after an alert.
// The attachments a received message names are taken only from
// `attachmentDirectory`.
[[nodiscard]] std::unique_ptr<Composition> SendAgainComposition(
    Summary& summary, const std::string& attachmentDirectory);

}  // namespace nollex
