#include "net/lookup.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/app.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "net/account.h"
#include "net/connection.h"

namespace nollex {

namespace {

// Look-ups use small buffers; a line arrives in pieces of this size.
constexpr std::size_t kLookupBuffer = 1024;
constexpr std::size_t kPieceSize = 512;
// A server that keeps talking past the limit is not read to its end: after
// this many bytes the connection is simply closed.
constexpr std::size_t kMostBytesRead = 2 * MaxLookupAnswer;
// Ph reply codes.
constexpr int kPhUnknownCommand = 598;

// Collects the answer: control bytes escaped, at most MaxLookupAnswer bytes
// with room kept for the note that says the rest was dropped.
class AnswerText {
public:
    explicit AnswerText(LookupAnswer& answer) : m_answer(answer) {
        m_answer.text.clear();
        m_answer.cut = false;
        m_note = "\r\n" + GetString(Str::LookupAnswerCut);
    }

    // False once the answer is full (the rest is dropped).
    bool append(std::string_view bytes) {
        if (m_answer.cut)
            return false;
        const std::size_t room = MaxLookupAnswer - m_note.size();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            auto c = static_cast<unsigned char>(bytes[i]);
            // A CR is a line end only with its LF, which may come with the
            // next piece.
            if (m_pendingCr) {
                m_pendingCr = false;
                if (!put(c == '\n' ? "\r" : "\\x0D", room))
                    return false;
            }
            if (c == '\r') {
                m_pendingCr = true;
                continue;
            }
            char shown[5] = {static_cast<char>(c), 0, 0, 0, 0};
            // Line ends, tabs and every printable byte stand as they are;
            // other control bytes (escape sequences, a lone CR, backspaces)
            // are written out.
            if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
                std::snprintf(shown, sizeof shown, "\\x%02X", c);
            if (!put(shown, room))
                return false;
        }
        return true;
    }

    // The server went on past the limit.
    void markCut() { m_answer.cut = true; }

    // The line ends after the last line go; a cut answer gets its note.
    void finish() {
        std::string& text = m_answer.text;
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        if (m_answer.cut)
            text += m_note;
    }

private:
    bool put(std::string_view shown, std::size_t room) {
        if (m_answer.text.size() + shown.size() > room) {
            m_answer.cut = true;
            return false;
        }
        m_answer.text += shown;
        return true;
    }

