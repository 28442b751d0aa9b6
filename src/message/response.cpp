/*
 * Turns a stored or open message into a new composition: a reply, forward or redirect through
 * MakeResponse, or a fresh sending through SendAgainComposition. Both first obtain the text, from
 * the open composition if an outgoing message has one and otherwise through LoadMessageText.
 * BuildResponse and BuildSendAgain then work on plain text and return a draft, which
 * CreateComposition turns into a composition. Priority, signature and other switches are applied
 * after that, because they live on the composition and its summary and not in the fields.
 * HeaderValue supplies the header lookups for both paths.
 */
#include "message/response.h"

#include <vector>

#include "core/ascii.h"
#include "core/encoded_words.h"
#include "core/settings.h"
#include "core/strings.h"
#include "message/address.h"
#include "message/reading.h"
#include "store/mailbox.h"

namespace nollex {

namespace {

// The elements of an address list: split at commas outside double quotes
// and parentheses, each kept as written.
std::vector<std::string_view> ListElements(std::string_view list) {
    // The views point into the caller's text, so that text must outlive the result.
    std::vector<std::string_view> elements;
    std::size_t start = 0;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i == list.size() || (list[i] == ',' && depth == 0 && !quoted)) {
            elements.push_back(list.substr(start, i - start));
            start = i + 1;
        } else if (!quoted && list[i] == '(') {
            ++depth;
        } else if (!quoted && list[i] == ')' && depth > 0) {
            --depth;
        } else if (depth == 0 && list[i] == '"') {
            quoted = !quoted;
        }
    }
    return elements;
}

// The list without the elements whose bare address is in `seen` (or empty),
// adding those kept to `seen`.
std::string WithoutRepeats(std::string_view list, std::vector<std::string>& seen) {
    // The caller passes the same `seen` through several calls, so an address kept in an earlier
    // list is dropped from a later one. The comparison uses the bare address and ignores case,
    // while the kept element retains its display name.
    std::string kept;
    for (std::string_view element : ListElements(list)) {
        std::string bare = BareAddressOf(element);
        if (bare.empty())
            continue;
        bool repeated = false;
        for (const std::string& earlier : seen)
            repeated = repeated || EqualIgnoringCase(earlier, bare);
        if (repeated)
            continue;
        seen.push_back(std::move(bare));
        if (!kept.empty())
            kept += ", ";
        kept += TrimmedBlanks(element);
    }
    return kept;
}

// An address list for a composition field: encoded words decoded, element
// by element, and a decoded name that holds a comma or another special
// character put in double quotes, so it stays one address.
std::string FieldText(std::optional<std::string> value) {
    if (!value)
        return {};
    // Without an encoded word the value is returned exactly as it stands, with its spacing and
    // quoting untouched.
    if (value->find("=?") == std::string::npos)
        return *value;
    std::string out;
    bool first = true;
    // Splitting comes before decoding: a comma that appears by decoding belongs to a name and must
    // not separate addresses. Elements keep their leading blanks, so joining them with a bare
    // comma restores the original spacing.
    for (std::string_view element : ListElements(*value)) {
        if (!first)
            out += ',';
        first = false;
        if (element.find("=?") == std::string_view::npos) {
            out += element;
            continue;
        }
        std::string decoded = DecodeEncodedWords(element);
        const std::size_t open = decoded.rfind('<');
        // The name is what stands before the last '<'. With no '<' the phrase is empty and the
        // decoded element is added as it is.
        std::string phrase = TrimmedBlanks(decoded.substr(0, open == std::string::npos ? 0 : open));
        if (open != std::string::npos && !phrase.empty() && phrase.front() != '"' &&
            phrase.find_first_of(",;:\"()<>@[]") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : phrase) {
                if (c == '"' || c == '\\')
                    quoted += '\\';
                quoted += c;
            }
            quoted += '"';
            // Blanks in front of the name were trimmed from the phrase and are put back here,
            // before the opening quote.
            const std::size_t lead = decoded.find_first_not_of(" \t");
            out += decoded.substr(0, lead == std::string::npos ? 0 : lead) + quoted + " " +
                   decoded.substr(open);
        } else {
            out += decoded;
        }
    }
    return out;
}

