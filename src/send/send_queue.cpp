/*
 * Sends the queued messages of the Out mailbox, over an SMTP conversation of its own or through
 * the connection of a running mail check, and offers queueing and sending as batch commands. A run
 * is a small state machine: its steps hand back the step to take next and leave what later steps
 * need (host, security, connection, client, broken and cancelled marks) in the SendRun object. The
 * walk takes the due messages one by one, loads a fresh composition, expands and checks the
 * recipients, writes the message out and records its new state. Cleaning up happens in one place
 * after the loop, however the run ended. Only one run may be active at a time, which g_sending
 * guards.
 */
#include "send/send_queue.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "core/ascii.h"
#include "core/buffered_file.h"
#include "core/commands.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"
#include "message/address.h"
#include "message/composition.h"
#include "mime/outgoing.h"
#include "net/account.h"
#include "net/connection.h"
#include "net/credential_store.h"
#include "net/passwords.h"
#include "net/sasl.h"
#include "net/smtp.h"
#include "net/tls.h"
#include "net/transport.h"
#include "store/dates.h"
#include "store/mailbox_tree.h"

namespace nollex {

namespace {

constexpr std::size_t kConnectionBuffer = 8192;

// The steps in their usual order. Done has to stay last, because the assertion below takes its
// value plus one as the number of trace names, and kStepNames is indexed by the step's value.
enum class SendStep { Start, Connect, Greet, Walk, Quit, Done };
constexpr const char* kStepNames[] = {"start", "connect", "greet", "walk", "quit", "done"};
static_assert(std::size(kStepNames) == static_cast<std::size_t>(SendStep::Done) + 1);

// What became of one message.
enum class MessageOutcome {
    Sent,
    Skipped,     // the user chose Don't Send for a changed copy
    Failed,      // this message could not go; the next one may
    RunStopped,  // the conversation broke; nothing more can go
};

// Set for the length of a run by both entry points. A call that finds it set returns status -1 at
// once and touches nothing, so two runs cannot take the same message.
bool g_sending = false;

std::string Text(Str id) {
    return GetString(id);
}

// The connection's buffered write as the writer's sink.
class ClientSink final : public OutgoingSink {
public:
    explicit ClientSink(SmtpClient& client) : m_client(client) {}
    int write(std::string_view bytes) override { return m_client.writeData(bytes); }

private:
    SmtpClient& m_client;
};

// Writes straight to the connection, for the POP path, where there is no SmtpClient. A negative
// result of Write becomes -1 and any other becomes 1, the sink's way of saying failed or written.
class ConnectionSink final : public OutgoingSink {
public:
    explicit ConnectionSink(Connection& connection) : m_connection(connection) {}
    int write(std::string_view bytes) override { return m_connection.Write(bytes) < 0 ? -1 : 1; }

private:
    Connection& m_connection;
};

// The address parts of a recipient list, as RCPT TO wants them.
struct Recipients {
    std::vector<std::string> addresses;
    // False once a piece was refused. The user has then been told, and the addresses gathered
    // before it must not be used.
    bool ok = true;
};

Recipients SplitRecipients(std::string_view list) {
    Recipients recipients;
    for (const std::string& piece : SplitAddressList(list)) {
        // A piece that ends inside a comment or a quoted string.
        int depth = 0;
        bool quoted = false;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            char c = piece[i];
            if (quoted) {
                // A backslash in a quoted string takes the next character with it, so the inner
                // quote of "a\"b" does not end the string.
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    quoted = false;
            } else if (c == '"' && depth == 0) {
                // Quotes count only outside comments, and parentheses only outside quotes. The odd
                // quote in (5" disk) therefore opens nothing, and the parenthesis in "a(b" does
                // not raise the depth.
                quoted = true;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                // Guarded by depth > 0, so a stray closing parenthesis cannot push the depth below
                // zero and hide a later opening one.
                --depth;
            }
        }
        if (quoted || depth > 0) {
            (void)ErrorAlert(FormatString(Str::EndOfCommentErrorIn, piece.c_str()));
            recipients.ok = false;
            return recipients;
        }
        std::string address = BareAddressOf(piece);
        // An address of 255 bytes still passes; one of 256 refuses the whole list, and with it the
        // message.
        if (address.size() > 255) {
            (void)ErrorAlert(FormatString(Str::Address0100sTooLong, address.c_str()));
            recipients.ok = false;
            return recipients;
        }
        if (!address.empty())
            recipients.addresses.push_back(std::move(address));
    }
    return recipients;
}

// One run from start to finish, made by an entry point, run once and thrown away. An SMTP run goes
// through Start, Connect, Greet, Walk and Quit; a run through POP goes from Start to Walk and then
// to Done, so m_use and m_client stay null in it.
class SendRun {
public:
    SendRun(SendScope scope, bool throughPop) : m_scope(scope), m_viaPop(throughPop) {}
    SendRunResult run();

private:
    SendStep start();
    SendStep connect();
    SendStep greet();
    SendStep walk();
    SendStep quit();

    MessageOutcome sendOne(const SummaryPtr& summary);
    MessageOutcome transmit(Composition& composition, const SummaryPtr& summary);
    MessageOutcome afterSent(const SummaryPtr& summary, std::int64_t sentAt,
                             const std::string& dateLine);
    // Words a failed step for the user; true when the run can go on.
    bool report(const SmtpResult& result);
    // EHLO (again after STARTTLS); false when the run cannot go on.
    [[nodiscard]] bool hello();
    // STARTTLS as the security setting asks; false when the run cannot go on.
    [[nodiscard]] bool secure();
    // AUTH when the server offers it; false when the run cannot go on.
    [[nodiscard]] bool authenticate();
    [[nodiscard]] bool expandField(std::string& field, Composition& composition);
    OutgoingMessage prepare(Composition& composition, std::int64_t now);

