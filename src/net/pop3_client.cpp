/*
 * Runs the client side of a POP3 session over one connection, with a state that decides which
 * calls are accepted. A session goes through connect, readGreeting, optional TLS and capabilities,
 * one log-in and then the mailbox commands, and ends in quit or abandon. A single exchange writes
 * a line and waits for its status; commands queued with send are answered later, in the same
 * order, through readReply. A reply with text after its status line holds the client in the Data
 * state until that text is read to its end. Errors other than a refusal close the connection.
 */
#include "net/pop3_client.h"

#include <algorithm>

#include "net/credential_store.h"
#include "net/tls.h"

namespace nollex {

namespace {

// Lines that are no status line (banners, noise) are skipped up to this many
// bytes per reply; a server that goes on is cut off.
constexpr std::size_t kOtherLinesBudget = 64 * 1024;
// A capability listing is a few dozen short lines; this is far more than any
// server sends, and little enough to hold.
constexpr std::int64_t kCapabilityBytes = 64 * 1024;
// The byte limit alone would still let through 32768 lines of two bytes each, and every line
// becomes a string of its own.
constexpr std::size_t kCapabilityLines = 1024;

}  // namespace

// The switch has no default label, so a compiler that checks enum switches can point out a state
// added without a name. The "?" answers a value outside the enum.
const char* PopStateName(PopState state) {
    switch (state) {
        case PopState::Closed:
            return "closed";
        case PopState::Authorization:
            return "authorization";
        case PopState::Transaction:
            return "transaction";
        case PopState::Data:
            return "data";
        case PopState::Broken:
            return "broken";
    }
    return "?";
}

// Command texts may end in a blank, because arguments are joined to them directly. The blank is
// dropped here, so "RETR " would give "RETR".
std::string PopCommandName(Str command) {
    std::string name(WithoutLineEnd(GetString(command)));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// Ok and Refused leave the session usable. Any other outcome closes the connection and drops
// queued and unanswered commands, and the Broken state makes later commands fail at their state
// checks. The command, shown text and reply already in the result are kept for the report.
PopResult Pop3Client::fail(PopResult result, PopOutcome outcome) {
    result.outcome = outcome;
    // After a close, a failure or talk that cannot be followed, whatever the
    // server sends next cannot be read with any confidence.
    if (outcome != PopOutcome::Refused && outcome != PopOutcome::Ok) {
        if (m_connection.isOpen())
            (void)m_connection.Close();
        m_state = PopState::Broken;
        m_unanswered.clear();
        m_queued.clear();
    }
    return result;
}

// Expects a read result of 0 or less: 0 means the server closed, -2 that the user cancelled, any
// other negative value that the read failed.
PopResult Pop3Client::fromRead(PopResult result, int read) {
    if (read == 0)
        return fail(std::move(result), PopOutcome::Closed);
    return fail(std::move(result), read == -2 ? PopOutcome::Cancelled : PopOutcome::Failed);
}

// Reads until a status line comes. In lenient mode other lines are skipped within the budget; in
// strict mode the first of them ends the session.
PopResult Pop3Client::readStatus(PopResult result, bool strict) {
    std::size_t skipped = 0;
    std::string line;
    while (true) {
        int read = m_connection.ReadLine(line, PopReplySize);
        if (read <= 0)
            return fromRead(std::move(result), read);
        // Stored before the line is sorted, so a Nonsense or TooMuchTalk result carries the line
        // that caused it.
        result.reply.assign(WithoutLineEnd(line));
        switch (SortReply(result.reply)) {
            case ReplyKind::Positive:
                result.outcome = PopOutcome::Ok;
                return result;
            case ReplyKind::Negative:
                result.outcome = PopOutcome::Refused;
                return result;
            case ReplyKind::Other:
                // With replies in flight, skipping a line could take one
                // message's text for the reply to the next command.
                if (strict)
                    return fail(std::move(result), PopOutcome::Nonsense);
                // Counts the line with its end. A total of exactly 65536 bytes is still accepted;
                // the test comes after each line, so the budget is overrun by one line at most.
                skipped += line.size();
                if (skipped > kOtherLinesBudget)
                    return fail(std::move(result), PopOutcome::TooMuchTalk);
                break;
        }
    }
}

// Leaves the server's greeting unread, so readGreeting has to come next. With implicit TLS the
// handshake is done first and the greeting is read after it. The state becomes Authorization only
// when both steps worked.
PopResult Pop3Client::connect(std::string_view host, int port, bool implicitTls) {
    PopResult result;
    result.command = Str::LoggingIntoPOPServer;
    int opened = m_connection.Open(host, GetString(Str::PopService), port, Quiet::No);
    if (opened >= 0 && implicitTls)
        opened = StartTls(m_connection, host, port);
    if (opened < 0)
        return fail(std::move(result), opened == -2 ? PopOutcome::Cancelled : PopOutcome::Failed);
    m_state = PopState::Authorization;
    return result;
}

// Sets up the capabilities anew for this session: all that is known at this point is the APOP
// timestamp, which only the greeting carries. A refusal keeps its outcome and reply, but the
// connection is closed as after a failure.
PopResult Pop3Client::readGreeting() {
    PopResult result;
    result.command = Str::LoggingIntoPOPServer;
    if (m_state != PopState::Authorization)
        return fail(std::move(result), PopOutcome::Failed);
    result = readStatus(std::move(result));
    if (result.outcome == PopOutcome::Ok || result.outcome == PopOutcome::Refused)
        (void)m_connection.AfterGreeting();
    m_capabilities = Pop3Capabilities{};
    if (result.outcome == PopOutcome::Ok)
        m_capabilities.apopTimestamp = ApopTimestamp(result.reply);
    if (result.outcome == PopOutcome::Refused) {
        // A server that refuses at once has nothing more to say.
        (void)m_connection.Close();
        m_state = PopState::Broken;
    }
    return result;
}

// A refused CAPA is turned into Ok with nothing but the timestamp known, so callers need not treat
// old servers as an error. Works before and after the log-in, since beginData remembers the state
// to return to.
PopResult Pop3Client::requestCapabilities() {
    Pop3Capabilities caps;
    caps.apopTimestamp = m_capabilities.apopTimestamp;
    m_capabilities = caps;
    PopResult result = beginData(Str::PopCapa, {}, kCapabilityBytes);
    if (result.outcome == PopOutcome::Refused) {
        // An older server, or one that will not say: nothing is assumed.
        result.outcome = PopOutcome::Ok;
        return result;
    }
    if (!result.ok())
        return result;
    std::vector<std::string> lines;
    result = readLines(lines, kCapabilityLines);
    // Parsed only when the listing came to its end. After a failure half way, the capabilities
    // hold the timestamp alone.
    if (result.ok())
        ParseCapabilities(lines, caps);
    m_capabilities = std::move(caps);
    return result;
}

// One command, one reply. It is not allowed while queued commands await answers, because the next
// status line would belong to one of those. A call in the wrong state is treated as a failure and
// ends the session.
PopResult Pop3Client::command(Str command, std::string_view argument) {
    PopResult result;
    result.command = command;
    if ((m_state != PopState::Authorization && m_state != PopState::Transaction) ||
        !m_unanswered.empty())
        return fail(std::move(result), PopOutcome::Failed);
    const std::string commandText = GetString(command);
    // No blank is put between the two parts, so a command text that takes an argument must end in
    // one.
    std::string line = commandText + std::string(argument);
    // The password is masked where the line is built, before anything sees it.
    result.shown = command == Str::PopPass ? commandText + GetString(Str::HiddenPassword) : line;
    line += "\r\n";
    const ReportFailures report =
        command == Str::PopQuit ? ReportFailures::No : ReportFailures::Yes;
    int sent = m_connection.WriteDirect(line, result.shown + "\r\n", report);
    WipeText(line);
    if (sent < 0)
        return fail(std::move(result), sent == -2 ? PopOutcome::Cancelled : PopOutcome::Failed);
    return readStatus(std::move(result));
}

// Only queues the line; flush or readReply writes it. The line is also kept unmasked as the shown
// text, so commands that carry a secret must go through command or sendSecret.
void Pop3Client::send(Str command, std::string_view argument) {
    std::string line = GetString(command) + std::string(argument);
    // The last field records that something was still outstanding when the command was queued: an
    // earlier command or a message being read. readReply uses it to choose strict reading.
    m_unanswered.push_back({command, line, !m_unanswered.empty() || m_state == PopState::Data});
    m_queued += line;
    m_queued += "\r\n";
}

// Sends all queued lines in one write and reads nothing. It is allowed in the Data state too, so
// the next commands can go out while a message is still arriving. An empty queue is a success in
// any state.
PopResult Pop3Client::flush() {
    PopResult result;
    result.command = m_unanswered.empty() ? Str::PopRetr : m_unanswered.back().command;
    if (m_queued.empty())
        return result;
    if (m_state != PopState::Transaction && m_state != PopState::Data)
        return fail(std::move(result), PopOutcome::Failed);
    int sent = m_connection.WriteDirect(m_queued);
    // Cleared before the result is tested, so no line can be written twice.
    m_queued.clear();
    if (sent < 0)
        return fail(std::move(result), sent == -2 ? PopOutcome::Cancelled : PopOutcome::Failed);
    return result;
}

// Answers the oldest unanswered command. A negative dataLimit means the reply is a status line
// only; 0 or more means text follows a positive reply, and readData must then take it to its end
// before the next readReply is accepted.
PopResult Pop3Client::readReply(std::int64_t dataLimit) {
    PopResult result;
    if (m_unanswered.empty() || m_state != PopState::Transaction)
        return fail(std::move(result), PopOutcome::Failed);
    // Taken out before the flush, because a failing flush empties m_unanswered.
    Unanswered sent = std::move(m_unanswered.front());
    m_unanswered.pop_front();
    result.command = sent.command;
    result.shown = std::move(sent.shown);
    if (PopResult flushed = flush(); !flushed.ok()) {
        // flush names the last queued command in its result; the caller is waiting for this one.
        flushed.command = result.command;
        flushed.shown = result.shown;
        return flushed;
    }
    // With two RETRs queued, the first is not marked pipelined but the second is still waiting, so
    // it is read strictly; the second is strict by its mark. A command sent alone has neither, and
    // noise before its reply is skipped.
    const bool strict = sent.pipelined || !m_unanswered.empty();
    result = readStatus(std::move(result), strict);
    if (result.ok() && dataLimit >= 0) {
        m_afterData = PopState::Transaction;
        m_state = PopState::Data;
        m_dataCommand = result.command;
        m_limit = dataLimit;
        m_received = 0;
        m_strictData = strict;
        // The positive status line is kept as the base of later results: a reader that reaches the
        // end returns it as it is, and a failure replaces its outcome.
        m_failure = result;
    }
    return result;
}

// A refused user name returns before the password is sent. After a refusal the state is still
// Authorization, so another log-in can be tried on the same connection.
PopResult Pop3Client::login(std::string_view user, std::string_view password) {
    PopResult result = command(Str::PopUser, user);
    if (!result.ok())
        return result;
    result = command(Str::PopPass, password);
    if (result.ok())
        m_state = PopState::Transaction;
    return result;
}

// The handshake starts only after the server accepted STLS. A refusal returns with the connection
// still unencrypted, so the caller must look at the outcome before it logs in. Capabilities have
// to be requested again afterwards.
PopResult Pop3Client::startTls(std::string_view host, int port) {
    PopResult result = command(Str::PopStls);
    if (!result.ok())
        return result;
    int started = StartTls(m_connection, host, port);
    if (started < 0)
        return fail(std::move(result), started == -2 ? PopOutcome::Cancelled : PopOutcome::Failed);
    // RFC 2595 4: what the server listed before TLS may have been forged.
    // The greeting's timestamp stays: APOP needs it, and it is no promise.
    Pop3Capabilities caps;
    caps.apopTimestamp = m_capabilities.apopTimestamp;
    m_capabilities = std::move(caps);
    return result;
}

// Writes the line and reads no reply. The shown text stands in for the real one in the result and
// is also what WriteDirect receives beside the bytes.
PopResult Pop3Client::sendSecret(PopResult result, std::string_view line, std::string_view shown) {
    std::string bytes(line);
    bytes += "\r\n";
    result.shown = std::string(shown);
    int sent = m_connection.WriteDirect(bytes, result.shown + "\r\n");
    WipeText(bytes);
    if (sent < 0)
        return fail(std::move(result), sent == -2 ? PopOutcome::Cancelled : PopOutcome::Failed);
    return result;
}

// Reads exactly one line, with no skipping. On return, step tells whether the server wants more or
// has finished, and challenge holds the text still in base64, empty when there is none.
PopResult Pop3Client::readAuthReply(PopResult result, AuthStep& step, std::string& challenge) {
    std::string line;
    int read = m_connection.ReadLine(line, PopReplySize);
    if (read <= 0)
        return fromRead(std::move(result), read);
    result.reply.assign(WithoutLineEnd(line));
    challenge.clear();
    const std::string_view reply = result.reply;
    // RFC 5034 4: a challenge is "+", a blank and base64; "+OK" and "-ERR"
    // end the exchange.
    if (reply == "+" || reply.starts_with("+ ")) {
        step = AuthStep::Challenge;
        // "+ PDE4" gives "PDE4"; both "+" and "+ " give an empty challenge.
        challenge.assign(reply.substr(reply.size() > 2 ? 2 : reply.size()));
        result.outcome = PopOutcome::Ok;
        return result;
    }
    // Sorted only after the challenge test, because SortReply takes any line beginning with "+" as
    // Positive, and a challenge would then pass for a completed log-in.
    step = AuthStep::Done;
    switch (SortReply(reply)) {
        case ReplyKind::Positive:
            result.outcome = PopOutcome::Ok;
            return result;
        case ReplyKind::Negative:
            result.outcome = PopOutcome::Refused;
            return result;
        case ReplyKind::Other:
            break;
    }
    // Inside an exchange nothing else may come: the server is out of step.
    return fail(std::move(result), PopOutcome::Nonsense);
}

// Runs the chosen SASL exchange and enters Transaction only when its last step was accepted. A
// refusal leaves the session in Authorization, open for another method; an exchange out of step
// closes it.
PopResult Pop3Client::authenticate(SaslMechanism mechanism, std::string_view user,
                                   std::string_view password) {
    PopResult result;
    result.command = Str::PopAuth;
    if (m_state != PopState::Authorization || !m_unanswered.empty())
        return fail(std::move(result), PopOutcome::Failed);
    const std::string hidden = GetString(Str::AuthHidden);
    const std::string auth = GetString(Str::PopAuth) + SaslMechanismName(mechanism);
    AuthStep step = AuthStep::Done;
    std::string challenge;
    // Sends one masked line and reads the answer; an answer of the wrong
    // kind (a challenge where the end was due, or the end too early) is
    // Nonsense, and a challenge that comes too many is cancelled with "*".
    auto exchange = [&](std::string line, std::string_view shown, AuthStep expected) {
        PopResult sent = sendSecret(result, line, shown);
        WipeText(line);
        if (!sent.ok())
            return sent;
        PopResult answer = readAuthReply(std::move(sent), step, challenge);
        if (!answer.ok() || step == expected)
            return answer;
        // If the server answers the password with another "+ ..." instead of "+OK", step is
        // Challenge while Done was expected. The reply to the "*" is read and thrown away, as the
        // connection is closed next.
        if (step == AuthStep::Challenge) {
            (void)sendSecret(answer, "*", "*");
            std::string ignored;
            (void)m_connection.ReadLine(ignored, PopReplySize);
        }
        return fail(std::move(answer), PopOutcome::Nonsense);
    };
    PopResult last;
    switch (mechanism) {
        case SaslMechanism::Plain:
            // The response goes with the command (RFC 5034 4): one round trip.
            last = exchange(auth + " " + PlainResponse(user, password), auth + " " + hidden,
                            AuthStep::Done);
            break;
        case SaslMechanism::Login:
            // Three round trips: the bare command, the user name, the password. The text of the
            // challenges is not looked at, only that one came.
            last = exchange(auth, auth, AuthStep::Challenge);
            if (last.ok())
                last = exchange(SaslBase64(user), hidden, AuthStep::Challenge);
            if (last.ok())
                last = exchange(SaslBase64(password), hidden, AuthStep::Done);
            break;
        case SaslMechanism::CramMd5: {
            last = exchange(auth, auth, AuthStep::Challenge);
            if (!last.ok())
                break;
            std::optional<std::string> response = CramMd5Response(user, password, challenge);
            if (!response) {
                // A challenge that is no base64: "*" ends the exchange.
                (void)sendSecret(last, "*", "*");
                std::string ignored;
                (void)m_connection.ReadLine(ignored, PopReplySize);
                last = fail(std::move(last), PopOutcome::Nonsense);
                break;
            }
            last = exchange(std::move(*response), hidden, AuthStep::Done);
            break;
        }
    }
    // Every step is reported under the command, with the masked first line.
    last.command = Str::PopAuth;
    last.shown = auth;
    if (last.ok())
        m_state = PopState::Transaction;
    return last;
}

// Needs the timestamp from the greeting; without one the call fails and closes the connection, so
// a caller that wants to fall back to another log-in must check the capability first. The digest
// goes out in place of the password.
PopResult Pop3Client::apop(std::string_view user, std::string_view password) {
    PopResult result;
    result.command = Str::PopApop;
    if (m_state != PopState::Authorization || !m_unanswered.empty() ||
        m_capabilities.apopTimestamp.empty())
        return fail(std::move(result), PopOutcome::Failed);
    const std::string name = GetString(Str::PopApop) + std::string(user);
    std::string digest = ApopDigest(m_capabilities.apopTimestamp, password);
    result =
        sendSecret(std::move(result), name + " " + digest, name + " " + GetString(Str::AuthHidden));
    WipeText(digest);
    if (!result.ok())
        return result;
    result = readStatus(std::move(result));
    if (result.ok())
        m_state = PopState::Transaction;
    return result;
}

// A positive reply whose numbers cannot be parsed ends the session as Nonsense. The reply argument
// is written only on success.
PopResult Pop3Client::stat(StatReply& reply) {
    PopResult result = command(Str::PopStat);
    if (!result.ok())
        return result;
    std::optional<StatReply> parsed = ParseStatReply(result.reply);
    if (!parsed)
        return fail(std::move(result), PopOutcome::Nonsense);
    reply = *parsed;
    return result;
}

// LIST with a number is answered in the status line alone, so no listing is read. For "+OK 3 4518"
// the size becomes 4518.
PopResult Pop3Client::list(std::int32_t number, std::int64_t& size) {
    PopResult result = command(Str::PopList, std::to_string(number));
    if (!result.ok())
        return result;
    std::optional<std::int64_t> parsed = ParseListReply(result.reply);
    if (!parsed)
        return fail(std::move(result), PopOutcome::Nonsense);
    size = *parsed;
    return result;
}

// Sends a command and, if it is accepted, prepares readData for the text that follows. After a
// refusal no text follows and the state is unchanged. Reading is not strict, because command has
// made sure that nothing else is outstanding.
PopResult Pop3Client::beginData(Str command, std::string_view argument, std::int64_t limit) {
    const PopState before = m_state;
    PopResult result = this->command(command, argument);
    if (result.ok()) {
        // CAPA is listed before the log-in: the listing ends where it began.
        m_afterData = before;
        m_state = PopState::Data;
        m_dataCommand = command;
        m_limit = limit;
        m_received = 0;
        m_strictData = false;
        m_failure = result;
    }
    return result;
}

// Hands out the text piece by piece; a piece need not be a whole line. End restores the state from
// before the text. A loop must stop there, as one more call counts as a failure and closes the
// connection.
Pop3Client::DataStatus Pop3Client::readData(LinePiece& piece) {
    if (m_state != PopState::Data) {
        // After a failure, repeated calls keep the first reason instead of overwriting it.
        if (m_failure.ok())
            m_failure = fail(m_failure, PopOutcome::Failed);
        return DataStatus::Failed;
    }
    int read = m_connection.ReadMessageData(piece, PopPieceSize);
    if (read <= 0) {
        m_failure = fromRead(m_failure, read);
        return DataStatus::Failed;
    }
    if (piece.endOfData) {
        m_state = m_afterData;
        return DataStatus::End;
    }
    if (m_strictData && m_received == 0 && piece.startsLine &&
        (piece.bytes.starts_with("+OK") || piece.bytes.starts_with("-ERR"))) {
        // No message, listing or header begins so: this is the reply to
        // another command, and the server is out of step with the client.
        PopResult result = m_failure;
        result.reply.assign(WithoutLineEnd(piece.bytes));
        m_failure = fail(std::move(result), PopOutcome::Nonsense);
        return DataStatus::Failed;
    }
    m_received += static_cast<std::int64_t>(piece.bytes.size());
    // The limit itself is still allowed: with 65536, a total of 65536 bytes passes and one more
    // ends the session as TooLong.
    if (m_received > m_limit) {
        m_failure = fail(m_failure, PopOutcome::TooLong);
        return DataStatus::Failed;
    }
    return DataStatus::Piece;
}

// Takes several lines at once after readData has delivered the first piece. An empty result is no
// error and does not mean the end: the caller goes on with readData, which alone detects the end
// and reports failures.
std::string_view Pop3Client::takeDataLines(std::size_t most, std::string_view refusedFirst) {
    // The first line may be the reply to another command (readData's test),
    // and a line past the bound fails there.
    if (m_state != PopState::Data || m_received == 0 || m_received >= m_limit)
        return {};
    // With a limit of 1000 and 900 bytes received, a request for 4096 is cut to 100, so the count
    // cannot pass the limit here.
    most = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(most), m_limit - m_received));
    std::string_view lines = m_connection.TakeMessageLines(most, refusedFirst);
    m_received += static_cast<std::int64_t>(lines.size());
    return lines;
}

