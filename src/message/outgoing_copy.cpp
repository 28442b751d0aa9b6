/*
 * Rebuilds a received message as a composition from the header fields and body found in its stored
 * text. MakeOutgoingCopy loads that text, moves past a bounce notice if there is one, splits
 * header from body and passes the fields through CreateComposition and SaveComposition. Transfers
 * reach it through the hook that InstallOutgoingCopyHook sets, so that must run first.
 */
#include "message/outgoing_copy.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "core/strings.h"
#include "message/composition.h"
#include "message/reading.h"
#include "store/transfer.h"

namespace nollex {

namespace {

// The unfolded value of the first field called `name` (with its colon) in
// the header, or none.
std::optional<std::string> FieldValue(std::string_view header, std::string_view name) {
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find('\n', at);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view line = header.substr(at, end - at);
        at = end + 1;
        // The name has to start the line and includes its colon, so "To:" matches neither
        // "Reply-To:" nor "Topic:".
        if (line.size() < name.size() || !EqualIgnoringCase(line.substr(0, name.size()), name))
            continue;
        std::string value(line.substr(name.size()));
        // Continuation lines belong to the field.
        while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) {
            // The leading blank of a continuation line is kept and only CR and LF go later, so
            // "one" folded before " two" reads "one two".
            std::size_t next = header.find('\n', at);
            if (next == std::string_view::npos)
                next = header.size();
            value += header.substr(at, next - at);
            at = next + 1;
        }
        std::string clean;
        for (char c : value) {
            if (c != '\r' && c != '\n')
                clean += c;
        }
        // A field that is present but blank gives an empty string, which callers can tell from a
        // missing field.
        std::size_t first = clean.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : clean.substr(first);
    }
    return std::nullopt;
}

}  // namespace

SummaryPtr MakeOutgoingCopy(Summary& received, Mailbox& out) {
    // All headers are asked for, since the shown form may leave out fields that are needed below.
    std::optional<std::string> text = LoadMessageText(received, HeaderMode::AllHeaders);
    if (!text)
        return nullptr;
    // `message` and `header` are views into `text`, which must stay alive and unchanged until the
    // fields are copied.
    std::string_view message = *text;
    const std::string marker = GetString(Str::UnsentMessageFollows);
    if (std::size_t found = message.find(marker); found != std::string_view::npos) {
        std::size_t next = message.find('\n', found);
        message = next == std::string_view::npos ? std::string_view() : message.substr(next + 1);
        // The returned message may be set off from the notice by empty lines.
        while (message.starts_with("\r\n") || message.starts_with("\n"))
            message.remove_prefix(message.front() == '\r' ? 2 : 1);
    }
    // BodyStart ends the header at the first empty line, so an empty line left in front of the
    // returned message would hide all its fields.
    std::size_t bodyStart = BodyStart(message);
    std::string_view header = message.substr(0, bodyStart);
    CompositionFields fields;
    fields.to = FieldValue(header, "To:").value_or("");
    fields.subject = FieldValue(header, "Subject:").value_or("");
    fields.cc = FieldValue(header, "Cc:");
    fields.bcc = FieldValue(header, "Bcc:");
    fields.attachments = FieldValue(header, "X-Attachments:");
    fields.body = std::string(message.substr(bodyStart));
    std::unique_ptr<Composition> composition = CreateComposition(fields);
    if (!composition)
        return nullptr;
    // Held before saving, so that a failed save can still find the summary and take it out of the
    // list.
    SummaryPtr summary = composition->lockSummary();
    if (SaveComposition(*composition, ForQueueing::No) < 0) {
        // The new summary has no text of its own: it must not stay listed.
        if (summary && summary->mailbox == &out)
            (void)RemoveSummary(out, *summary);
        return nullptr;
    }
    return composition->lockSummary();
}

void InstallOutgoingCopyHook() {
    transferHooks().copyIntoOut = MakeOutgoingCopy;
}

}  // namespace nollex