    SendScope m_scope;
    bool m_viaPop;
    // The status is 1 when nothing failed or nothing was due, 0 when the walk left a message
    // unsent through a failure, -1 when the run could not get as far as the walk, and -2 when the
    // user cancelled.
    SendRunResult m_result;
    // Set by start() and null until then, which is why run() tests it before writing the index.
    MailboxPtr m_out;
    // Declared before m_client, which is built on this connection: members are destroyed in
    // reverse order, so the client goes first. quit() resets them in the same order.
    std::unique_ptr<ConnectionUse> m_use;
    std::unique_ptr<SmtpClient> m_client;
    std::string m_host;
    int m_port = 0;
    TlsSecurity m_security = TlsSecurity::WhenOffered;
    // True after the first accepted hello. It tells hello() that a later call is the repeat after
    // STARTTLS, and quit() that a QUIT is in place.
    bool m_greeted = false;
    // The two sides are no longer in step, or the line is gone. quit() then abandons the
    // conversation instead of sending a command into it.
    bool m_broken = false;
    // Set when a step was cancelled or a password was not obtained; it turns a status of 0 or less
    // into -2.
    bool m_cancelled = false;
    // Remembers that walk() began a filter pass, so that run() ends it exactly when one was begun,
    // also after a walk that broke off.
    bool m_filterPass = false;
};

// Calls the step, takes its answer as the next one and repeats until Done. Everything after the
// loop runs for early ends as well, such as a run that found nothing due, so steps can return Done
// without tidying up the shared state themselves.
SendRunResult SendRun::run() {
    SendStep step = SendStep::Start;
    while (step != SendStep::Done) {
        Trace(TraceProgress,
              FormatString(Str::SmtpStepTrace, kStepNames[static_cast<std::size_t>(step)]));
        switch (step) {
            case SendStep::Start:
                step = start();
                break;
            case SendStep::Connect:
                step = connect();
                break;
            case SendStep::Greet:
                step = greet();
                break;
            case SendStep::Walk:
                step = walk();
                break;
            case SendStep::Quit:
                step = quit();
                break;
            case SendStep::Done:
                break;
        }
    }
    appState().sendNowRequested = false;
    // afterSent() marks the mailbox dirty for each message sent. The whole index is written here
    // once, not after every message.
    if (m_out && m_out->dirty)
        (void)WriteToc(*m_out, TocPart::All);
    RecomputeQueueFlags();
    if (m_filterPass && sendHooks().endFilterPass)
        sendHooks().endFilterPass();
    ProgressHide();
    // A walk stopped by a cancel has left status 0, which becomes -2 here. A status of 1 is kept,
    // so a cancel that comes too late to lose a message, as during QUIT, does not spoil a run that
    // succeeded.
    if (m_cancelled && m_result.status <= 0)
        m_result.status = -2;
    return m_result;
}

// Decides whether there is anything to do before a connection is opened. Having nothing due counts
// as success (status 1), while an Out mailbox that cannot be opened or a missing server gives -1.
SendStep SendRun::start() {
    const unsigned flags = appState().queueFlags;
    // Compared by number: the run goes on only when the flags reach the scope's own value. This
    // spares opening Out when nothing of the kind is queued.
    if (flags < static_cast<unsigned>(m_scope)) {
        m_result.status = 1;
        return SendStep::Done;
    }
    m_out = OpenOutMailbox();
    if (!m_out) {
        m_result.status = -1;
        return SendStep::Done;
    }
    const std::int64_t now = Now();
    // This count is for the report. walk() builds its own list with a later time, so a message
    // that falls due while a password is being asked for can be sent without being counted here.
    for (const SummaryPtr& summary : m_out->summaries) {
        if (DueInScope(*summary, static_cast<int>(m_scope), now))
            ++m_result.due;
    }
    if (m_result.due == 0) {
        m_result.status = 1;
        return SendStep::Done;
    }
    // The mail check already has a connection that is logged in, so neither a host nor a greeting
    // is needed.
    if (m_viaPop)
        return SendStep::Walk;
    m_host = SmtpHost();
    if (m_host.empty()) {
        (void)ErrorAlert(Text(Str::SmtpNoServer));
        m_result.status = -1;
        return SendStep::Done;
    }
    return SendStep::Connect;
}

SendStep SendRun::connect() {
    // An Escape pressed during an earlier conversation does not cancel this one.
    transportState().cancelled = false;
    // Both marks are shared by the program's conversations and would otherwise carry over into
    // this one.
    transportState().timedOut = false;
    m_use = std::make_unique<ConnectionUse>(kConnectionBuffer);
    // Without a connection there is no client to close, so the run goes straight to Done. From the
    // next lines on a client exists, and failures leave through Quit.
    if (!m_use->get()) {
        m_result.status = -1;
        return SendStep::Done;
    }
    m_client = std::make_unique<SmtpClient>(*m_use->get());
    ProgressShow();
    ProgressMessage(Text(Str::SmtpServerName) + " " + m_host, -1, -1);
    m_security = SecuritySetting(SettingId::SMTPSecurity);
    // 25 is the plain SMTP port and 465 the one where TLS begins with the first byte. In the
    // implicit case the client is told so, because the server's greeting is already encrypted
    // there.
    m_port = SecurePort(SettingId::SMTPPort, m_security, 25, 465);
    SmtpResult greeting = m_client->connect(m_host, m_port, m_security == TlsSecurity::Implicit);
    if (!greeting.ok()) {
        // A server that answers but turns the caller away gets wording of its own; the other
        // failures go through report(), which also sets the broken and cancelled marks.
        if (greeting.outcome == SmtpOutcome::Refused) {
            (void)ErrorAlert(
                FormatString(Str::ErrorTalkingToSMTPServer, greeting.reply.text().c_str()));
        } else {
            (void)report(greeting);
        }
        // Read after report(), because that call is what sets m_cancelled.
        m_result.status = m_cancelled ? -2 : -1;
        return SendStep::Quit;
    }
    return SendStep::Greet;
}

// The order matters, and the first false ends the chain. The hello brings the list of extensions
// that secure() looks at, secure() repeats the hello over TLS, and authenticate() must see the
// list that came last, before any password is sent.
SendStep SendRun::greet() {
    if (!hello() || !secure() || !authenticate()) {
        m_result.status = m_cancelled ? -2 : -1;
        return SendStep::Quit;
    }
    return SendStep::Walk;
}

bool SendRun::hello() {
    // True for the first hello only. After STARTTLS m_greeted is already set, so AfterGreeting()
    // is not asked a second time.
    const bool afterGreeting = m_client->state() == SmtpState::Greeted && !m_greeted;
    SmtpResult hello = m_client->hello(HeloName(), afterGreeting && m_use->get()->AfterGreeting());
    if (!hello.ok()) {
        if (hello.outcome == SmtpOutcome::Refused)
            (void)ErrorAlert(FormatString(Str::SmtpRefusedHello, hello.reply.text().c_str()));
        else
            (void)report(hello);
        return false;
    }
    m_greeted = true;
    return true;
}

// Nothing is done when the line is already encrypted or the setting rules STARTTLS out. If the
// server does not offer it, WhenOffered goes on in the clear and the stricter setting stops the
// run. If the server offers it and the command then fails, the run stops under both settings; it
// does not fall back to plain text.
bool SendRun::secure() {
    Connection& connection = *m_use->get();
    if (IsTlsConnection(connection) || m_security == TlsSecurity::None ||
        m_security == TlsSecurity::Implicit)
        return true;
    if (!m_client->extensions().startTls) {
        if (m_security == TlsSecurity::WhenOffered)
            return true;
        // Required but not offered: a server that stopped offering it, or
        // someone in between who removed it. Nothing is sent.
        (void)ErrorAlert(FormatString(Str::SmtpNoStartTls, m_host.c_str()));
        return false;
    }
    SmtpResult started = m_client->startTls(m_host, m_port);
    if (!started.ok()) {
        if (started.outcome == SmtpOutcome::Refused)
            (void)ErrorAlert(FormatString(Str::SmtpStartTlsRefused, started.reply.text().c_str()));
        else
            (void)report(started);
        // After a plain refusal both sides still understand each other and quit() can say goodbye.
        // With any other outcome it is unclear what the line carries, so it is abandoned.
        if (started.outcome != SmtpOutcome::Refused)
            m_broken = true;
        return false;
    }
    // What the server announced before TLS no longer counts, so its extensions, the login
    // mechanisms among them, are asked for again over the encrypted line.
    return hello();
}

bool SendRun::authenticate() {
    const std::vector<std::string>& offered = m_client->extensions().auth;
    if (offered.empty())
        return true;
    std::string user = TrimmedBlanks(GetSetting(SettingId::SMTPUserName));
    // With an SMTP user name of its own the server gets its own password; otherwise the user and
    // password of the POP account serve for both. The choice made here must be the same at the
    // prompt, at fetching the password and at forgetting it.
    const bool separate = !user.empty();
    if (!separate) {
        std::optional<AccountParts> parts = SplitAccount(GetSetting(SettingId::POPAccount));
        if (!parts)
            return true;  // nobody to log in as: the server decides whether that will do
        user = parts->user;
    }
    const PlainTextPolicy policy = PlainTextPolicyFor(*m_use->get());
    // The policy of the connection decides whether mechanisms that reveal the password may be
    // chosen. If none of the offered ones is left, the run ends with the offered names shown, and
    // no password is asked for.
    std::optional<SaslMechanism> mechanism = ChooseMechanism(offered, PasswordMayBeSent(policy));
    if (!mechanism) {
        std::string names;
        for (const std::string& name : offered)
            names += (names.empty() ? "" : " ") + name;
        (void)ErrorAlert(FormatString(Str::SmtpNoUsableAuth, m_host.c_str(), names.c_str()));
        return false;
    }
    const std::string account = user + "@" + m_host;
    int obtained = separate
                       ? ObtainPassword(SavedPassword::Smtp, Text(Str::SmtpPasswordPrompt), account)
                       : ObtainPassword(SavedPassword::Pop, std::nullopt);
    // A password not obtained counts as a cancel: the run ends with -2 and shows no error.
    if (obtained < 0) {
        m_cancelled = true;
        return false;
    }
    // CRAM-MD5 sends a digest keyed with the password and not the password itself, so there is
    // nothing to warn about.
    if (*mechanism != SaslMechanism::CramMd5)
        WarnPlainTextOnce(policy, m_host);
    std::string password = separate ? SmtpPassword() : PopPassword();
    SmtpResult result = m_client->authenticate(*mechanism, user, password);
    // Wiped before the result is looked at, so that no return path below leaves this copy of the
    // password in memory.
    WipeText(password);
    if (result.ok()) {
        Trace(TraceLogin,
              FormatString(Str::SmtpAuthTrace, account.c_str(), SaslMechanismName(*mechanism)));
        return true;
    }
    if (result.outcome == SmtpOutcome::Refused) {
        (void)ErrorAlert(
            FormatString(Str::SmtpAuthRefused, account.c_str(), result.reply.text().c_str()));
        // A separate SMTP password that the server refuses is asked for
        // again next time; the POP password is the POP server's to judge.
        if (separate && result.reply.code == 535)
            ForgetSmtpPassword();
        return false;
    }
    (void)report(result);
    return false;
}

// Sends the due messages in the order Out has them. A skipped message does not count as a failure,
// so with three due, one skipped and two sent the status is 1 and sent is 2. One failure makes it
// 0, and the walk still goes on to the next message unless the conversation itself broke.
SendStep SendRun::walk() {
    if (sendHooks().beginFilterPass)
        sendHooks().beginFilterPass();
    m_filterPass = true;
    // The due messages are taken before any is sent: a sent message leaves
    // Out, and a walk over the live list would skip the one after it.
    const std::int64_t now = Now();
    std::vector<SummaryPtr> due;
    for (const SummaryPtr& summary : m_out->summaries) {
        if (DueInScope(*summary, static_cast<int>(m_scope), now))
            due.push_back(summary);
    }
    bool allWent = true;
    for (const SummaryPtr& summary : due) {
        // Still queued in Out? A window may have changed it meanwhile.
        if (summary->mailbox != m_out.get() || summary->state != MessageState::Queued)
            continue;
        MessageOutcome outcome = sendOne(summary);
        if (outcome == MessageOutcome::Sent) {
            ++m_result.sent;
        } else if (outcome == MessageOutcome::Skipped) {
            continue;
        } else {
            allWent = false;
            if (outcome == MessageOutcome::RunStopped)
                break;
        }
    }
    // RunStopped also leaves 0 here, and the messages not reached stay queued for a later run.
    m_result.status = allWent ? 1 : 0;
    return m_viaPop ? SendStep::Done : SendStep::Quit;
}

// Sends QUIT only after an accepted hello on a conversation that is still in step; otherwise the
// client is abandoned without waiting for a reply. The status is left as the earlier steps set it.
SendStep SendRun::quit() {
    if (m_client) {
        if (m_greeted && !m_broken && m_client->state() != SmtpState::Broken) {
            ProgressMessage(Text(Str::SmtpQuit), -1, -1);
            (void)m_client->quit();
        } else {
            m_client->abandon();
        }
    }
    m_client.reset();
    m_use.reset();
    return SendStep::Done;
}

// True means the server and the client are still in step, so the caller gives up this message
// only; false means the run has to end. Callers turn that into Failed or RunStopped. A refusal and
// a nonsensical reply share one alert, but only the nonsensical reply breaks the conversation.
bool SendRun::report(const SmtpResult& result) {
    switch (result.outcome) {
        case SmtpOutcome::Ok:
            return true;
        case SmtpOutcome::Refused:
        case SmtpOutcome::Nonsense: {
            std::string server = Text(Str::SmtpServerName);
            (void)ErrorAlert(FormatString(Str::ThereHasBeenAnError, result.shown.c_str(),
                                          server.c_str(), result.reply.text().c_str()));
            if (result.outcome == SmtpOutcome::Nonsense)
                m_broken = true;
            return result.outcome == SmtpOutcome::Refused;
        }
        case SmtpOutcome::Closed:
            (void)ErrorAlert(Text(Str::SmtpServerClosed));
            m_broken = true;
            return false;
        case SmtpOutcome::TooMuchTalk:
            (void)ErrorAlert(FormatString(Str::SmtpTooMuchTalk, result.shown.c_str()));
            m_broken = true;
            return false;
        case SmtpOutcome::Failed:
            m_broken = true;  // the transport has said why
            return false;
        case SmtpOutcome::Cancelled:
            m_broken = true;
            m_cancelled = true;
            return false;
    }
    return false;
}

bool SendRun::expandField(std::string& field, Composition& composition) {
    (void)composition;
    // With no hook installed the field goes out as it was typed, and that is not an error. A hook
    // that returns no value stops the message.
    if (field.empty() || !sendHooks().expandNicknames)
        return true;
    std::optional<std::string> expanded = sendHooks().expandNicknames(field);
    if (!expanded)
        return false;
    // A nickname can never put a line break into an address field.
    field = UnfoldHeaderValue(*expanded);
    return true;
}

// Settles first what happens to a window that has the message open, then loads the message from
// the store. Choice 1 leaves it queued, choice 3 saves the window's text before sending, and
// choice 2 goes on without saving. An open but unchanged window is closed without asking.
MessageOutcome SendRun::sendOne(const SummaryPtr& summary) {
    if (Composition* open = OpenCompositionFor(*summary)) {
        if (open->changed) {
            std::string title = CompositionTitle(*open);
            int choice =
                Alert(FormatString(Str::SHasBeenChanged, title.c_str()), Text(Str::DonTSend),
                      Text(Str::SendOriginal), Text(Str::SendChanged));
            if (choice == 1)
                return MessageOutcome::Skipped;
            if (choice == 3 && SaveComposition(*open, ForQueueing::Yes) < 0)
                return MessageOutcome::Failed;
        }
        if (compositionHooks().closeWindow)
            compositionHooks().closeWindow(*open);
    }
    // A fresh composition is used even if a window was open, so what goes out is the stored text,
    // including anything saved just above.
    std::unique_ptr<Composition> composition = CreateComposition({}, summary);
    if (!composition || LoadComposition(*composition) < 0)
        return MessageOutcome::Failed;
    return transmit(*composition, summary);
}

// Gathers what the writer needs. The date line, the message id and the boundary seed come from the
// one moment passed in, and afterSent() stores that same moment in the summary.
OutgoingMessage SendRun::prepare(Composition& composition, std::int64_t now) {
    OutgoingMessage message;
    message.to = composition.toField;
    message.from = composition.fromField;
    message.subject = composition.subjectField;
    message.cc = composition.ccField;
    message.bcc = composition.bccField;
    message.attachments = composition.attachmentsField;
    message.body = composition.body;
    message.inReplyTo = composition.inReplyTo;
    message.references = composition.references;
    // The summary may be gone; the message then goes with no flags, and so without a signature,
    // and with normal priority.
    SummaryPtr summary = composition.lockSummary();
    message.flags = summary ? summary->flags : 0;
    message.priority = summary ? summary->priority : PriorityNormal;
    message.signature = ReadSignature(message.flags);
    std::optional<std::string> from = UserFromLine();
    const std::string bareFrom = from ? BareAddressOf(*from) : std::string();
    if ((message.flags & FlagReturnReceipt) && !bareFrom.empty())
        message.returnReceiptTo = bareFrom;
    if (!m_viaPop) {
        std::string account = BareAddressOf(GetSetting(SettingId::POPAccount));
        if (!account.empty())
            message.xSender = account + (PopPassword().empty() ? Text(Str::Unverified) : "");
    }
    message.mailer = FormatString(Str::XMailerLinuxNollex, Text(Str::Version).c_str());
    message.dateLine = MakeDateLine(now);
    message.messageId = MakeMessageId(now, bareFrom);
    // The POP command carries no list of recipients, so the server can learn of blind copies only
    // from the header. Over SMTP they are named by RCPT TO and the header must not show them.
    message.includeBcc = m_viaPop;
    message.boundarySeed = now;
    return message;
}

// Expands and checks the recipients before anything is written, so a bad address costs no traffic.
// The composition's fields are overwritten with the expanded lists, because prepare() copies the
// header lines from them. The address list gathered here is used by SMTP only; on the POP path
// this step serves to check the fields.
MessageOutcome SendRun::transmit(Composition& composition, const SummaryPtr& summary) {
    // The recipients, expanded, in the order Bcc, To, Cc; the header lines
    // carry the expanded lists.
    for (Field field : {Field::Bcc, Field::To, Field::Cc}) {
        if (!expandField(composition.field(field), composition))
            return MessageOutcome::Failed;
    }
    std::vector<std::string> addresses;
    for (Field field : {Field::Bcc, Field::To, Field::Cc}) {
        Recipients recipients = SplitRecipients(composition.field(field));
        if (!recipients.ok)
            return MessageOutcome::Failed;
        // Each address is given to the server once, however many fields
        // or nicknames name it.
        for (std::string& address : recipients.addresses) {
            const bool named = std::any_of(
                addresses.begin(), addresses.end(),
                [&](const std::string& earlier) { return EqualIgnoringCase(earlier, address); });
            if (!named)
                addresses.push_back(std::move(address));
        }
    }

    const std::int64_t now = Now();
    OutgoingMessage message = prepare(composition, now);
    OutgoingOptions options;
    options.fixCurlyQuotes = GetSettingBool(SettingId::FixCurlyQuotes);
    options.mappings = loadMappings();
    // Only the body and the signature are counted, not the attachments, so more bytes than this
    // may be reported. The progress is therefore capped: with a total of 1000 and 1200 bytes done
    // it shows 1000.
    std::int64_t total = static_cast<std::int64_t>(message.body.size() + message.signature.size());
    std::int64_t done = 0;
    const std::string progressText = FormatString(Str::SendingS, message.subject.c_str());
    options.advance = [&](std::int64_t count) {
        done += count;
        ProgressMessage(progressText,
                        static_cast<std::int32_t>(std::min<std::int64_t>(done, total)),
                        static_cast<std::int32_t>(total));
    };
    options.attachmentStarted = [](const std::string& path) {
        ProgressMessage(FormatString(Str::SendingFileS, FileNameOf(path).c_str()), -1, -1);
    };
    ProgressMessage(progressText, 0, static_cast<std::int32_t>(total));

    if (m_viaPop) {
        // The mail check is logged in on the program's connection; the
        // message goes as the POP extension's data, and the server's "+OK"
        // to the end line is its acceptance.
        Connection* connection = programTransport().current();
        if (!connection)
            return MessageOutcome::RunStopped;
        // Sends one line and reads one reply line: 1 for a reply that begins with "+", 0 for any
        // other reply, -1 when writing or reading failed. The reply is handed back without its
        // line end, fit for an alert.
        auto status = [&](std::string_view line, std::string& reply) -> int {
            if (connection->WriteDirect(line) < 0)
                return -1;
            int read = connection->ReadLine(reply, 512);
            while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
                reply.pop_back();
            if (read <= 0)
                return -1;
            return !reply.empty() && reply[0] == '+' ? 1 : 0;
        };
        const std::string command = Text(Str::PopXtndXmit);
        std::string reply;
        const std::string pop = Text(Str::POPServerName);
        int accepted = status(command + "\r\n", reply);
        // A refusal concerns the command and not this message, so the next message would fare no
        // better and the run stops. The message keeps its queued state.
        if (accepted <= 0) {
            if (accepted == 0)
                (void)ErrorAlert(FormatString(Str::ThereHasBeenAnError, command.c_str(),
                                              pop.c_str(), reply.c_str()));
            return MessageOutcome::RunStopped;
        }
        ConnectionSink sink(*connection);
        OutgoingWriter writer(sink, message, options);
        // The flush has to come before the end line, which is written directly: text still in the
        // buffer must reach the server ahead of it.
        if (writer.writeMessage() < 0 || connection->Flush() < 0)
            return MessageOutcome::RunStopped;
        // The data ends with a dot alone on its line. Text that ends in "bye" without a line end
        // needs "\r\n.\r\n"; after "bye\r\n" the plain ".\r\n" is enough, and a further line end
        // would add an empty line to the message.
        accepted = status(writer.atLineStart() ? ".\r\n" : "\r\n.\r\n", reply);
        if (accepted < 0)
            return MessageOutcome::RunStopped;
        if (accepted == 0) {
            // No longer Queued, so later runs pass the message by until it is queued again.
            SetState(*summary, MessageState::NotSendable);
            (void)ErrorAlert(
                FormatString(Str::ThereHasBeenAnError, ".", pop.c_str(), reply.c_str()));
            return MessageOutcome::Failed;
        }
        return afterSent(summary, now, message.dateLine);
    }

    SmtpClient& client = *m_client;
    // Honour the server's size limit before the message is written.
    if (client.extensions().sizeLimit > 0) {
        // A cheap estimate decides whether an exact count is worth making. With a total of 5,904
        // and one attachment of size 7,300,000 it is 5,904 + 4,096 + 10,001,000 = 10,011,000,
        // which is over a limit of 10,000,000. The message is then written into a counter, and
        // only that count can refuse it.
        std::int64_t estimate = total + 4096;
        for (const std::string& path : composition.attachmentPaths())
            estimate += ClassifyAttachment(path, message.flags, options.mappings).size * 137 / 100;
        if (estimate > client.extensions().sizeLimit) {
            CountingSink counter;
            // The counting pass uses a copy without the progress calls; otherwise the bytes would
            // be added to done twice and the display would run ahead of the real sending.
            OutgoingOptions quiet = options;
            quiet.advance = nullptr;
            quiet.attachmentStarted = nullptr;
            OutgoingWriter sizer(counter, message, quiet);
            if (sizer.writeMessage() < 0)
                return MessageOutcome::Failed;
            if (counter.count > client.extensions().sizeLimit) {
                // The size is rounded up and the limit down, so the two numbers shown differ even
                // when one byte is too many: 1,048,577 bytes against 1,048,576 read as 1025 and
                // 1024.
                std::string title = DescribeMessage(*summary);
                (void)ErrorAlert(
                    FormatString(Str::SmtpMessageTooBig, title.c_str(),
                                 static_cast<long long>((counter.count + 1023) / 1024),
                                 static_cast<long long>(client.extensions().sizeLimit / 1024)));
                return MessageOutcome::Failed;
            }
        }
    }

    // An earlier message may have been given up after MAIL FROM or some of its recipients. The
    // reset clears that, so its recipients cannot end up on this message.
    SmtpResult result = client.reset();
    if (!result.ok())
        return report(result) ? MessageOutcome::Failed : MessageOutcome::RunStopped;
    std::optional<std::string> from = UserFromLine();
    result = client.mailFrom(from ? BareAddressOf(*from) : std::string());
    if (!result.ok())
        return report(result) ? MessageOutcome::Failed : MessageOutcome::RunStopped;
    // The first recipient that is refused ends the message for all of them. DATA has not been sent
    // yet, so nobody gets a copy and a later attempt makes no duplicates.
    for (const std::string& address : addresses) {
        ProgressMessage(Text(Str::SmtpRcptTo) + "<" + address + ">", -1, -1);
        result = client.rcptTo(address);
        if (result.ok())
            continue;
        // A permanent refusal would come again on every run, so the message is taken out of the
        // queue and opened for the user to correct the address.
        if (result.permanent()) {
            SetState(*summary, MessageState::NotSendable);
            (void)ErrorAlert(
                FormatString(Str::RecipientRefused, address.c_str(), result.reply.text().c_str()));
            if (compositionHooks().openWindow)
                compositionHooks().openWindow(summary);
            return MessageOutcome::Failed;
        }
        if (result.outcome == SmtpOutcome::Refused) {
            // A 4xx refusal: the message stays queued for the next run.
            Trace(TraceProgress, result.shown + " -> " + result.reply.text());
            return MessageOutcome::Failed;
        }
        return report(result) ? MessageOutcome::Failed : MessageOutcome::RunStopped;
    }
    result = client.data();
    if (!result.ok())
        return report(result) ? MessageOutcome::Failed : MessageOutcome::RunStopped;

    // With IgnoreEcho, what a remote terminal echoes of the message is
    // thrown away while it is written, so it cannot fill the receive queue.
    struct EchoFlush {
        // Null when the setting is off or there is no connection. While it is set, the destructor
        // switches the flush off on the early returns below.
        Connection* link;
        explicit EchoFlush(Connection* connection)
            : link(connection && GetSettingBool(SettingId::IgnoreEcho) ? connection : nullptr) {
            if (link)
                link->SetEchoFlush(true);
        }
        ~EchoFlush() {
            if (link)
                link->SetEchoFlush(false);
        }
        EchoFlush(const EchoFlush&) = delete;
        EchoFlush& operator=(const EchoFlush&) = delete;
    } echoFlush(m_use->get());
    ClientSink sink(client);
    OutgoingWriter writer(sink, message, options);
    if (writer.writeMessage() < 0) {
        // Half a message was written after DATA: the conversation cannot go on.
        m_broken = true;
        return MessageOutcome::RunStopped;
    }
    // The message leaves with its echo thrown away; the end line and its
    // reply are read with the echo flush off again.
    if (echoFlush.link) {
        if (echoFlush.link->Flush() < 0) {
            m_broken = true;
            return MessageOutcome::RunStopped;
        }
        echoFlush.link->SetEchoFlush(false);
        // Cleared so that the destructor does not touch the connection again after the end line.
        echoFlush.link = nullptr;
    }
    // The client is told whether the text stopped at the start of a line, for the same reason as
    // the two end lines on the POP path.
    result = client.endData(writer.atLineStart());
    if (!result.ok())
        return report(result) ? MessageOutcome::Failed : MessageOutcome::RunStopped;
    return afterSent(summary, now, message.dateLine);
}

// The order of steps matters here. State, time and date are set in memory first, then written to
// disk, and only then is the message filtered or moved. An empty date line is passed on as no date
// at all.
MessageOutcome SendRun::afterSent(const SummaryPtr& summary, std::int64_t sentAt,
                                  const std::string& dateLine) {
    Mailbox& out = *m_out;
    SetState(*summary, MessageState::Sent);
    summary->seconds = sentAt;
    ApplyDateAndZone(*summary,
                     dateLine.empty() ? std::nullopt : std::optional<std::string_view>(dateLine));
    // Set although the summary is written in place just below: that write's result is not looked
    // at, and the mark lets run() write the whole index at the end.
    out.dirty = true;
    // The server has the message: the state goes to disk before anything
    // else, so a crash from here on cannot send it again.
    (void)WriteSummaryInPlace(out, *summary);
    // A hook that returns true has taken care of the message, so it must not be moved again.
    // Otherwise it goes to the trash unless it is flagged to be kept, in which case it stays in
    // Out as sent.
    bool dealtWith = sendHooks().filterOutgoing && sendHooks().filterOutgoing(out, summary);
    if (!dealtWith && !(summary->flags & FlagKeepCopy)) {
        (void)MoveOutgoingToTrash(summary);
    }
    return MessageOutcome::Sent;
}

}  // namespace