// Joins pieces into lines without their ends. Returns the positive status line on success, or the
// failure; on failure, lines may hold part of the listing.
PopResult Pop3Client::readLines(std::vector<std::string>& lines, std::size_t maxLines) {
    lines.clear();
    LinePiece piece;
    std::string line;
    bool tooLong = false;
    while (true) {
        switch (readData(piece)) {
            case DataStatus::Failed:
                return m_failure;
            case DataStatus::End:
                return m_failure;  // the status line, Ok
            case DataStatus::Piece:
                break;
        }
        // Once a line has passed PopReplySize, the rest of it is read but not stored, which bounds
        // the memory one line can take.
        if (!tooLong) {
            line += piece.bytes;
            tooLong = line.size() > PopReplySize;
        }
        if (!piece.endsLine)
            continue;
        // Tested when a line is complete, so exactly maxLines lines are accepted and the next one
        // ends the session.
        if (lines.size() == maxLines) {
            PopResult result = m_failure;
            result.reply.assign(WithoutLineEnd(line));
            m_failure = fail(std::move(result), PopOutcome::Nonsense);
            return m_failure;
        }
        // An overlong line is entered as an empty one rather than cut short, so no partial text is
        // taken for a real entry.
        lines.emplace_back(tooLong ? std::string_view() : WithoutLineEnd(line));
        line.clear();
        tooLong = false;
    }
}