    LookupAnswer& m_answer;
    std::string m_note;
    bool m_pendingCr = false;
};
// A request line from what the user typed: line breaks would start a
// second request of their own, so they go.
std::string RequestLine(std::string_view text) {
    std::string line;
    for (char c : text) {
        if (c != '\r' && c != '\n')
            line += c;
    }
    return line + "\r\n";
}

// One whole line of the reply (CR LF at its end), however long: what passes
// `keep` bytes is dropped. 1, 0 when the server closed before any byte,
// negative on a failure (reported by the transport).
int ReadReplyLine(Connection& connection, std::string& line, std::size_t keep,
                  std::size_t& bytesRead) {
    line.clear();
    LinePiece piece;
    while (true) {
        int read = connection.ReadPiece(piece, kPieceSize);
        if (read <= 0)
            return read == 0 && !line.empty() ? 1 : read;
        bytesRead += piece.bytes.size();
        if (line.size() < keep)
            line.append(piece.bytes, 0, std::min(piece.bytes.size(), keep - line.size()));
        if (piece.endsLine || bytesRead > kMostBytesRead)
            return 1;
    }
}

// The number after the first colon of a Ph reply line ("-200:3:name: x"
// gives 3); 0 when there is none.
int EntryNumber(std::string_view body) {
    std::size_t colon = body.find(':');
    if (colon == std::string_view::npos)
        return 0;
    std::string rest(body.substr(colon + 1, 12));
    return std::atoi(rest.c_str());
}

int ReplyCode(std::string_view line) {
    if (!line.empty() && line.front() == '-')
        line.remove_prefix(1);
    std::string code(line.substr(0, 3));
    return std::atoi(code.c_str());
}

// Connects for one look-up; none after an alert (or when offline).
struct LookupConnection {
    LookupConnection(Transport& transport) : use(kLookupBuffer, transport) {}
    ConnectionUse use;
};

int Open(Connection& connection, const std::string& host, Str service, SettingId port) {
    int opened = connection.Open(host, GetString(service), ConfiguredPort(port), Quiet::Yes);
    if (opened < 0)
        return opened;
    connection.SetLinger(10);
    return 1;
}

int PrintAnswer(int result, const LookupAnswer& answer) {
    if (!answer.text.empty()) {
        std::string text;
        for (char c : answer.text) {
            if (c != '\r')
                text += c;
        }
        std::fputs((text + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    return result > 0 ? 0 : 1;
}

int BatchUsage(Str name, Str arguments) {
    std::fputs(FormatString(Str::BatchCommandUsage, GetString(name), GetString(arguments)).c_str(),
               stderr);
    return 2;
}

}  // namespace

std::string DefaultLookupServer() {
    std::string server = GetSetting(SettingId::PhServer);
    if (!server.empty())
        return server;
    std::optional<AccountParts> account = SplitAccount(GetSetting(SettingId::POPAccount));
    return account ? account->host : std::string();
}

int FingerQuery(const std::string& server, const std::string& command, LookupAnswer& answer,
                Transport& transport) {
    AnswerText text(answer);
    std::string host = server;
    std::string request = command;
    if (std::size_t at = command.rfind('@'); at != std::string::npos) {
        host = command.substr(at + 1);
        request = command.substr(0, at);
    }
    if (host.find_first_not_of(" \t") == std::string::npos) {
        (void)ErrorAlert(GetString(Str::LookupNoServer));
        return -1;
    }
    BusyScope busy;
    if (!busy.acquired()) {
        (void)ErrorAlert(GetString(Str::NetworkBusy));
        return -1;
    }
    LookupConnection lookup(transport);
    Connection* connection = lookup.use.get();
    if (!connection)
        return -1;
    int result = Open(*connection, host, Str::PhFinger, SettingId::FingerPort);
    if (result > 0)
        result = connection->WriteDirect(RequestLine(request));
    std::size_t bytesRead = 0;
    LinePiece piece;
    while (result > 0) {
        int read = connection->ReadPiece(piece, kPieceSize);
        if (read <= 0) {
            result = read == 0 ? 1 : read;
            break;
        }
        bytesRead += piece.bytes.size();
        if (!text.append(piece.bytes))
            break;
        if (bytesRead > kMostBytesRead) {
            text.markCut();
            break;
        }
    }
    connection->Close();
    text.finish();
    return result;
}

int PhQuery(const std::string& server, const std::string& command, LookupAnswer& answer,
            Transport& transport) {
    AnswerText text(answer);
    if (server.find_first_not_of(" \t") == std::string::npos) {
        (void)ErrorAlert(GetString(Str::LookupNoServer));
        return -1;
    }
    BusyScope busy;
    if (!busy.acquired()) {
        (void)ErrorAlert(GetString(Str::NetworkBusy));
        return -1;
    }
    LookupConnection lookup(transport);
    Connection* connection = lookup.use.get();
    if (!connection)
        return -1;
    int result = Open(*connection, server, Str::PhService, SettingId::PHPort);
    if (result > 0)
        result = connection->WriteDirect(RequestLine(command));
    std::size_t bytesRead = 0;
    std::string line;
    if (result > 0)
        result = ReadReplyLine(*connection, line, MaxLookupAnswer, bytesRead);
    if (result > 0 && ReplyCode(line) == kPhUnknownCommand) {
        std::string query =
            GetString(Str::PhQueryPrefix) + command + " " + GetSetting(SettingId::PhReturn);
        result = connection->WriteDirect(RequestLine(query));
        if (result > 0)
            result = ReadReplyLine(*connection, line, MaxLookupAnswer, bytesRead);
    }
    int previousEntry = 0;
    while (result > 0) {
        if (line != "\r\n") {
            const bool continued = line.front() == '-';
            std::string_view body(line);
            if (continued)
                body.remove_prefix(1);
            const std::size_t colon = body.find(':');
            const int entry = EntryNumber(body);
            if ((line.front() == '2' || continued) && entry != previousEntry &&
                !text.append(GetString(Str::PhEntrySeparator)))
                break;
            previousEntry = entry;
            // A continued line shows its field and value (after the second
            // colon), a final one its text (after the first).
            std::string_view shown = body;
            if (colon != std::string_view::npos) {
                std::size_t from = colon + 1;
                if (continued) {
                    std::size_t second = body.find(':', from);
                    from = second == std::string_view::npos ? body.size() : second + 1;
                }
                shown = body.substr(from);
            }
            if (!text.append(shown))
                break;
            // Informational (1xx) and continued lines go on; the first
            // other line with a code is the last.
            if (line.front() > '1' && colon != std::string_view::npos)
                break;
        }
        if (bytesRead > kMostBytesRead) {
            text.markCut();
            break;
        }
        result = ReadReplyLine(*connection, line, MaxLookupAnswer, bytesRead);
        if (result == 0)
            result = 1;  // closed before the final line: show what came
        else if (result > 0)
            continue;
        break;
    }
    connection->Close();
    text.finish();
    return result;
}

int RunBatchFinger(std::span<const std::string> arguments) {
    if (arguments.size() != 1)
        return BatchUsage(Str::BatchFinger, Str::BatchFingerArguments);
    LookupAnswer answer;
    int result = FingerQuery(DefaultLookupServer(), arguments[0], answer);
    return PrintAnswer(result, answer);
}

int RunBatchPh(std::span<const std::string> arguments) {
    if (arguments.size() != 1)
        return BatchUsage(Str::BatchPh, Str::BatchPhArguments);
    LookupAnswer answer;
    int result = PhQuery(DefaultLookupServer(), arguments[0], answer);
    return PrintAnswer(result, answer);
}

}  // namespace nollex
