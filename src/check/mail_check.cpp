#include "check/mail_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/encoded_words.h"
#include "core/front_end.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"
#include "mime/attachment_files.h"
#include "mime/decoder.h"
#include "mime/message_sink.h"
#include "mime/mime_header.h"
#include "net/account.h"
#include "net/credential_store.h"
#include "net/passwords.h"
#include "net/pop3_client.h"
#include "net/pop3_new_mail.h"
#include "net/pop_uids.h"
#include "net/sasl.h"
#include "net/tls.h"
#include "net/transport.h"
#include "store/dates.h"
#include "store/incoming.h"
#include "store/mailbox_tree.h"

namespace nollex {

namespace {

// Message data arrives in large reads.
constexpr std::size_t kConnectionBuffer = 32 * 1024;
// Stored messages are made durable, and their deletions sent, in batches
// of at most this many messages or bytes.
constexpr int kBatchMessages = 1000;
constexpr std::int64_t kBatchBytes = 64 * 1024 * 1024;
// With pipelining, at most this many commands are out at once, and new
// RETRs go out while less than this much listed mail is still due.
constexpr std::size_t kWindowCommands = 64;
constexpr std::int64_t kWindowBytes = 4 * 1024 * 1024;
// The progress range of a big message fetched only in part.
constexpr std::int32_t kPartialProgress = 1600;

std::string Text(Str id) {
    return GetString(id);
}

// Words what went wrong in the conversation, once, for the user: -1, or -2
// for a cancel (never reported). `message` names the message being received
// when the server closed in its middle (0: none).
int ReportPop(const PopResult& result, int message = 0) {
    const std::string name = PopCommandName(result.command);
    switch (result.outcome) {
        case PopOutcome::Ok:
            return 1;
        case PopOutcome::Refused: {
            std::string said = result.reply.size() > 1 ? result.reply.substr(1) : std::string();
            if (result.command == Str::LoggingIntoPOPServer) {
                (void)ErrorAlert(FormatString(Str::POPCommandErrorRN, said.c_str()));
                return -1;
            }
            std::string server = Text(Str::POPServerName);
            (void)ErrorAlert(FormatString(Str::ThereHasBeenAnError, result.shown.c_str(),
                                          server.c_str(), said.c_str()));
            return -1;
        }
        case PopOutcome::Closed:
            if (message > 0) {
                (void)ErrorAlert(FormatString(Str::PopClosedMidMessage, message));
            } else {
                (void)ErrorAlert(Text(Str::PopServerClosed));
            }
            return -1;
        case PopOutcome::Failed:
            return -1;  // the transport said why
        case PopOutcome::Cancelled:
            return -2;
        case PopOutcome::TooMuchTalk:
        case PopOutcome::TooLong: {
            std::string what = result.command == Str::LoggingIntoPOPServer
                                   ? Text(Str::LoggingIntoPOPServer)
                                   : name;
            (void)ErrorAlert(FormatString(Str::PopTooMuchTalk, what.c_str()));
            return -1;
        }
        case PopOutcome::Nonsense:
            (void)ErrorAlert(
                FormatString(Str::PopReplyMakesNoSense, name.c_str(), result.reply.c_str()));
            return -1;
    }
    return -1;
}

// The lines of one RETR or TOP reply, for the header parser and the body
// decoder. The client has removed the "." end line and the stuffed dots at
// real line starts; here a line start that the store's separator test would
// take for the start of a message gets ">" in front. Nothing else of a line
// is changed, however long it is.
class PopLineSource final : public LineSource {
public:
    PopLineSource(Pop3Client& client, int number, std::string mailbox)
        : m_client(client), m_number(number), m_mailbox(std::move(mailbox)) {}

    int readLine(char* buffer, std::size_t room) override {
        if (m_failure < 0)
            return m_failure;
        while (m_offset == m_piece.bytes.size()) {
            if (m_ended)
                return 0;
            // The piece is reused, so its buffer is allocated once per message.
            switch (m_client.readData(m_piece)) {
                case Pop3Client::DataStatus::End:
                    m_ended = true;
                    return 0;
                case Pop3Client::DataStatus::Failed:
                    return m_failure = reportFailure();
                case Pop3Client::DataStatus::Piece:
                    break;
            }
            m_offset = 0;
            if (m_piece.startsLine && LooksLikeSeparator(m_piece.bytes))
                m_piece.bytes.insert(0, 1, '>');
        }
        const std::string& pending = m_piece.bytes;
        std::size_t count = std::min(room, pending.size() - m_offset);
        std::memcpy(buffer, pending.data() + m_offset, count);
        m_offset += count;
        return static_cast<int>(count);
    }

    // A line beginning with "F" might look like a separator, which readLine
    // would guard; it is left to readLine.
    std::string_view takeLines(std::size_t most, std::string_view refusedFirst) override {
        if (m_failure < 0 || m_ended || m_offset != m_piece.bytes.size())
            return {};
        std::string refused(refusedFirst);
        refused += 'F';
        return m_client.takeDataLines(most, refused);
    }

    [[nodiscard]] bool ended() const { return m_ended; }

private:
    int reportFailure() {
        const PopResult& failure = m_client.failure();
        if (failure.outcome == PopOutcome::TooLong) {
            // More than the mailbox can ever hold: a message that size
            // cannot be stored, so it stays on the server.
            (void)ErrorAlert(FormatString(Str::MailboxTooLarge, m_mailbox.c_str(),
                                          static_cast<long long>(MaxMessageFileSize)));
            return -1;
        }
        return ReportPop(failure, m_number);
    }

