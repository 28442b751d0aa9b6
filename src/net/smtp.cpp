#include "net/smtp.h"

#include <cctype>
#include <charconv>

#include "core/ascii.h"
#include "net/credential_store.h"

namespace nollex {

namespace {

constexpr const char* kStateNames[] = {"closed", "greeted", "ready", "envelope", "data", "broken"};

bool StartsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size())
        return false;
    if (!EqualIgnoringCase(text.substr(0, word.size()), word))
        return false;
    return text.size() == word.size() || text[word.size()] == ' ' || text[word.size()] == '=';
}

}  // namespace

const char* SmtpStateName(SmtpState state) {
    return kStateNames[static_cast<std::size_t>(state)];
}

SmtpReplyLine ParseSmtpReplyLine(std::string_view line) {
    SmtpReplyLine parsed;
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) ||
        !std::isdigit(static_cast<unsigned char>(line[2])))
        return parsed;
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (code < 100 || code > 599)
        return parsed;
    // RFC 5321 4.2: "code-text" continues, "code text" or "code" ends.
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return parsed;
    parsed.code = code;
    parsed.continues = line.size() > 3 && line[3] == '-';
    return parsed;
}

SmtpResult SmtpClient::fail(SmtpResult result, SmtpOutcome outcome) {
    result.outcome = outcome;
    m_state = SmtpState::Broken;
    return result;
}

SmtpResult SmtpClient::readReply(SmtpResult result) {
    result.reply = SmtpReply{};
    std::string line;
    std::size_t seen = 0;
    for (;;) {
        int read = m_connection.ReadLine(line, SmtpReplySize);
        if (read == 0)
            return fail(result, SmtpOutcome::Closed);
        if (read < 0)
            return fail(result, read == -2 ? SmtpOutcome::Cancelled : SmtpOutcome::Failed);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // Some servers (and modems) put control characters before a reply.
        std::size_t start = 0;
        while (start < line.size() && (static_cast<unsigned char>(line[start]) < 32 ||
                                       static_cast<unsigned char>(line[start]) == 127))
            ++start;
        std::string_view text = std::string_view(line).substr(start);
        if (++seen > SmtpMaxReplyLines)
            return fail(result, SmtpOutcome::TooMuchTalk);
        SmtpReplyLine parsed = ParseSmtpReplyLine(text);
        if (parsed.code == 0) {
            // Not a reply line: a server that talks before its reply, or
            // noise on the line. Passed over, up to the bound above.
            continue;
        }
        result.reply.lines.emplace_back(text);
        if (parsed.continues)
            continue;
        result.reply.code = parsed.code;
        result.outcome = parsed.code < 400 ? SmtpOutcome::Ok : SmtpOutcome::Refused;
        return result;
    }
}

SmtpResult SmtpClient::send(std::string line, std::optional<std::string_view> shown) {
    SmtpResult result;
    // A line that carries a secret is masked where it is built: only the
    // masked form is kept and traced.
    result.shown = shown ? std::string(*shown) : line;
    line += "\r\n";
    // The whole command in one write.
    int written = shown ? m_connection.WriteDirect(line, result.shown + "\r\n")
                        : m_connection.WriteDirect(line);
    WipeText(line);
    if (written < 0)
        return fail(result,
                    transportState().cancelled ? SmtpOutcome::Cancelled : SmtpOutcome::Failed);
    return readReply(std::move(result));
}

SmtpResult SmtpClient::command(Str command, std::string_view argument) {
    std::string line = GetString(command);
    line += argument;
    return send(std::move(line));
}

SmtpResult SmtpClient::connect(std::string_view host, int port, bool implicitTls) {
    m_extensions = SmtpExtensions{};
    m_host = std::string(host);
    m_port = port;
    int opened =
        m_connection.Open(host, GetString(Str::SmtpService), port > 0 ? port : 0, Quiet::No);
    if (opened >= 0 && implicitTls)
        opened = StartTls(m_connection, host, port);
    if (opened < 0) {
        SmtpResult result;
        return fail(result, opened == -2 ? SmtpOutcome::Cancelled : SmtpOutcome::Failed);
    }
    m_state = SmtpState::Closed;
    return readGreeting();
}