SendHooks& sendHooks() {
    // Made on first use, so hooks can be filled in from any start-up code whatever the order. Its
    // members may be empty, and the callers in this file test them before calling.
    static SendHooks hooks;
    return hooks;
}

std::string SmtpHost() {
    std::string host = TrimmedBlanks(GetSetting(SettingId::SMTPServer));
    if (!host.empty())
        return host;
    std::string account = TrimmedBlanks(GetSetting(SettingId::POPAccount));
    std::size_t at = account.rfind('@');
    return at == std::string::npos ? std::string() : account.substr(at + 1);
}

std::string HeloName() {
    char name[256] = {};
    // One byte less than the array is offered, so the last one stays zero and a name that was cut
    // short still ends properly. The system's name comes before the setting, which is used only
    // when there is none.
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
        return name;
    std::string helo = TrimmedBlanks(GetSetting(SettingId::SMTPHELOString));
    if (!helo.empty())
        return helo;
    return SmtpHost();
}

// Gives an empty string when the time cannot be converted or no zone is known, so callers have to
// allow for a missing date.
std::string MakeDateLine(std::int64_t when) {
    std::time_t seconds = static_cast<std::time_t>(when);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return {};
    std::string zone;
    if (TrimmedBlanks(GetSetting(SettingId::TimeZone)).empty()) {
        // The system's offset at that very moment, daylight saving and
        // minutes included.
        const long east = local.tm_gmtoff / 60;
        // The sign is taken off before dividing, because the remainder of a negative number is
        // negative too. An offset of -12600 seconds is -210 minutes; 210 gives 3 and 30, and the
        // text becomes "-0330".
        const int minutes = static_cast<int>((east < 0 ? -east : east) % (24 * 60));
        char text[16];
        std::snprintf(text, sizeof text, "%c%02d%02d", east < 0 ? '-' : '+', minutes / 60,
                      minutes % 60);
        zone = text;
    } else {
        zone = LocalZoneText();
    }
    if (zone.empty())
        return {};
    // The names are English whatever the user's locale, as mail dates require, so strftime's names
    // would not do.
    std::string weekday(EnglishWeekday(local.tm_wday));
    std::string month(EnglishMonth(local.tm_mon));
    return FormatString(Str::DateLineFormat, weekday.c_str(), local.tm_mday, month.c_str(),
                        local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                        zone.c_str());
}