    Pop3Client& m_client;
    int m_number;
    std::string m_mailbox;
    LinePiece m_piece;  // the piece being handed out
    std::size_t m_offset = 0;
    bool m_ended = false;
    int m_failure = 0;
};

// Makes the files decoded in a batch durable before the message file that
// names them: one syncfs per file system they are on (an attachment folder
// elsewhere is a second one), which costs one flush instead of one per
// file; where syncfs fails, each file is synced on its own.
bool SyncWrittenFiles(const std::vector<std::string>& files) {
    std::map<dev_t, std::vector<const std::string*>> byDevice;
    for (const std::string& file : files) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0)
            byDevice[info.st_dev].push_back(&file);
    }
    bool ok = true;
    for (const auto& [device, paths] : byDevice) {
        int fd = ::open(paths.front()->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::syncfs(fd) == 0) {
            ::close(fd);
            continue;
        }
        if (fd >= 0)
            ::close(fd);
        for (const std::string* path : paths) {
            int one = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
            if (one < 0 || ::fsync(one) != 0) {
                ok = false;
                (void)ErrorAlert(FormatString(Str::CouldNotWriteToFile, path->c_str()));
            }
            if (one >= 0)
                ::close(one);
            if (!ok)
                return false;
        }
    }
    return ok;
}