SmtpResult SmtpClient::startTls(std::string_view host, int port) {
    SmtpResult result = command(Str::SmtpStartTls);
    if (!result.ok())
        return result;
    if (result.reply.code != 220) {
        // RFC 3207: 220 is the go-ahead; anything else below 400 is none.
        result.outcome = SmtpOutcome::Nonsense;
        m_state = SmtpState::Broken;
        return result;
    }
    int started = StartTls(m_connection, host, port);
    if (started < 0)
        return fail(result, started == -2 ? SmtpOutcome::Cancelled : SmtpOutcome::Failed);
    // RFC 3207 4.2: what the server said before means nothing now.
    m_extensions = SmtpExtensions{};
    m_state = SmtpState::Greeted;
    return result;
}

SmtpResult SmtpClient::authenticate(SaslMechanism mechanism, std::string_view user,
                                    std::string_view password) {
    const std::string hidden = GetString(Str::AuthHidden);
    const std::string auth = GetString(Str::SmtpAuth) + SaslMechanismName(mechanism);
    // Each step past the command is a base64 line, masked in the trace.
    auto step = [&](std::string line) { return send(std::move(line), hidden); };
    auto expectChallenge = [&](SmtpResult result) {
        if (result.ok() && result.reply.code != 334) {
            result.outcome = SmtpOutcome::Nonsense;
            m_state = SmtpState::Broken;
        }
        return result;
    };
    auto finish = [&](SmtpResult result) {
        if (result.ok() && result.reply.code != 235) {
            result.outcome = SmtpOutcome::Nonsense;
            m_state = SmtpState::Broken;
        }
        return result;
    };
    switch (mechanism) {
        case SaslMechanism::Plain: {
            std::string response = PlainResponse(user, password);
            SmtpResult result = send(auth + " " + response, auth + " " + hidden);
            WipeText(response);
            return finish(std::move(result));
        }
        case SaslMechanism::Login: {
            SmtpResult result = expectChallenge(send(auth));
            if (!result.ok())
                return result;
            result = expectChallenge(step(SaslBase64(user)));
            if (!result.ok())
                return result;
            std::string response = SaslBase64(password);
            result = step(response);
            WipeText(response);
            return finish(std::move(result));
        }
        case SaslMechanism::CramMd5: {
            SmtpResult result = expectChallenge(send(auth));
            if (!result.ok())
                return result;
            const std::string text = result.reply.text();
            std::optional<std::string> response =
                CramMd5Response(user, password, text.size() > 4 ? text.substr(4) : "");
            if (!response) {
                // A challenge that is no base64: "*" ends the exchange (RFC 4954 4).
                (void)send("*");
                result.outcome = SmtpOutcome::Nonsense;
                m_state = SmtpState::Broken;
                return result;
            }
            result = step(*response);
            WipeText(*response);
            return finish(std::move(result));
        }
    }
    return SmtpResult{};
}

SmtpResult SmtpClient::readGreeting() {
    SmtpResult result = readReply(SmtpResult{});
    if (!result.ok())
        return result;
    if (result.reply.code / 100 != 2) {
        // Refusals (4xx, 5xx) came back above; a 1xx or 3xx greeting is no
        // answer a client can act on.
        result.outcome = SmtpOutcome::Nonsense;
        m_state = SmtpState::Broken;
        return result;
    }
    m_state = SmtpState::Greeted;
    return result;
}