std::string MakeMessageId(std::int64_t when, std::string_view fromAddress) {
    static int counter = 0;
    static std::mt19937_64 random{std::random_device{}()};
    std::string domain;
    // The domain comes from the sender's address, then from the host's name and at last from
    // "localhost", so it is never empty.
    if (std::size_t at = fromAddress.rfind('@'); at != std::string_view::npos)
        domain = std::string(fromAddress.substr(at + 1));
    if (domain.empty())
        domain = HeloName();
    if (domain.empty())
        domain = "localhost";
    // Room for the 16 hexadecimal digits of a 64-bit number and the closing zero.
    char unique[17];
    std::snprintf(unique, sizeof unique, "%016llx", static_cast<unsigned long long>(random()));
    return FormatString(Str::MessageIdFormat, static_cast<long long>(when),
                        static_cast<int>(getpid()) * 1000 + (++counter % 1000), unique,
                        domain.c_str());
}

// No choice in the flags means no signature. The alternate choice picks its own file, and any
// other value the standard one. A file that is missing, empty or unreadable gives an empty
// signature, and the message goes out without one.
std::string ReadSignature(std::uint16_t flags) {
    std::uint16_t choice = flags & FlagSignatureMask;
    if (choice == 0)
        return {};
    const Str name = choice == FlagAlternateSignature ? Str::SignaturAlt : Str::SignaturPce;
    std::string path = FindIgnoringCase(dataDirectory(), Text(name));
    BufferedFile file(64 * 1024, ReportErrors::No);
    if (file.Open(path, ModeRead) < 0)
        return {};
    std::int64_t size = file.Size();
    if (size <= 0)
        return {};
    // The whole file, however long.
    std::string text(static_cast<std::size_t>(size), '\0');
    if (file.ReadBytes(text.data(), text.size()) != 1)
        return {};
    return text;
}