// Whether a refused PASS says the password is wrong. A response code
// (RFC 2449) decides when there is one: only [AUTH] (RFC 3206) blames the
// credentials; [IN-USE], [LOGIN-DELAY], [SYS/TEMP] and the rest are passing
// troubles that must not cost a saved password. Without a code, the
// BadPasswordString setting names the words that mean a wrong password;
// empty, every refusal does.
bool RefusalMeansWrongPassword(std::string_view reply) {
    std::string code = ResponseCode(reply);
    if (!code.empty())
        return code == "AUTH";
    std::string bad = GetSetting(SettingId::BadPasswordString);
    return bad.empty() || reply.find(bad) != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks

PopHooks& popHooks() {
    static PopHooks hooks;
    return hooks;
}

// ---------------------------------------------------------------------------
// Recovery of a killed check

void RecoverInterruptedCheck() {
    const std::string path = UidFilePath();
    UidFile uids = ReadUidFile(path);
    if (uids.journalStart < 0)
        return;
    std::set<std::int64_t> stored =
        CutBackInterruptedAppend(uids.journalStart).value_or(std::set<std::int64_t>{});
    // Attachment files of a message that In does not record belong to no
    // line of any mailbox: the server still has the message, and the next
    // check writes them again under the same names.
    std::vector<std::string> orphans = std::move(uids.pendingFiles);
    for (JournalEntry& entry : uids.journal) {
        if (stored.contains(entry.offset)) {
            if (!entry.uid.empty())
                uids.marks[entry.uid] = UidEntry{entry.mark, entry.size};
        } else {
            orphans.insert(orphans.end(), entry.files.begin(), entry.files.end());
        }
    }
    for (const std::string& file : orphans) {
        if (::unlink(file.c_str()) == 0)
            Trace(TraceTocCheck, "removed " + file + ", written for a message not kept");
    }
    uids.journalStart = -1;
    uids.journal.clear();
    uids.pendingFiles.clear();
    (void)WriteUidFile(path, uids);
}

// ---------------------------------------------------------------------------
// The check

namespace {

enum class CheckStep {
    Password,
    Connection,
    SendFirst,
    Login,
    OpenIn,
    Fetch,
    Quit,
    SendAfter,
    Release,
    Filter,
    Notify,
    Done,
};

constexpr const char* kStepNames[] = {
    "password", "connection", "send first", "log in", "open In", "fetch",
    "quit",     "send after", "release",    "filter", "notify",  "done",
};
static_assert(std::size(kStepNames) == static_cast<std::size_t>(CheckStep::Done) + 1);

class MailCheck {
public:
    MailCheck(CheckKind kind, Transport& transport) : m_kind(kind), m_transport(transport) {}
    int run();

private:
    CheckStep password();
    CheckStep connection();
    CheckStep sendFirst();
    CheckStep login();
    int secure(const std::string& host, int port, TlsSecurity security, PopResult& result);
    int logIn(const AccountParts& parts, PopResult& result);
    CheckStep openIn();
    CheckStep fetch();
    CheckStep quit();
    CheckStep sendAfter();
    CheckStep release();
    CheckStep filter();
    CheckStep notify();

    // Records a failure of the conversation, worded once.
    void failed(const PopResult& result) { m_result = ReportPop(result); }
    int fetchOneByOne(const std::vector<ServerMessage>& wanted);
    int fetchPipelined(const std::vector<ServerMessage>& wanted);
    int fetchMessage(const ServerMessage& message, int n, int i, bool raw);
    int takeMessage(const ServerMessage& message, std::int64_t listed, int n, int i, bool raw,
                    bool pipelined, bool& retryRaw);
    [[nodiscard]] std::int64_t sizeOf(std::int32_t number) const;
    void noteResult(int result);
    [[nodiscard]] bool batchFull() const;
    int takeDeleteReply(std::int32_t m);
    void deleted(std::int32_t m);
    int receiveMessage(const ServerMessage& message, std::int64_t listed, std::int32_t size,
                       bool raw, ReceiveState& state, bool& statusSeen);
    enum class BatchEnd { More, Last };
    [[nodiscard]] bool commit(BatchEnd end);
    void deleteMessages(bool pipelined);
    // Removes the files decoded from a message that is not kept.
    void dropFiles(ReceiveState& state) {
        if (state.filesWritten.empty() && m_filesJournaled == 0)
            return;
        (void)RemoveReceivedFiles(state);
        (void)AppendJournalDropped(m_uidPath);
        m_filesJournaled = 0;
    }
    void notifyNewMail(bool leftInIn);

    CheckKind m_kind;
    Transport& m_transport;
    std::unique_ptr<Pop3Client> m_client;
    bool m_leaveOnServer = false;
    bool m_skipBig = false;
    bool m_noNewMail = false;
    bool m_gotNewMail = false;
    bool m_sendFirst = false;
    bool m_sendAfter = false;
    bool m_createdConnection = false;
    bool m_skipQuit = false;
    int m_count = 0;
    int m_result = 0;

    MailboxPtr m_in;
    std::vector<SummaryPtr> m_added;
    BufferedFile m_file{64 * 1024};
    std::unique_ptr<FileMessageSink> m_sink;

    bool m_haveUids = false;
    IdListing m_ids;
    std::vector<std::int64_t> m_sizes;  // by message number, when any is marked
    UidFile m_uidFile;
    std::string m_uidPath;
    std::vector<int> m_toDelete;             // stored, not yet durable: deleted after the batch
    std::deque<std::int32_t> m_deleteQueue;  // durable, DELE not yet sent
    std::vector<std::string> m_batchFiles;   // decoded in this batch, not yet synced
    std::int64_t m_batchStart = 0;
    std::int64_t m_checkStart = 0;
    int m_batchMessages = 0;
    int m_messagesBefore = 0;  // stored in earlier batches of this check
    std::vector<std::string> m_deletedUids;
    bool m_quitAcknowledged = false;
    // A DELE was sent that the server did not confirm, or the QUIT after
    // the DELEs went unanswered: the deletions are uncertain.
    bool m_deletionsUncertain = false;
    bool m_deleteSent = false;
    int m_filesJournaled = 0;     // F lines of the message being received
    std::string m_announcedFile;  // named in the journal before it was created

public:
    [[nodiscard]] bool deletionsUncertain() const { return m_deletionsUncertain; }
};

int MailCheck::run() {
    CheckStep step = CheckStep::Password;
    while (step != CheckStep::Done) {
        Trace(TraceProgress,
              FormatString(Str::PopStepTrace, kStepNames[static_cast<std::size_t>(step)]));
        switch (step) {
            case CheckStep::Password:
                step = password();
                break;
            case CheckStep::Connection:
                step = connection();
                break;
            case CheckStep::SendFirst:
                step = sendFirst();
                break;
            case CheckStep::Login:
                step = login();
                break;
            case CheckStep::OpenIn:
                step = openIn();
                break;
            case CheckStep::Fetch:
                step = fetch();
                break;
            case CheckStep::Quit:
                step = quit();
                break;
            case CheckStep::SendAfter:
                step = sendAfter();
                break;
            case CheckStep::Release:
                step = release();
                break;
            case CheckStep::Filter:
                step = filter();
                break;
            case CheckStep::Notify:
                step = notify();
                break;
            case CheckStep::Done:
                break;
        }
    }
    if (m_result < 0)
        return m_result;
    return static_cast<int>(m_added.size());
}

CheckStep MailCheck::password() {
    m_leaveOnServer = GetSettingBool(SettingId::LeaveMailOnServer);
    m_skipBig = GetSettingBool(SettingId::SkipBigMessages);
    if ((appState().queueFlags & QueueDueNow) != 0 && GetSettingBool(SettingId::SendOnCheck)) {
        m_sendFirst = true;
        // SMTP sending then waits until the password was asked for and used.
        if (!GetSettingBool(SettingId::UsePOPSend) && PopPassword().empty()) {
            m_sendFirst = false;
            m_sendAfter = true;
        }
    }
    if (ObtainPassword(SavedPassword::Pop, std::nullopt) < 0) {
        m_result = -2;
        return CheckStep::Done;
    }
    return CheckStep::Connection;
}

CheckStep MailCheck::connection() {
    // A new connection forgets an Escape pressed during an earlier one.
    Connection* connection = m_transport.current();
    if (!connection) {
        connection = m_transport.connect(kConnectionBuffer);
        if (!connection) {
            m_result = -1;
            ProgressHide();
            return CheckStep::Done;
        }
        m_createdConnection = true;
    } else {
        transportState().cancelled = false;
        transportState().timedOut = false;
    }
    m_client = std::make_unique<Pop3Client>(*connection);
    return CheckStep::SendFirst;
}

CheckStep MailCheck::sendFirst() {
    if (!GetSettingBool(SettingId::UsePOPSend) && m_sendFirst && !m_sendAfter) {
        const auto& send = appHooks().sendQueuedMessages;
        bool sent = send ? send(SendScope::DueNow) : false;
        if (!sent && GetSettingBool(SettingId::UseDialup))
            return CheckStep::Quit;
    }
    return CheckStep::Login;
}

CheckStep MailCheck::login() {
    const std::string account = GetSetting(SettingId::POPAccount);
    if (account.empty()) {
        (void)ErrorAlert(Text(Str::NoPOPAccountEnteredPlease));
        m_result = -1;
        return CheckStep::Quit;
    }
    std::optional<AccountParts> parts = SplitAccount(account);
    if (!parts) {
        (void)ErrorAlert(FormatString(Str::ICanTTellWhere, account.c_str()));
        m_result = -1;
        return CheckStep::Quit;
    }
    const TlsSecurity security = SecuritySetting(SettingId::POPSecurity);
    const int port = SecurePort(SettingId::POPPort, security, 110, 995);
    PopResult result = m_client->connect(parts->host, port, security == TlsSecurity::Implicit);
    if (result.ok()) {
        ProgressMessage(Text(Str::LoggingIntoPOPServer), -1, -1);
        result = m_client->readGreeting();
    }
    if (result.ok())
        result = m_client->requestCapabilities();
    int loggedIn = 1;
    if (result.ok())
        loggedIn = secure(parts->host, port, security, result);
    if (result.ok() && loggedIn > 0)
        loggedIn = logIn(*parts, result);
    if (loggedIn < 0) {
        m_result = loggedIn;
        return CheckStep::Quit;
    }
    StatReply stat;
    if (result.ok())
        result = m_client->stat(stat);
    if (!result.ok()) {
        failed(result);
        return CheckStep::Quit;
    }
    m_count = stat.count;
    Trace(TraceLogin, FormatString(Str::PopLoginTrace, parts->host.c_str(), m_count));
    if (m_sendFirst && GetSettingBool(SettingId::UsePOPSend) && popHooks().sendThroughPop) {
        (void)popHooks().sendThroughPop();
    }
    if (m_count == 0) {
        m_noNewMail = true;
        return CheckStep::Quit;
    }
    return CheckStep::OpenIn;
}

// STLS where the settings want it: 1 when the conversation may go on (over
// TLS, or in plain text where that is allowed), -1 when it may not (said
// to the user), or a failed `result`.
int MailCheck::secure(const std::string& host, int port, TlsSecurity security, PopResult& result) {
    if (security == TlsSecurity::None || security == TlsSecurity::Implicit ||
        IsTlsConnection(m_client->connection()))
        return 1;
    if (!m_client->capabilities().stls) {
        if (security == TlsSecurity::WhenOffered)
            return 1;
        // Required but not offered: a server that stopped offering it, or
        // someone in between who struck it from the listing. The password
        // stays here.
        (void)ErrorAlert(FormatString(Str::PopNoStls, host.c_str()));
        return -1;
    }
    // A server that offers STLS and then refuses it is not given the
    // password in plain text instead: the refusal ends the check.
    result = m_client->startTls(host, port);
    if (result.ok())
        result = m_client->requestCapabilities();
    return 1;
}

// Logs in the safest way the server offers. Over TLS (or to this machine
// itself) a SASL mechanism comes first, PLAIN in one round trip; then APOP,
// then USER and PASS. Without TLS the ways that never send the password
// (CRAM-MD5, APOP) come first, and the others only when the user allows
// plain text. 1 logged in, -1 refused here (said to the user), or a
// failed `result`.
int MailCheck::logIn(const AccountParts& parts, PopResult& result) {
    const Pop3Capabilities& caps = m_client->capabilities();
    const PlainTextPolicy policy = PlainTextPolicyFor(m_client->connection());
    const bool apop = !caps.apopTimestamp.empty();
    std::optional<SaslMechanism> sasl;
    bool useApop = false;
    if (policy == PlainTextPolicy::Protected) {
        sasl = ChooseMechanism(caps.sasl, true);
        useApop = !sasl && apop;
    } else {
        sasl = ChooseMechanism(caps.sasl, false);
        useApop = !sasl && apop;
        if (!sasl && !useApop) {
            if (!PasswordMayBeSent(policy)) {
                (void)ErrorAlert(FormatString(Str::PopPlainTextRefused, parts.host.c_str()));
                return -1;
            }
            sasl = ChooseMechanism(caps.sasl, true);
        }
    }
    const bool plainText = !useApop && (!sasl || *sasl != SaslMechanism::CramMd5);
    if (plainText)
        WarnPlainTextOnce(policy, parts.host);
    const char* way = useApop ? "APOP" : sasl ? SaslMechanismName(*sasl) : "USER/PASS";
    Trace(TraceLogin,
          FormatString(Str::PopLoginWayTrace, parts.user.c_str(), parts.host.c_str(), way,
                       IsTlsConnection(m_client->connection()) ? "TLS" : "plain text"));
    std::string password = PopPassword();
    if (useApop)
        result = m_client->apop(parts.user, password);
    else if (sasl)
        result = m_client->authenticate(*sasl, parts.user, password);
    else
        result = m_client->login(parts.user, password);
    WipeText(password);
    const bool passwordStep = result.command == Str::PopPass || result.command == Str::PopAuth ||
                              result.command == Str::PopApop;
    if (result.outcome == PopOutcome::Refused && passwordStep &&
        RefusalMeansWrongPassword(result.reply)) {
        ForgetPopPassword();  // never the dial-up one
    }
    return 1;
}

CheckStep MailCheck::openIn() {
    ProgressMessage(Text(Str::CheckingMail), -1, -1);
    RecoverInterruptedCheck();
    const std::string in = Text(Str::In);
    std::optional<InPaths> paths = InMailboxPaths();
    if (!paths || !FindLoadedMailbox(paths->toc)) {
        (void)EnsureMailbox(dataDirectory(), in, EntryType::System);
    }
    m_in = OpenMailbox(dataDirectory(), in);
    if (!m_in) {
        m_result = -1;
        return CheckStep::Quit;
    }
    // The table of contents on disk covers the message file before a single
    // byte is appended, so a killed check can be undone exactly.
    if (m_in->dirty && !WriteToc(*m_in, TocPart::All)) {
        m_result = -1;
        return CheckStep::Quit;
    }
    return CheckStep::Fetch;
}

CheckStep MailCheck::fetch() {
    // Which messages are new.
    PopResult failure;
    int uidl = ReadUidl(*m_client, m_count, m_ids, failure);
    if (uidl < 0) {
        failed(failure);
        return CheckStep::Quit;
    }
    m_haveUids = uidl == 1;
    m_uidPath = UidFilePath();
    m_uidFile = ReadUidFile(m_uidPath);
    const std::string account = GetSetting(SettingId::POPAccount);
    if (m_uidFile.account != account) {
        m_uidFile = UidFile{};
        m_uidFile.account = account;
    }

    // One LIST for the whole mailbox. A server that refuses it is asked
    // message by message, unless marks must be matched by size first.
    int listed = ReadSizes(*m_client, m_count, m_sizes, failure);
    if (listed < 0 || (listed == 0 && m_haveUids && AnyMarked(m_ids, m_uidFile))) {
        failed(failure);
        return CheckStep::Quit;
    }

    std::vector<ServerMessage> wanted;
    if (m_haveUids) {
        // A mark counts only for the message it was made for: the sizes
        // tell a message under a reused id from the one stored before.
        FetchPlan plan = PlanFromIds(m_ids, m_sizes, m_uidFile, m_leaveOnServer, m_skipBig);
        wanted = std::move(plan.wanted);
        m_toDelete = std::move(plan.toDelete);
    } else {
        int first = 1;
        if (m_leaveOnServer && !GetSettingBool(SettingId::LinearLMOS)) {
            first = FindFirstUnread(*m_client, m_count, m_skipBig, failure);
            if (first < 0) {
                failed(failure);
                return CheckStep::Quit;
            }
        }
        for (int m = first; m <= m_count; ++m)
            wanted.push_back({m, {}});
    }
    if (wanted.empty() && m_toDelete.empty()) {
        m_noNewMail = true;
        return CheckStep::Quit;
    }

    // Everything is appended to In's message file as it arrives.
    if (m_file.Open(m_in->mbxPath, ModeReadWriteCreate) < 0) {
        m_result = -1;
        return CheckStep::Quit;
    }
    std::int64_t start = m_file.Seek(0, SeekOrigin::End);
    if (start < 0) {
        m_result = -1;
        return CheckStep::Quit;
    }
    m_uidFile.journalStart = start;
    m_uidFile.journal.clear();
    if (!WriteUidFile(m_uidPath, m_uidFile)) {
        m_result = -1;
        return CheckStep::Quit;
    }
    m_sink = std::make_unique<FileMessageSink>(m_file);
    m_sink->setSeparatorTest([](std::string_view line) { return LooksLikeSeparator(line); });
    m_batchStart = start;
    m_checkStart = start;

    // Replies are read while later commands are on their way only when the
    // server says it can take that and nothing needs a probe in between
    // (the "Status:" probes of a server without ids come one at a time).
    bool pipelined = m_client->capabilities().pipelining && m_haveUids && m_transport.current() &&
                     m_transport.current()->CanPipeline();
    for (const ServerMessage& message : wanted) {
        if (sizeOf(message.number) < 0)
            pipelined = false;
    }
    Trace(TraceProgress, pipelined ? "POP: pipelined" : "POP: one command at a time");

    m_noNewMail = true;
    int last = pipelined ? fetchPipelined(wanted) : fetchOneByOne(wanted);
    m_skipQuit = last < 0;
    if (last < 0)
        m_result = last;
    if (m_result < 0 && !m_skipQuit) {
        // A batch could not be made durable: nothing more may be deleted.
        m_skipQuit = true;
    }
    bool committed = m_sink && commit(BatchEnd::Last);
    if (!committed) {
        // What was stored is not durable (the file layer said why): the
        // check failed, and nothing may be deleted on its strength.
        m_result = -1;
        m_skipQuit = true;
        return CheckStep::Quit;
    }
    if (!m_skipQuit)
        deleteMessages(pipelined);
    return CheckStep::Quit;
}

std::int64_t MailCheck::sizeOf(std::int32_t number) const {
    const std::size_t slot = static_cast<std::size_t>(number);
    return slot < m_sizes.size() ? m_sizes[slot] : -1;
}

void MailCheck::noteResult(int result) {
    if (result != 0)
        m_noNewMail = false;
    if (result > 0)
        m_gotNewMail = true;
}

// Whether the messages stored since the last batch are enough to make them
// durable now and let their deletions go.
// Each batch rewrites In's table of contents and the id file whole, so a
// batch is also at least half of what the check stored before it: the
// rewrites of a long check then cost a few times the final table, not one
// table per thousand messages.
bool MailCheck::batchFull() const {
    if (!m_sink)
        return false;
    const std::int64_t batchBytes = m_sink->position() - m_batchStart;
    const std::int64_t before = m_batchStart - m_checkStart;
    if (batchBytes * 2 < before || m_batchMessages * 2 < m_messagesBefore)
        return false;
    return m_batchMessages >= kBatchMessages || batchBytes >= kBatchBytes;
}

int MailCheck::fetchOneByOne(const std::vector<ServerMessage>& wanted) {
    int last = 0;
    const int n = static_cast<int>(wanted.size());
    for (int i = 1; i <= n; ++i) {
        last = fetchMessage(wanted[static_cast<std::size_t>(i - 1)], n, i, false);
        noteResult(last);
        if (last < 0)
            break;
        if (batchFull()) {
            if (!commit(BatchEnd::More))
                return -1;
            deleteMessages(false);
            if (m_client->state() != PopState::Transaction)
                return -1;
        }
    }
    return last;
}

int MailCheck::fetchPipelined(const std::vector<ServerMessage>& wanted) {
    // What has gone out, in the order its replies come: a message to receive
    // (its index in `wanted`; too big ones go out as nothing and are only
    // reported in their turn) or a deletion.
    struct Out {
        bool deletion;
        std::int32_t value;  // index in `wanted`, or the message number
        bool sentCommand;
    };
    std::deque<Out> out;
    std::size_t next = 0;
    std::int64_t bytesAhead = 0;
    int last = 0;
    const int n = static_cast<int>(wanted.size());
    const std::int64_t threshold = GetSettingLong(SettingId::BigMessageThreshold);

    auto refill = [&]() -> PopResult {
        while (!m_deleteQueue.empty() && out.size() < kWindowCommands) {
            m_client->send(Str::PopDele, std::to_string(m_deleteQueue.front()));
            out.push_back({true, m_deleteQueue.front(), true});
            m_deleteQueue.pop_front();
        }
        while (next < wanted.size() && out.size() < kWindowCommands &&
               (bytesAhead < kWindowBytes || out.empty())) {
            const ServerMessage& message = wanted[next];
            const std::int64_t listed = sizeOf(message.number);
            bool sent = listed <= MaxListedSize;
            if (!sent) {
                // Nothing to ask: it is reported when its turn comes.
            } else if (m_skipBig && listed > threshold) {
                m_client->send(Str::PopTop, FormatString(Str::PopTopFirstLines, message.number));
            } else {
                m_client->send(Str::PopRetr, std::to_string(message.number));
            }
            if (sent)
                bytesAhead += listed;
            out.push_back({false, static_cast<std::int32_t>(next), sent});
            ++next;
        }
        return m_client->flush();
    };
    // Reads the replies still due without storing anything, so that a
    // message can be asked for again on its own.
    auto drain = [&]() -> int {
        while (!out.empty()) {
            Out entry = out.front();
            out.pop_front();
            if (entry.deletion) {
                if (takeDeleteReply(entry.value) < 0)
                    return -1;
                continue;
            }
            if (!entry.sentCommand)
                continue;
            PopResult result = m_client->readReply(MaxMessageFileSize);
            if (result.ok())
                result = m_client->skipData();
            if (!result.ok())
                return ReportPop(result);
        }
        bytesAhead = 0;
        return 1;
    };

    while (true) {
        if (PopResult result = refill(); !result.ok())
            return ReportPop(result);
        if (out.empty())
            break;
        Out entry = out.front();
        out.pop_front();
        if (entry.deletion) {
            if (takeDeleteReply(entry.value) < 0)
                return -1;
            continue;
        }
        const std::size_t index = static_cast<std::size_t>(entry.value);
        const ServerMessage& message = wanted[index];
        const std::int64_t listed = sizeOf(message.number);
        if (entry.sentCommand)
            bytesAhead -= listed;
        const int i = entry.value + 1;
        bool retryRaw = false;
        last = takeMessage(message, listed, n, i, false, true, retryRaw);
        if (retryRaw) {
            // Asked for again undecoded, on its own; the messages already
            // asked for after it are asked for again after it.
            if (drain() < 0)
                return -1;
            last = fetchMessage(message, n, i, true);
            next = index + 1;
        }
        noteResult(last);
        if (last < 0)
            return last;
        if (batchFull()) {
            if (!commit(BatchEnd::More))
                return -1;
            m_deleteQueue.insert(m_deleteQueue.end(), m_toDelete.begin(), m_toDelete.end());
            m_toDelete.clear();
        }
    }
    return last;
}

// Makes everything stored durable, in the order that loses nothing: the
// files decoded from the messages, the message file, its table of contents,
// then the ids. Nothing is deleted from the server unless this succeeded.
bool MailCheck::commit(BatchEnd end) {
    bool ok = m_sink->flush() >= 0;
    if (ok && !m_batchFiles.empty())
        ok = SyncWrittenFiles(m_batchFiles);
    m_batchFiles.clear();
    ok = ok && m_file.Sync() >= 0;
    std::int64_t position = m_sink->position();
    if (end == BatchEnd::Last) {
        ok = m_file.Close() >= 0 && ok;
        m_sink.reset();
    }
    if (ok && m_in->dirty)
        ok = WriteToc(*m_in, TocPart::All);
    m_uidFile.journalStart = end == BatchEnd::Last ? -1 : position;
    m_uidFile.journal.clear();
    if (ok)
        ok = WriteUidFile(m_uidPath, m_uidFile);
    if (ok && GetSettingBool(SettingId::FlushDiskCache))
        ::sync();
    m_batchStart = position;
    m_messagesBefore += m_batchMessages;
    m_batchMessages = 0;
    if (!ok)
        m_result = -1;
    return ok;
}

int MailCheck::takeDeleteReply(std::int32_t m) {
    m_deleteSent = true;
    PopResult result = m_client->readReply();
    if (!result.ok()) {
        m_deletionsUncertain = true;
        if (result.outcome != PopOutcome::Refused)
            return ReportPop(result);
        // A refused DELE is reported and the check goes on.
        (void)ReportPop(result);
        return 0;
    }
    deleted(m);
    return 1;
}

void MailCheck::deleted(std::int32_t m) {
    (void)SetSettingLong(SettingId::LastReadMessage,
                         std::max<std::int32_t>(GetSettingLong(SettingId::LastReadMessage) - 1, 0));
    // A shared id's mark names another message that stays.
    const std::size_t slot = static_cast<std::size_t>(m);
    if (m_haveUids && !m_ids.uids[slot].empty() && !m_ids.shared[slot])
        m_deletedUids.push_back(m_ids.uids[slot]);
}

void MailCheck::deleteMessages(bool pipelined) {
    if (pipelined) {
        std::deque<std::int32_t> due;
        m_deleteQueue.insert(m_deleteQueue.end(), m_toDelete.begin(), m_toDelete.end());
        m_toDelete.clear();
        while (!m_deleteQueue.empty() || !due.empty()) {
            while (!m_deleteQueue.empty() && due.size() < kWindowCommands) {
                m_client->send(Str::PopDele, std::to_string(m_deleteQueue.front()));
                due.push_back(m_deleteQueue.front());
                m_deleteQueue.pop_front();
            }
            std::int32_t m = due.front();
            due.pop_front();
            if (takeDeleteReply(m) < 0)
                return;
        }
        return;
    }
    for (int m : m_toDelete) {
        if (m_client->state() != PopState::Transaction)
            break;
        m_deleteSent = true;
        PopResult result = m_client->command(Str::PopDele, std::to_string(m));
        if (!result.ok()) {
            // A refused DELE is reported and the check goes on.
            m_deletionsUncertain = true;
            (void)ReportPop(result);
            continue;
        }
        deleted(m);
    }
    m_toDelete.clear();
}

// One message, one command at a time: 1 or more when stored, 0 when skipped
// or left, -1 on failure.
int MailCheck::fetchMessage(const ServerMessage& message, int n, int i, bool raw) {
    const int m = message.number;
    while (true) {
        std::int64_t listed = sizeOf(m);
        if (listed < 0) {
            if (PopResult result = m_client->list(m, listed); !result.ok())
                return ReportPop(result);
        }
        bool retryRaw = false;
        int result = takeMessage(message, listed, n, i, raw, false, retryRaw);
        if (!retryRaw)
            return result;
        raw = true;
    }
}

// Asks for one message (unless its command went out already, pipelined) and
// receives it. `retryRaw` says the user chose to have it again undecoded.
int MailCheck::takeMessage(const ServerMessage& message, std::int64_t listed, int n, int i,
                           bool raw, bool pipelined, bool& retryRaw) {
    const int m = message.number;
    retryRaw = false;
    if (listed > MaxListedSize) {
        // No mailbox can take it; it stays on the server, and the messages
        // after it still come.
        (void)Alert(FormatString(Str::PopMessageTooBig, m, static_cast<long long>(listed)),
                    Text(Str::OK));
        return 0;
    }
    std::int32_t size = static_cast<std::int32_t>(listed);
    const std::string progress = FormatString(Str::GettingMessageDOfD, i, n);
    if (!MailboxHasRoom(*m_in, std::int64_t{size} + 64, 1))
        return -1;

    const std::int64_t limit = MaxMessageFileSize - m_sink->position();
    if (m_skipBig && size > GetSettingLong(SettingId::BigMessageThreshold)) {
        // Without ids, a "Status:" header at all says it was fetched in
        // part before.
        if (!m_haveUids) {
            PopResult failure;
            int status = HasStatus(*m_client, m, m_count, true, failure);
            if (status < 0)
                return ReportPop(failure);
            if (status == 1)
                return 0;
        }
        ProgressMessage(progress, 0, kPartialProgress);
        PopResult result =
            pipelined
                ? m_client->readReply(limit)
                : m_client->beginData(Str::PopTop, FormatString(Str::PopTopFirstLines, m), limit);
        if (!result.ok())
            return ReportPop(result);
        size = -1;
        raw = true;
    } else {
        if (!m_haveUids && m_leaveOnServer && GetSettingBool(SettingId::LinearLMOS)) {
            PopResult failure;
            int status = HasStatus(*m_client, m, m_count, false, failure);
            if (status < 0)
                return ReportPop(failure);
            if (status == 1)
                return 0;
        }
        ProgressMessage(progress, 0, size);
        PopResult result = pipelined ? m_client->readReply(limit)
                                     : m_client->beginData(Str::PopRetr, std::to_string(m), limit);
        if (!result.ok())
            return ReportPop(result);
    }

    ReceiveState state;
    bool statusSeen = false;
    int result = receiveMessage(message, listed, size, raw, state, statusSeen);
    if (result < 0)
        return m_client->failure().outcome == PopOutcome::Cancelled ? -2 : -1;

    bool remove = !m_leaveOnServer;
    std::optional<UidMark> mark;
    if (state.decodeErrors != 0) {
        int answer = Alert(Text(Str::ThereWereErrorsConvertingOne), Text(Str::DownloadAsText),
                           Text(Str::GetRidOfIt), Text(Str::LeaveIt));
        if (answer == 1) {
            retryRaw = true;
            return 0;
        }
        result = 0;
        m_in->dirty = true;
        remove = answer == 2;
        if (remove) {
            mark = UidMark::Delete;
        } else if (m_leaveOnServer) {
            mark = UidMark::Seen;  // left there on purpose: not asked again
        }
    } else {
        mark = size < 0 ? UidMark::Partial : UidMark::Stored;
        m_batchFiles.insert(m_batchFiles.end(), state.filesWritten.begin(),
                            state.filesWritten.end());
        ++m_batchMessages;
    }
    if (!message.uid.empty() && mark)
        m_uidFile.marks[message.uid] = UidEntry{*mark, listed};
    // A message fetched in part is never deleted.
    if (remove && size > 0)
        m_toDelete.push_back(m);
    return result;
}

int MailCheck::receiveMessage(const ServerMessage& message, std::int64_t listed, std::int32_t size,
                              bool raw, ReceiveState& state, bool& statusSeen) {
    const int number = message.number;
    MessageSink& sink = *m_sink;
    const std::int64_t start = sink.position();
    if (start < 0)
        return -1;
    auto failed = [&](const MimeHeader* header) {
        std::string from = header ? ReadableHeaderText(header->fromValue, 63) : std::string();
        std::string subject = header ? ReadableHeaderText(header->subjectValue, 63) : std::string();
        Trace(TraceReceived,
              FormatString(Str::UnsuccessfullyRetrieved, from.c_str(), subject.c_str()));
        // Half a message is not kept: the server still has it, and so are
        // the files decoded from it.
        (void)sink.truncateTo(start);
        dropFiles(state);
        return -1;
    };
    if (sink.write(SeparatorLine(static_cast<std::int64_t>(std::time(nullptr)))) < 0) {
        return failed(nullptr);
    }

    PopLineSource source(*m_client, number, m_in->name);
    MimeHeader header = createMimeHeader(size, sink);
    TokenKind kind = parseMimeHeader(header, source, sink, raw);
    // A message that ends inside its header (no body at all) is stored as
    // it came, with the blank line the parser added: refusing it would stop
    // every check at the same message.
    if (kind != TokenKind::EndOfHeader && kind != TokenKind::EndOfMessage)
        return failed(&header);
    const std::int64_t headEnd = header.headerEnd;
    // The sender and subject as people read them: encoded words decoded.
    const std::string readableFrom = ReadableHeaderText(header.fromValue, 63);
    const std::string readableSubject = ReadableHeaderText(header.subjectValue, 63);
    ProgressMessage(
        FormatString(Str::FromAndSubject, readableFrom.c_str(), readableSubject.c_str()), -1, -1);
    state.receiveAsText = raw;
    state.attachments = AttachmentOptionsFromSettings();
    // The files are synced with the batch, before the message file.
    state.attachments.syncOnClose = false;
    state.messageSize = size;
    // Each file is named in the journal before data goes into it, so the
    // recovery of a check killed now can remove it.
    m_filesJournaled = 0;
    m_announcedFile.clear();
    auto journal = [this](const std::string& path) {
        if (AppendJournalFile(m_uidPath, path))
            ++m_filesJournaled;
    };
    state.attachments.aboutToCreate = [this, journal](const std::string& path) {
        journal(path);
        m_announcedFile = path;
    };
    // A file the user chose in a dialog may be one that existed: it is
    // named once it is ours.
    state.fileCreated = [this, journal](const std::string& path) {
        if (path != m_announcedFile)
            journal(path);
    };
    // Raw mode stores the body as received, every delimiter line included.
    if (kind == TokenKind::EndOfHeader) {
        if (decodeBody(header, source, sink, state) == BodyResult::BodyFailed) {
            return failed(&header);
        }
    }
    // Whatever the decoder left unread is kept as it came, guarded like text.
    std::array<char, PopPieceSize> line{};
    while (!source.ended()) {
        int read = source.readLine(line.data(), line.size());
        if (read < 0)
            return failed(&header);
        if (read == 0)
            break;
        if (sink.writeText(std::string_view(line.data(), static_cast<std::size_t>(read)),
                           MessageSink::HoldBreak::No) < 0) {
            return failed(&header);
        }
    }
    if (size < 0) {
        if (sink.ensureNewline() < 0 || sink.write(Text(Str::RNRNWARNINGThe)) < 0 ||
            sink.write("\r\n") < 0) {
            return failed(&header);
        }
    }
    if (sink.ensureNewline() < 0 || sink.flush() < 0 || m_file.Flush() < 0)
        return failed(&header);
    statusSeen = !header.statusValue.empty();

    if (state.decodeErrors != 0) {
        // Nothing of the message stays, not even the files already decoded
        // from it; the user decides what happens to it.
        dropFiles(state);
        if (sink.truncateTo(start) < 0)
            return -1;
        return 0;
    }

    std::int64_t end = sink.position();
    std::vector<std::int64_t> starts{start};
    int result = 1;
    bool headInFirstOnly = false;
    if (end - start > IncomingEntryLimit) {
        result = SplitIncomingEntry(m_file, start, headEnd, end, starts, headInFirstOnly);
        if (result < 0)
            return failed(&header);
        if (!MailboxHasRoom(*m_in, 0, starts.size()))
            return failed(&header);
    }
    Trace(TraceReceived,
          FormatString(Str::SuccessfullyRetrieved, readableFrom.c_str(), readableSubject.c_str()));
    if (AddIncomingSummaries(*m_in, starts, end, state.attachmentsSaved != 0, headInFirstOnly,
                             m_added) < 0)
        return -1;
    // The entry commits the files named before it to this message.
    (void)AppendJournalEntry(
        m_uidPath, {start, size < 0 ? UidMark::Partial : UidMark::Stored, message.uid, listed, {}});
    // A partial message that the server has marked was fetched before.
    if (size < 0 && statusSeen)
        return 0;
    return result;
}

CheckStep MailCheck::quit() {
    if (m_client && m_client->state() != PopState::Closed) {
        if (m_skipQuit || m_client->state() == PopState::Broken) {
            m_client->abandon();
        } else {
            ProgressMessage(Text(Str::ShuttingDownPOPConnection), -1, -1);
            PopResult result = m_client->quit();
            m_quitAcknowledged = result.ok();
            if (result.outcome == PopOutcome::Nonsense)
                (void)ReportPop(result);
        }
    }
    if (m_deleteSent && !m_quitAcknowledged) {
        // The marks of what was sent DELE stay until a later listing shows
        // the messages gone.
        m_deletionsUncertain = true;
        Trace(TraceReceived, Text(Str::PopDeletionsUnconfirmed));
    }
    // The server has now removed what was deleted: its ids may come back
    // for new messages one day, so they are forgotten.
    if (m_quitAcknowledged && !m_deletedUids.empty()) {
        for (const std::string& uid : m_deletedUids)
            m_uidFile.marks.erase(uid);
        (void)WriteUidFile(m_uidPath, m_uidFile);
    }
    return CheckStep::SendAfter;
}

CheckStep MailCheck::sendAfter() {
    if (m_sendAfter && appHooks().sendQueuedMessages) {
        (void)appHooks().sendQueuedMessages(SendScope::DueNow);
    }
    return CheckStep::Release;
}

CheckStep MailCheck::release() {
    m_client.reset();
    if (m_createdConnection)
        m_transport.release();
    return CheckStep::Filter;
}

CheckStep MailCheck::filter() {
    if (!m_gotNewMail || !m_in)
        return CheckStep::Notify;
    bool leftInIn = true;
    if (popHooks().filterIncoming)
        leftInIn = popHooks().filterIncoming(*m_in, m_added);
    if (m_in->dirty)
        (void)WriteToc(*m_in, TocPart::All);
    ProgressHide();
    notifyNewMail(leftInIn);
    return CheckStep::Done;
}

CheckStep MailCheck::notify() {
    ProgressHide();
    if (m_result >= 0 && m_noNewMail && m_kind == CheckKind::Manual &&
        GetSettingBool(SettingId::Alert)) {
        (void)Alert(Text(Str::SorryYouDonTHave), Text(Str::Sorry));
    }
    return CheckStep::Done;
}

void MailCheck::notifyNewMail(bool leftInIn) {
    FrontEnd& ui = frontEnd();
    ui.showHaveMailIcon();
    if (leftInIn && ui.mainWindowInFront() && GetSettingBool(SettingId::OpenInMailbox) &&
        popHooks().openInMailbox) {
        popHooks().openInMailbox(*m_in);
    }
    if (popHooks().redrawInMailbox)
        popHooks().redrawInMailbox(*m_in);
    if (GetSettingBool(SettingId::Sound)) {
        std::string name = GetSetting(SettingId::NewMailSound);
        std::string path;
        if (!name.empty())
            path = ContainsSeparator(name) ? name : dataDirectory() + name;
        // No file: the built-in sound, never the system's default one.
        if (!path.empty() && !IsRegularFile(path))
            path.clear();
        ui.playSound(path);
    }
    if (GetSettingBool(SettingId::Alert))
        (void)Alert(Text(Str::YouHaveNewMail), Text(Str::OK));
}

}  // namespace

int CheckMail(CheckKind kind, Transport& transport, CheckReport* report) {
    BusyScope busy;
    if (!busy.acquired())
        return 0;
    MailCheck check(kind, transport);
    int result = check.run();
    if (report)
        report->deletionsUncertain = check.deletionsUncertain();
    return result;
}

int CheckMail(CheckKind kind) {
    return CheckMail(kind, programTransport());
}

void CheckMailCommand(bool shift) {
    if (shift)
        ScheduleNextCheck();
    (void)CheckMail(CheckKind::Manual);
}

void InstallMailCheckHooks() {
    AppHooks& hooks = appHooks();
    hooks.checkMail = [](CheckKind kind) { (void)CheckMail(kind); };
    hooks.startUpExtra = [previous = hooks.startUpExtra] {
        if (previous)
            previous();
        RecoverInterruptedCheck();
    };
}

}  // namespace nollex