void SmtpClient::noteExtensions(const SmtpReply& reply) {
    m_extensions.extended = true;
    // The first line greets; each later one names an extension.
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        // A bare "250" (three digits and nothing else) names no extension.
        std::string_view line = reply.lines[i];
        std::string_view keyword = line.size() > 4 ? line.substr(4) : std::string_view();
        if (StartsWithWord(keyword, "8BITMIME")) {
            m_extensions.eightBitMime = true;
        } else if (StartsWithWord(keyword, "PIPELINING")) {
            m_extensions.pipelining = true;
        } else if (StartsWithWord(keyword, "STARTTLS")) {
            m_extensions.startTls = true;
        } else if (StartsWithWord(keyword, "SIZE")) {
            m_extensions.size = true;
            std::string_view value = keyword.size() > 5 ? keyword.substr(5) : "";
            std::int64_t limit = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
            (void)end;
            m_extensions.sizeLimit = error == std::errc() && limit > 0 ? limit : 0;
        } else if (StartsWithWord(keyword, "AUTH")) {
            std::string_view rest = keyword.size() > 5 ? keyword.substr(5) : "";
            while (!rest.empty()) {
                std::size_t space = rest.find(' ');
                if (space != 0)
                    m_extensions.auth.emplace_back(rest.substr(0, space));
                if (space == std::string_view::npos)
                    break;
                rest.remove_prefix(space + 1);
            }
        }
    }
}

SmtpResult SmtpClient::hello(std::string_view name, bool passOverEcho) {
    SmtpResult result = command(Str::SmtpEhlo, name);
    // Replies the echo-cancel text provoked come first; wait for ours.
    while (passOverEcho && result.outcome == SmtpOutcome::Refused)
        result = readReply(std::move(result));
    if (result.ok()) {
        noteExtensions(result.reply);
        m_state = SmtpState::Ready;
        return result;
    }
    if (result.outcome != SmtpOutcome::Refused)
        return result;
    // RFC 5321 3.2: a server that does not know EHLO answers 5xx; HELO then.
    m_extensions = SmtpExtensions{};
    result = command(Str::SmtpHelo, name);
    if (result.ok())
        m_state = SmtpState::Ready;
    return result;
}

SmtpResult SmtpClient::reset() {
    SmtpResult result = command(Str::SmtpRset);
    if (result.ok())
        m_state = SmtpState::Ready;
    return result;
}

SmtpResult SmtpClient::mailFrom(std::string_view address) {
    std::string argument = "<" + std::string(address) + ">";
    if (m_extensions.eightBitMime)
        argument += GetString(Str::SmtpBody8BitMime);
    SmtpResult result = command(Str::SmtpMailFrom, argument);
    if (result.ok())
        m_state = SmtpState::Envelope;
    return result;
}

SmtpResult SmtpClient::rcptTo(std::string_view address) {
    return command(Str::SmtpRcptTo, "<" + std::string(address) + ">");
}

SmtpResult SmtpClient::data() {
    SmtpResult result = command(Str::SmtpData);
    if (result.ok() && result.reply.code != 354) {
        // A 2xx to DATA is no invitation to send the message.
        result.outcome = SmtpOutcome::Nonsense;
        m_state = SmtpState::Broken;
        return result;
    }
    if (result.ok())
        m_state = SmtpState::Data;
    return result;
}

int SmtpClient::writeData(std::string_view bytes) {
    int written = m_connection.Write(bytes);
    if (written < 0)
        m_state = SmtpState::Broken;
    return written < 0 ? -1 : 1;
}

SmtpResult SmtpClient::endData(bool dataEndedLine) {
    std::string end = dataEndedLine ? ".\r\n" : "\r\n.\r\n";
    SmtpResult result;
    result.shown = ".";
    // The rest of the message and the end line leave together.
    if (m_connection.Write(end) < 0 || m_connection.Flush() < 0)
        return fail(result,
                    transportState().cancelled ? SmtpOutcome::Cancelled : SmtpOutcome::Failed);
    result = readReply(std::move(result));
    if (result.outcome == SmtpOutcome::Ok || result.outcome == SmtpOutcome::Refused)
        m_state = SmtpState::Ready;
    return result;
}

SmtpResult SmtpClient::quit() {
    SmtpResult result;
    if (m_state != SmtpState::Broken && m_state != SmtpState::Closed)
        result = command(Str::SmtpQuit);
    (void)m_connection.Close();
    m_state = SmtpState::Closed;
    return result;
}

void SmtpClient::abandon() {
    (void)m_connection.Close();
    m_state = SmtpState::Closed;
}

}  // namespace nollex