// Sends over SMTP. The result is status -1 with nothing sent when another run is already active.
SendRunResult SendQueuedMessages(SendScope scope) {
    if (g_sending)
        return SendRunResult{.status = -1};
    g_sending = true;
    // Inside a mail check the check holds the busy state; elsewhere the run
    // takes it, so no check, compaction or second run starts meanwhile.
    BusyScope busy;
    SendRun run(scope, false);
    SendRunResult result = run.run();
    g_sending = false;
    return result;
}

// For use inside a mail check that is logged in: the messages go over the program's current
// connection, and without one the first message stops the run. The busy state is not taken here,
// since the check holds it.
SendRunResult SendThroughPop() {
    if (g_sending)
        return SendRunResult{.status = -1};
    g_sending = true;
    SendRun run(SendScope::DueNow, true);
    SendRunResult result = run.run();
    g_sending = false;
    return result;
}

void InstallSendHooks() {
    AppHooks& hooks = appHooks();
    // True also when nothing was due, as that has status 1; a run in which a message failed has 0
    // and gives false.
    hooks.sendQueuedMessages = [](SendScope scope) { return SendQueuedMessages(scope).status > 0; };
    RegisterCommand(Command::SendQueuedMessages, [](bool, int) {
        // Never inside a running check, send or compaction.
        if (appState().busy || g_sending)
            return;
        (void)SendQueuedMessages(SendScope::DueNow);
    });
}