// An existing "re:" in any case is kept, so replies to replies don't pile up prefixes: "RE: plan"
// stays as it is and "plan" becomes "Re: plan". The subject is decoded first, since the prefix may
// itself be inside an encoded word.
std::string ReplySubject(const std::optional<std::string>& subject) {
    const std::string prefix = "Re: ";
    if (!subject)
        return prefix;
    std::string text = DecodeEncodedWords(*subject);
    if (StartsWithIgnoringCase(text, "re:"))
        return text;
    return prefix + text;
}

// The body of a text in UTF-8, as a composition holds it: a declared
// charset other than UTF-8 is converted.
std::string BodyInUtf8(std::string_view text) {
    // The charset is read from the header of the same text, so the caller must pass header and
    // body together.
    std::string_view body = text.substr(BodyStart(text));
    const std::string charset = DeclaredCharset(text);
    if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii")
        return std::string(body);
    std::string converted;
    if (ConvertToUtf8(body, charset, converted))
        return converted;
    // When the conversion fails, the body goes on with its bytes unchanged, so the reply still has
    // its text.
    return std::string(body);
}

// What the reader sees of a message: an HTML part as text.
std::string ReadableForm(std::string text) {
    const std::string type = DeclaredContentType(text);
    if (type == "text/html" || type.starts_with("multipart/")) {
        // ReadableText gives none when there is nothing different to show; the text then falls
        // through unchanged.
        if (std::optional<std::string> readable = ReadableText(text, type))
            return *readable;
    }
    return text;
}

// "<id>" tokens of a References or In-Reply-To value.
std::vector<std::string> MessageIds(std::string_view value) {
    // Anything outside the angle brackets is skipped, and so is an id with blanks or line ends
    // inside: '<a@x> note <b c> <d@y>' gives '<a@x>' and '<d@y>'. An opening bracket that is never
    // closed ends the search.
    std::vector<std::string> ids;
    std::size_t at = 0;
    while ((at = value.find('<', at)) != std::string_view::npos) {
        const std::size_t end = value.find('>', at);
        if (end == std::string_view::npos)
            break;
        std::string id(value.substr(at, end - at + 1));
        if (id.find_first_of(" \t\r\n") == std::string::npos)
            ids.push_back(std::move(id));
        at = end + 1;
    }
    return ids;
}

}  // namespace

// The label must include its colon, as the match is a plain prefix test at the start of a line. A
// field that is present but empty gives an empty string, while a missing one gives none. The first
// matching field wins.
std::optional<std::string> HeaderValue(std::string_view label, std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\r' || text[at] == '\n')
            return std::nullopt;  // the end of the header
        if (StartsWithIgnoringCase(text.substr(at), label)) {
            std::size_t start = at + label.size();
            while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
                ++start;
            std::size_t end = start;
            // A line that begins with a blank or tab continues the field, so the end moves on
            // until a line starts with something else. 'Subject: one\r\n two\r\n' gives 'one two':
            // the line end is dropped below and the continuation's leading space remains as the
            // separator.
            while (true) {
                const std::size_t lf = text.find('\n', end);
                if (lf == std::string_view::npos)
                    return std::nullopt;  // a value with no line end counts as none
                end = lf + 1;
                if (end >= text.size() || (text[end] != ' ' && text[end] != '\t'))
                    break;
            }
            std::string value;
            for (std::size_t i = start; i < end; ++i) {
                const char c = text[i];
                if (c != '\t' && c != '\r' && c != '\n')
                    value += c;
            }
            return value;
        }
        const std::size_t lf = text.find('\n', at);
        if (lf == std::string_view::npos)
            return std::nullopt;
        at = lf + 1;
    }
    return std::nullopt;
}

std::string QuoteText(std::string_view text, QuoteSettings settings) {
    std::string prefix = ">";
    std::string start;
    std::string end;
    if (settings == QuoteSettings::FromSettings) {
        prefix = GetSetting(SettingId::QuotePrefix);
        start = GetSetting(SettingId::QuoteStart);
        end = GetSetting(SettingId::QuoteEnd);
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16 + start.size() + end.size() + 8);
    if (!start.empty())
        out += start + "\r\n";
    std::size_t at = 0;
    // Each pass writes the prefix and then one line with its line end. Text that ends in a line
    // feed gets a last line holding just the prefix, so 'a\r\n' becomes '>a\r\n>' with the plain
    // prefix, and an empty text becomes '>'.
    while (true) {
        const std::size_t lf = text.find('\n', at);
        out += prefix;
        if (lf == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, lf + 1 - at);
        at = lf + 1;
    }
    // The quoted text may lack a final line end, so one is written before the closing line.
    if (!end.empty())
        out += "\r\n" + end;
    return out;
}