// Reads the remaining text and drops it, so that the next reply can be found on the same
// connection. The limit still applies: text beyond it closes the connection.
PopResult Pop3Client::skipData() {
    LinePiece piece;
    while (true) {
        switch (readData(piece)) {
            case DataStatus::Failed:
            case DataStatus::End:
                return m_failure;
            case DataStatus::Piece:
                break;
        }
    }
}

// A POP3 server carries out the DELE commands only on a QUIT after the log-in, so the outcome
// tells whether the deletions were confirmed. Whatever the outcome, the client ends up Closed.
PopResult Pop3Client::quit() {
    PopResult result;
    result.command = Str::PopQuit;
    if (m_state == PopState::Transaction && m_unanswered.empty() && inputWaiting()) {
        // The server said more than it was asked: which reply answered
        // which command cannot be told, so nothing is confirmed by a QUIT.
        std::string line;
        if (m_connection.ReadLine(line, PopReplySize) > 0)
            result.reply.assign(WithoutLineEnd(line));
        result.outcome = PopOutcome::Nonsense;
    } else if (m_state == PopState::Authorization || m_state == PopState::Transaction) {
        // If replies are still outstanding, command itself fails and no QUIT is written.
        result = command(Str::PopQuit);
    } else {
        // In the middle of a text, or with the connection gone, no QUIT can be sent.
        result.outcome = PopOutcome::Failed;
    }
    abandon();
    return result;
}

// Ends the session without a QUIT, so messages marked with DELE stay on the server. It may be
// called in any state and more than once.
void Pop3Client::abandon() {
    if (m_connection.isOpen())
        (void)m_connection.Close();
    m_state = PopState::Closed;
    m_unanswered.clear();
    m_queued.clear();
}

}  // namespace nollex