// ---- Batch commands ------------------------------------------------------------

int RunBatchSend(std::span<const std::string> arguments) {
    // The exit code is 2 for wrong usage, 0 when nothing was due or everything due went, and 1
    // otherwise.
    if (!arguments.empty()) {
        std::string name = Text(Str::BatchSend);
        std::string usage = Text(Str::BatchSendArguments);
        std::fputs(FormatString(Str::BatchCommandUsage, name.c_str(), usage.c_str()).c_str(),
                   stderr);
        return 2;
    }
    ScanMailboxTree(dataDirectory());
    // Has to come before sending: start() looks at the queue flags first and would find nothing to
    // do if they did not yet reflect the mailboxes on disk.
    RecomputeQueueFlags();
    SendRunResult result = SendQueuedMessages(SendScope::DueNow);
    if (result.due == 0 && result.status > 0) {
        std::fputs(Text(Str::SendRunNothingDue).c_str(), stdout);
        return 0;
    }
    std::fputs(FormatString(Str::SendRunResult, result.sent, result.due).c_str(), stdout);
    // The status alone is not enough, because a skipped message leaves it at 1; comparing the
    // counts catches that.
    return result.status > 0 && result.sent == result.due ? 0 : 1;
}

// Reads pairs of option and value, takes the body from standard input and puts the message into
// the queue without sending it. The exit code is 2 for wrong usage and 1 when the message could
// not be made or queued.
int RunBatchCompose(std::span<const std::string> arguments) {
    CompositionFields fields;
    std::string attachments;
    auto usage = [] {
        std::string name = Text(Str::BatchCompose);
        std::string text = Text(Str::BatchComposeArguments);
        std::fputs(FormatString(Str::BatchCommandUsage, name.c_str(), text.c_str()).c_str(),
                   stderr);
        return 2;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Every option takes a value, so one in the last place is a usage error whatever its name.
        if (i + 1 >= arguments.size())
            return usage();
        const std::string& value = arguments[++i];
        auto append = [&](std::optional<std::string>& field) {
            if (field && !field->empty())
                *field += ", " + value;
            else
                field = value;
        };
        if (option == Text(Str::OptionTo)) {
            append(fields.to);
        } else if (option == Text(Str::OptionSubject)) {
            fields.subject = value;
        } else if (option == Text(Str::OptionCc)) {
            append(fields.cc);
        } else if (option == Text(Str::OptionBcc)) {
            append(fields.bcc);
        } else if (option == Text(Str::OptionAttach)) {
            // The semicolon ends each path in the attachments field, so a name containing one
            // would be read back as two.
            if (value.find(';') != std::string::npos) {
                std::fputs(FormatString(Str::AttachmentNameHasSemicolon, value.c_str()).c_str(),
                           stderr);
                return 1;
            }
            if (!IsRegularFile(value) || access(value.c_str(), R_OK) != 0) {
                std::fputs(FormatString(Str::BatchAttachmentMissing, value.c_str()).c_str(),
                           stderr);
                return 1;
            }
            std::string path = value;
            // The message may be sent later by a process running in another directory, where a
            // relative path would lead elsewhere.
            if (!IsAbsolutePath(path)) {
                char cwd[4096];
                if (getcwd(cwd, sizeof cwd))
                    path = JoinPath(cwd, path);
            }
            attachments += path + ";";
        } else {
            std::fputs(FormatString(Str::BatchUnknownOption, option.c_str()).c_str(), stderr);
            return 2;
        }
    }
    // A Cc alone is not enough; To or Bcc must have been given. This is checked before standard
    // input is read, so a wrong call does not wait for a body.
    if (!fields.to && !fields.bcc)
        return usage();
    // The body from standard input, with CR LF line ends as stored text has.
    std::string raw((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
        std::fputs(Text(Str::BatchBodyUnreadable).c_str(), stderr);
        return 1;
    }
    std::string body;
    body.reserve(raw.size() + raw.size() / 40);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Adds the missing CR only: "a\nb\r\n" becomes "a\r\nb\r\n", and line ends that already
        // have one are not doubled.
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            body += '\r';
        body += raw[i];
    }
    fields.body = body;
    if (!attachments.empty())
        fields.attachments = attachments;
    ScanMailboxTree(dataDirectory());
    std::unique_ptr<Composition> composition = CreateComposition(fields);
    if (!composition)
        return 1;
    composition->changed = true;
    // Anything not above zero means the message was not queued. The composition is then closed
    // before leaving.
    if (QueueComposition(*composition, QueueEvent::Internal) <= 0) {
        (void)CloseComposition(*composition);
        return 1;
    }
    std::string title = CompositionTitle(*composition);
    std::fputs(FormatString(Str::BatchComposeQueued, title.c_str()).c_str(), stdout);
    return 0;
}

}  // namespace nollex