// Reads the leading number and ignores what follows, so '2 (High)' gives 2. Values outside 1 to 5,
// or without a number, count as normal priority.
std::uint16_t PriorityFromHeader(std::string_view value) {
    std::size_t at = 0;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
        ++at;
    int number = 0;
    std::size_t digits = 0;
    // Stopping at four digits keeps the number from overflowing on a long run of digits: '12345'
    // is read as 1234 and then rejected by the range test.
    while (at < value.size() && value[at] >= '0' && value[at] <= '9' && digits < 4) {
        number = number * 10 + (value[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0 || number < 1 || number > 5)
        return PriorityNormal;
    return static_cast<std::uint16_t>(number);
}

ResponseDraft BuildResponse(const ResponseSource& source, ResponseKind kind, bool replyToAll,
                            std::optional<std::string_view> recipient) {
    ResponseDraft draft;
    // Header lookups use `headers` and body text comes from `shown`: a field hidden from the
    // reader can still decide the recipients, the threading and the priority.
    const std::string_view h = source.headers;
    const std::optional<std::string> subject = HeaderValue(GetString(Str::Subject), h);
    CompositionFields& fields = draft.fields;
    switch (kind) {
        case ResponseKind::Reply: {
            std::string address;
            // An explicit recipient comes before Reply-To, which comes before From.
            if (recipient)
                address = std::string(*recipient);
            else if (auto replyTo = HeaderValue(GetString(Str::ReplyTo), h))
                address = FieldText(replyTo);
            else
                address = FieldText(HeaderValue(GetString(Str::From), h));
            std::string to = address;
            std::string cc;
            if (replyToAll) {
                const bool includeSelf = GetSettingBool(SettingId::IncludeSelf);
                auto own = [&](std::string list) {
                    if (!includeSelf)
                        RemoveOwnAddresses(list);
                    return list;
                };
                std::vector<std::string> seen;
                std::optional<std::string> followup = HeaderValue("Mail-Followup-To:", h);
                // Mail-Followup-To replaces the whole recipient list, so Cc stays empty here. An
                // explicit recipient overrules it.
                if (followup && !recipient) {
                    to = WithoutRepeats(own(FieldText(followup)), seen);
                } else {
                    // The call matters for what it adds to `seen`: the reply address is then
                    // dropped if it turns up again in To or Cc. With From 'a@x', To 'me@x, b@x'
                    // and Cc 'A@x, c@x', where 'me@x' is the user's own and not included, the
                    // reply goes to 'a@x, b@x' with 'c@x' in Cc.
                    std::string reply = WithoutRepeats(address, seen);
                    std::string others =
                        WithoutRepeats(own(FieldText(HeaderValue(GetString(Str::To), h))), seen);
                    // The reply address itself is never filtered.
                    to = address;
                    if (!others.empty())
                        to = to.empty() ? others : to + ", " + others;
                    // Cc is filtered after To, so an address in both lists stays in To.
                    cc = WithoutRepeats(own(FieldText(HeaderValue(GetString(Str::Cc), h))), seen);
                }
            }
            fields.to = to;
            fields.cc = cc;
            fields.subject = ReplySubject(subject);
            std::string body;
            if (replyToAll)
                body = FormatString(Str::AtSSWroteR, source.dateText, source.sender);
            body += QuoteText(BodyInUtf8(source.shown), QuoteSettings::Plain);
            fields.body = std::move(body);
            // Threading: the original's id, after the ids it answered.
            if (auto id = HeaderValue("Message-ID:", h)) {
                std::vector<std::string> ids = MessageIds(*id);
                // Without a usable id of the original, neither threading field is set.
                if (!ids.empty()) {
                    fields.inReplyTo = ids.front();
                    std::vector<std::string> chain;
                    if (auto references = HeaderValue("References:", h))
                        chain = MessageIds(*references);
                    else if (auto inReplyTo = HeaderValue("In-Reply-To:", h))
                        chain = MessageIds(*inReplyTo);
                    // Long threads keep their first message and the latest ones.
                    constexpr std::size_t kKept = 20;
                    // The first id and the last 19 remain. With 25 ids, those at positions 1 to 5
                    // are erased, leaving 20; the original's own id is added after them. The test
                    // above guarantees that the range to erase is valid.
                    if (chain.size() > kKept)
                        chain.erase(chain.begin() + 1, chain.end() - (kKept - 1));
                    std::string references;
                    for (const std::string& earlier : chain)
                        references += earlier + " ";
                    fields.references = references + ids.front();
                }
            }
            break;
        }
        case ResponseKind::Forward:
            fields.to = recipient ? std::string(*recipient) : std::string();
            fields.subject = FieldText(subject);
            // A forward quotes the whole shown text, header lines included, whereas a reply quotes
            // just the body.
            fields.body = QuoteText(source.shown, QuoteSettings::FromSettings);
            break;
        // A redirect passes the body on unquoted and without a signature, and its From line names
        // both the original sender and the user.
        case ResponseKind::Redirect: {
            fields.to = recipient ? std::string(*recipient) : std::string();
            fields.subject = FieldText(subject);
            const std::string from = FieldText(HeaderValue(GetString(Str::From), h));
            fields.from = FormatString(Str::SByWayOfS, from, UserFromLine().value_or(""));
            fields.body = BodyInUtf8(source.shown);
            draft.withoutSignature = true;
            break;
        }
    }
    // Applies to all three kinds. Without the header the draft has no priority, and MakeResponse
    // then leaves the new composition's own value alone.
    if (auto priority = HeaderValue(GetString(Str::XPriority), h))
        draft.priority = PriorityFromHeader(*priority);
    return draft;
}

ResponseDraft BuildSendAgain(std::string_view text, bool received) {
    ResponseDraft draft;
    std::string_view q = text;
    // A received message may be a bounce that carries the unsent message in its body. The search
    // starts at the body, and from the phrase on the text is treated as a message of its own, so
    // recipients and subject come from the returned message and not from the bounce. Without the
    // phrase the message's own header is used.
    if (received) {
        const std::size_t body = BodyStart(text);
        const std::size_t phrase = text.find(GetString(Str::UnsentMessageFollows), body);
        if (phrase != std::string_view::npos)
            q = text.substr(phrase);
    }
    CompositionFields& fields = draft.fields;
    fields.to = HeaderValue(GetString(Str::To), q).value_or("");
    fields.subject = HeaderValue(GetString(Str::Subject), q).value_or("");
    fields.cc = HeaderValue(GetString(Str::Cc), q).value_or("");
    fields.bcc = HeaderValue(GetString(Str::Bcc), q).value_or("");
    // Left unset when the header is missing, which differs from a header with an empty value.
    if (auto attachments = HeaderValue(GetString(Str::XAttachments), q))
        fields.attachments = *attachments;
    // BodyStart is applied to `q`, so after a bounce this is the body that follows the enclosed
    // header.
    fields.body = std::string(q.substr(BodyStart(q)));
    if (auto priority = HeaderValue(GetString(Str::XPriority), q))
        draft.priority = PriorityFromHeader(*priority);
    return draft;
}

std::unique_ptr<Composition> MakeResponse(const SummaryPtr& message, ResponseKind kind,
                                          bool replyToAll,
                                          std::optional<std::string_view> recipient,
                                          MarkSource mark) {
    Summary& summary = *message;
    ResponseSource source;
    source.dateText = summary.dateText;
    source.sender = summary.sender;
    const bool outgoing = IsOutgoingState(summary.state);
    if (Composition* open = outgoing ? OpenCompositionFor(summary) : nullptr) {
        // The window's own fields, as the user has them now.
        for (std::size_t i = 0; i < FieldCount; ++i) {
            const Field which = static_cast<Field>(i);
            const std::string& value = open->field(which);
            if (value.find_first_not_of(" \t\r\n") == std::string::npos)
                continue;
            source.shown += StoredFieldLabel(which) + " " +
                            value.substr(value.find_first_not_of(" \t\r\n")) + "\r\n";
        }
        source.shown += "\r\n" + open->body;
        source.headers = source.shown;
    } else {
        // Always the whole message, never a window's capped copy.
        std::optional<std::string> shown = LoadMessageText(summary, HeaderMode::AsShown);
        if (!shown)
            return nullptr;
        source.shown = ReadableForm(std::move(*shown));
        // A received message that doesn't show all its headers was loaded with some of them
        // hidden, so it is read again in full for the lookups. If that second read fails, the
        // visible headers have to do.
        if (!outgoing && (summary.flags & FlagShowAllHeaders) == 0) {
            std::optional<std::string> all = LoadMessageText(summary, HeaderMode::AllHeaders);
            source.headers = all ? std::move(*all) : source.shown;
        } else {
            source.headers = source.shown;
        }
    }
    ResponseDraft draft = BuildResponse(source, kind, replyToAll, recipient);
    std::unique_ptr<Composition> composition = CreateComposition(draft.fields);
    if (!composition)
        return nullptr;
    if (draft.priority)
        composition->switches.priority = *draft.priority;
    if (draft.withoutSignature)
        composition->switches.signature = SignatureChoice::None;
    // Priority and signature choice are kept both in the switches and in the summary, so both are
    // updated to agree. The summary may be gone, hence the test.
    if (SummaryPtr created = composition->lockSummary()) {
        if (draft.priority)
            SetPriority(*created, *draft.priority);
        if (draft.withoutSignature)
            created->flags = static_cast<std::uint16_t>(created->flags & ~FlagSignatureMask);
    }
    // The original is just remembered here, together with the state to give it; its own state
    // isn't changed in this function. The cast relies on each ResponseKind having the same numeric
    // value as its matching MessageState, so the two enumerations must be changed together.
    if (mark == MarkSource::Yes && !outgoing && summary.mailbox != nullptr) {
        composition->answers = message;
        composition->answerState = static_cast<MessageState>(kind);
    }
    if (summary.mailbox != nullptr)
        summary.mailbox->dirty = true;
    return composition;
}

std::unique_ptr<Composition> SendAgainComposition(Summary& summary,
                                                  const std::string& attachmentDirectory) {
    const bool outgoing = IsOutgoingState(summary.state);
    // An open composition is copied from its window, including edits not yet stored, and its
    // switches are taken over as a whole.
    if (Composition* open = outgoing ? OpenCompositionFor(summary) : nullptr) {
        CompositionFields fields{.to = open->toField,
                                 .subject = open->subjectField,
                                 .cc = open->ccField,
                                 .bcc = open->bccField,
                                 .attachments = open->attachmentsField,
                                 .body = open->body};
        std::unique_ptr<Composition> composition = CreateComposition(fields);
        if (composition) {
            composition->switches = open->switches;
            if (SummaryPtr created = composition->lockSummary())
                SetPriority(*created, summary.priority);
        }
        return composition;
    }
    // All headers are needed, because a hidden one could be a recipient, attachment or priority
    // field.
    std::optional<std::string> text = LoadMessageText(summary, HeaderMode::AllHeaders);
    if (!text)
        return nullptr;
    ResponseDraft draft = BuildSendAgain(*text, !outgoing);
    // This has to happen before CreateComposition receives the fields. An outgoing message keeps
    // its attachment list unfiltered.
    if (!outgoing && draft.fields.attachments) {
        // A received message names files of its own choosing: only those in
        // the attachment directory are taken.
        draft.fields.attachments =
            KeepAttachmentsInside(*draft.fields.attachments, attachmentDirectory);
    }
    std::unique_ptr<Composition> composition = CreateComposition(draft.fields);
    if (!composition)
        return nullptr;
    SummaryPtr created = composition->lockSummary();
    // The header's priority comes first, then an outgoing message's stored one. For a received
    // message without the header, the normal value computed here isn't applied, since the next
    // test skips the assignment.
    std::uint16_t priority = draft.priority.value_or(outgoing ? summary.priority : PriorityNormal);
    if (draft.priority || outgoing) {
        composition->switches.priority = priority;
        if (created)
            SetPriority(*created, priority);
    }
    // The order matters: SwitchesFromSummary replaces all the switches, including the priority set
    // above, so the new summary must already have its priority and the copied flags.
    if (outgoing && created) {
        created->flags = summary.flags;
        composition->switches = SwitchesFromSummary(*created);
    }
    return composition;
}

}  // namespace nollex
