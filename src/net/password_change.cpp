#include "net/password_change.h"

#include <optional>
#include <string>

#include "core/app.h"
#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "net/account.h"
#include "net/connection.h"
#include "net/credential_store.h"
#include "net/passwords.h"
#include "net/transport.h"

namespace nollex {

namespace {

// Replies are read into 256-byte lines; a server that never sends a final
// line is cut off after this many.
constexpr std::size_t kReplyLineSize = 256;
constexpr int kMaxReplyLines = 1000;

enum class PassStep { Greeting, User, Pass, NewPass, Done };
enum class ReplyTo { Greeting, Command };
enum class Secret { No, Yes };  // the argument is a password

// Wipes the entered passwords however the command ends.
struct EnteredPasswords {
    std::string current, fresh, verify;
    ~EnteredPasswords() {
        WipeText(current);
        WipeText(fresh);
        WipeText(verify);
    }
};

// A final reply line begins with 2 to 5 and has a space as its fourth
// character; a hyphen there continues the reply and other lines are passed
// over. A bare "200" with nothing after the code is taken as final too,
// rather than waiting for the time-out.
bool IsFinalReply(const std::string& line) {
    if (line.size() < 4 || line[0] < '2' || line[0] > '5')
        return false;
    return line[3] == ' ' || line.compare(3, std::string::npos, "\r\n") == 0;
}

std::string ReplyText(const std::string& line) {
    std::size_t start = line.find_first_not_of(" \t", 3);
    if (start == std::string::npos)
        return {};
    std::size_t end = line.find_last_not_of("\r\n");
    return end >= start ? line.substr(start, end - start + 1) : std::string();
}

int PassReply(Connection& connection, ReplyTo replyTo) {
    std::string line;
    bool sawLine = false;
    for (int count = 0; count < kMaxReplyLines; ++count) {
        int read = connection.ReadLine(line, kReplyLineSize);
        if (read <= 0) {
            // A close is not reported by the transport; a failure already was.
            if (read == 0) {
                (void)ErrorAlert(GetString(replyTo == ReplyTo::Greeting && !sawLine
                                               ? Str::ErrorInConnectingToThe
                                               : Str::ErrorGettingPasswordServerResponse));
            }
            return read == -2 ? -2 : -1;
        }
        sawLine = true;
        if (!IsFinalReply(line))
            continue;
        if (line[0] == '4' || line[0] == '5') {
            std::string text = ReplyText(line);
            (void)ErrorAlert(FormatString(Str::SorryICouldnTChange, text.c_str()));
            return -1;
        }
        return 1;
    }
    (void)ErrorAlert(GetString(Str::ErrorGettingPasswordServerResponse));
    return -1;
}

// Sends one command line. The progress text and the trace show the command
// word only, never the argument of "pass " or "newpass ".
int PassCommand(Connection& connection, Str command, const std::string& argument, Secret secret,
                ReportFailures report = ReportFailures::Yes) {
    const std::string word = GetString(command);
    std::string line = word + argument + "\r\n";
    const bool quit = command == Str::PassCommandQuit;
    ProgressMessage(quit ? word + argument : word, -1, -1);
    int sent = connection.WriteDirect(
        line, secret == Secret::Yes ? std::optional<std::string_view>(word) : std::nullopt, report);
    WipeText(line);
    if (sent <= 0) {
        // The transport reports its own failures; only an unexplained refusal is told here.
        if (sent == 0 && report == ReportFailures::Yes) {
            (void)ErrorAlert(GetString(Str::ErrorSendingCommandToPassword));
        }
        return sent == -2 ? -2 : -1;
    }
    if (quit)
        return 1;
    return PassReply(connection, ReplyTo::Command);
}

}  // namespace

int ChangePassword() {
    const std::string account = GetSetting(SettingId::POPAccount);
    if (account.empty()) {
        (void)ErrorAlert(GetString(Str::NoPOPAccountEnteredPlease));
        return -1;
    }
    const std::optional<AccountParts> parts = SplitAccount(account);
    if (!parts) {
        (void)ErrorAlert(FormatString(Str::ICanTTellWhere, account.c_str()));
        return -1;
    }
    const std::string& user = parts->user;
    const std::string& host = parts->host;

    BusyScope busy;
    if (!busy.acquired()) {
        (void)ErrorAlert(GetString(Str::NetworkBusy));
        return -1;
    }

    // An old settings file's saved copy is moved into the store before
    // anything else, so it can never come back over the new password.
    MigrateSavedPasswords();

    EnteredPasswords entered;
    std::optional<std::string> answer = PromptPassword(
        GetString(Str::PleaseEnterTheCurrentPassword), PromptKind::Change, std::nullopt);
    if (!answer)
        return -2;
    entered.current = *answer;
    WipeText(*answer);  // copied, not moved: a moved short text leaves its bytes behind
    if (!PopPassword().empty() && PopPassword() != entered.current) {
        (void)ErrorAlert(GetString(Str::PasswordEnteredDoesNotMatch));
        return -1;
    }
    answer =
        PromptPassword(GetString(Str::PleaseEnterTheNewPassword), PromptKind::Change, std::nullopt);
    if (!answer)
        return -2;
    entered.fresh = *answer;
    WipeText(*answer);
    answer = PromptPassword(GetString(Str::PleaseVerifyTheNewPassword), PromptKind::Change,
                            std::nullopt);
    if (!answer)
        return -2;
    entered.verify = *answer;
    WipeText(*answer);
    if (entered.fresh != entered.verify) {
        (void)ErrorAlert(GetString(Str::SorryYouDidNotRe));
        return -1;
    }

    ConnectionUse use;
    Connection* connection = use.get();
    if (!connection)
        return -1;  // offline: already said, or nothing to say

    int result = connection->Open(host, GetString(Str::Npass),
                                  ConfiguredPort(SettingId::NollexPassPort), Quiet::No);
    bool greeted = false;
    PassStep step = PassStep::Greeting;
    while (result > 0 && step != PassStep::Done) {
        switch (step) {
            case PassStep::Greeting:
                result = PassReply(*connection, ReplyTo::Greeting);
                greeted = result > 0;
                step = PassStep::User;
                break;
            case PassStep::User:
                result = PassCommand(*connection, Str::PassCommandUser, user, Secret::No);
                step = PassStep::Pass;
                break;
            case PassStep::Pass:
                result =
                    PassCommand(*connection, Str::PassCommandPass, entered.current, Secret::Yes);
                step = PassStep::NewPass;
                break;
            case PassStep::NewPass:
                result =
                    PassCommand(*connection, Str::PassCommandNewpass, entered.fresh, Secret::Yes);
                step = PassStep::Done;
                break;
            case PassStep::Done:
                break;
        }
    }
    if (result > 0) {
        SetPopPassword(entered.fresh);
        // The saved copy follows, so the next run does not log in with the old one.
        if (GetSettingBool(SettingId::SavePassword)) {
            (void)StoreSavedPassword(SavedPassword::Pop, entered.fresh);
        }
    }
    // After a refusal the server may already have closed: that "quit" fails quietly.
    if (greeted) {
        (void)PassCommand(*connection, Str::PassCommandQuit, std::string(), Secret::No,
                          result > 0 ? ReportFailures::Yes : ReportFailures::No);
    }
    connection->Close();
    ProgressHide();
    if (result > 0) {
        (void)Alert(GetString(Str::YourPasswordHasBeenChanged), GetString(Str::OK));
        return 1;
    }
    return result == -2 ? -2 : -1;
}

}  // namespace nollex
