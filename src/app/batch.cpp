#include "app/batch.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "app/hooks.h"
#include "check/mail_check.h"
#include "core/app.h"
#include "core/ascii.h"
#include "core/console_front_end.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"
#include "filters/filters.h"
#include "find/find_batch.h"
#include "mime/attachment_files.h"
#include "net/lookup.h"
#include "net/nav_script.h"
#include "net/password_change.h"
#include "net/passwords.h"
#include "net/tls.h"
#include "net/trace_log.h"
#include "net/transport.h"
#include "net/trust_certificate.h"
#include "nicknames/nickname_batch.h"
#include "send/send_queue.h"
#include "store/import_export.h"
#include "store/mailbox.h"
#include "store/mailbox_tree.h"
#include "store/store_commands.h"
#include "store/transfer.h"

namespace nollex::app {

namespace {

// How this run answers the question about a stale or damaged table of
// contents (--rebuild, --use-old); without either it is not answered, and
// the command fails after saying why and how to go on.
enum class TocAnswer { Cancel, Rebuild, UseOld };

// Keeps the last findings of the table-of-contents checks (what was wrong
// with a table), so that the question about it can say why it is asked;
// everything goes on to the log as well.
class TocFindings final : public TraceSink {
public:
    explicit TocFindings(TraceSink* next) : m_next(next) {}

    void write(std::uint32_t mask, std::string_view text) override {
        if ((mask & TraceTocCheck) != 0) {
            if (m_found.size() == kKept)
                m_found.pop_front();
            m_found.emplace_back(text);
        }
        if (m_next != nullptr)
            m_next->write(mask, text);
    }
    bool wants(std::uint32_t mask) const override {
        return (mask & TraceTocCheck) != 0 || (m_next != nullptr && m_next->wants(mask));
    }
    [[nodiscard]] TraceSink* next() const { return m_next; }
    // The findings since the last call.
    std::deque<std::string> take() { return std::exchange(m_found, {}); }

private:
    static constexpr std::size_t kKept = 4;
    TraceSink* m_next;
    std::deque<std::string> m_found;
};

// The console front end, with the table-of-contents questions answered as
// the command line says.
class BatchFrontEnd final : public ConsoleFrontEnd {
public:
    explicit BatchFrontEnd(TocAnswer answer) : m_answer(answer) {}

    void setFindings(TocFindings* findings) { m_findings = findings; }

    int showAlert(const AlertRequest& request) override {
        const int rebuild = ButtonLabelled(request, {Str::CreateNew, Str::PleaseDo});
        const int useOld = ButtonLabelled(request, {Str::UseOld});
        if (rebuild == 0 && useOld == 0)
            return ConsoleFrontEnd::showAlert(request);
        // Why the question is asked: the question says it, the checks' findings add the detail.
        if (m_findings != nullptr) {
            for (const std::string& finding : m_findings->take())
                write(FormatString(Str::BatchTocReason, finding.c_str()));
        }
        int answer = 0;
        if (m_answer == TocAnswer::Rebuild)
            answer = rebuild;
        if (m_answer == TocAnswer::UseOld)
            answer = useOld;
        if (answer > 0)
            return showAnswered(request, answer);
        const int result = ConsoleFrontEnd::showAlert(request);
        write(GetString(m_answer == TocAnswer::UseOld ? Str::BatchTocDamagedHint
                                                      : Str::BatchTocHint));
        return result;
    }

private:
    static int ButtonLabelled(const AlertRequest& request, std::initializer_list<Str> labels) {
        for (std::size_t i = 0; i < request.labels.size(); ++i) {
            for (Str label : labels) {
                if (request.labels[i] == StringText(Id(label)))
                    return static_cast<int>(i + 1);
            }
        }
        return 0;
    }

    TocAnswer m_answer;
    TocFindings* m_findings = nullptr;
};

struct SettingKey {
    SettingId id;
    std::string_view key;
};

constexpr SettingKey kSettingKeys[] = {
#define NOLLEX_SETTING(id, name, key, defaultValue) {SettingId::name, key},
#include "core/settings.def"
#undef NOLLEX_SETTING
};

const SettingKey* FindSetting(std::string_view key) {
    for (const SettingKey& setting : kSettingKeys) {
        if (EqualIgnoringCase(setting.key, key))
            return &setting;
    }
    return nullptr;
}

// Saved passwords are never printed, whatever the settings file holds.
bool IsSecret(SettingId id) {
    return id == SettingId::SavePasswordText || id == SettingId::SaveDialupPasswordText ||
           id == SettingId::SaveSMTPPasswordText;
}

void PrintSetting(const SettingKey& setting) {
    std::string value = GetSetting(setting.id);
    if (IsSecret(setting.id) && !value.empty())
        value = GetString(Str::HiddenSettingValue);
    std::string line(setting.key);
    std::fputs(FormatString(Str::SettingValueLine, line.c_str(), value.c_str()).c_str(), stdout);
}

int Usage(const BatchCommand& command) {
    std::string name(StringText(command.name));
    std::string arguments(StringText(command.arguments));
    std::fputs(FormatString(Str::BatchCommandUsage, name.c_str(), arguments.c_str()).c_str(),
               stderr);
    return 2;
}

int RunSettings(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        for (const SettingKey& setting : kSettingKeys)
            PrintSetting(setting);
        return 0;
    }
    int status = 0;
    for (const std::string& key : arguments) {
        if (const SettingKey* setting = FindSetting(key)) {
            PrintSetting(*setting);
        } else {
            std::fputs(FormatString(Str::UnknownSettingKey, key.c_str()).c_str(), stderr);
            status = 1;
        }
    }
    return status;
}

int RunSet(std::span<const std::string> arguments);

int RunList(std::span<const std::string> arguments) {
    if (arguments.size() != 1)
        return Usage(*FindBatchCommand(std::string(StringText(Id(Str::BatchList)))));
    return ListMailboxSummaries(arguments[0], stdout) >= 0 ? 0 : 1;
}

int RunCompact(std::span<const std::string> arguments) {
    if (arguments.size() > 1)
        return Usage(*FindBatchCommand(std::string(StringText(Id(Str::BatchCompact)))));
    std::optional<std::string> name;
    if (!arguments.empty())
        name = arguments[0];
    return BatchCompact(name, stdout);
}

// The mail check on the console front end. The exit status: 0 when the
// check ran (with or without new mail), 1 when it failed, 3 when mail was
// stored but the server did not confirm that it deleted it.
int RunBatchCheck(std::span<const std::string> arguments) {
    if (!arguments.empty())
        return Usage(*FindBatchCommand(std::string(StringText(Id(Str::BatchCheck)))));
    ScanMailboxTree(dataDirectory());
    RecoverInterruptedCheck();
    CheckReport report;
    int result = CheckMail(CheckKind::Manual, programTransport(), &report);
    UnloadAllMailboxes();
    (void)SaveSettings();
    if (result < 0)
        return 1;
    return report.deletionsUncertain ? 3 : 0;
}

int RunImport(std::span<const std::string> arguments) {
    return RunBatchImport(arguments, stdout);
}

int RunExport(std::span<const std::string> arguments) {
    return RunBatchExport(arguments, stdout);
}

int RunChangePassword(std::span<const std::string> arguments) {
    if (!arguments.empty())
        return Usage(*FindBatchCommand(std::string(StringText(Id(Str::BatchChangePassword)))));
    // The prompts read from the terminal with echo off; the alerts of the
    // dialogue go to standard error.
    return ChangePassword() > 0 ? 0 : 1;
}

// Checks the four dial-up scripts (or one file) as the link does before it
// opens: the first error of each goes to standard error, with its line.
int RunCheckScript(std::span<const std::string> arguments) {
    if (arguments.size() > 1)
        return Usage(*FindBatchCommand(std::string(StringText(Id(Str::BatchCheckScript)))));
    auto checked = [](int result, const std::string& path) {
        if (result == 0)
            std::fputs(FormatString(Str::BatchScriptOk, path.c_str()).c_str(), stdout);
        return result == 0 ? 0 : 1;
    };
    if (!arguments.empty()) {
        std::string path = arguments[0];
        if (path.find('/') == std::string::npos)
            path = JoinPath(dataDirectory(), path);
        return checked(CheckScriptFile(path, MustExist::Yes), path);
    }
    int status = 0;
    const std::pair<SettingId, MustExist> scripts[] = {
        {SettingId::ModemConfScript, MustExist::Yes},
        {SettingId::StartupScript, MustExist::Yes},
        {SettingId::MiddleScript, MustExist::Yes},
        {SettingId::EndScript, MustExist::No},
    };
    for (const auto& [id, mustExist] : scripts)
        status |= checked(CheckScript(id, mustExist), ScriptPath(id));
    return status;
}

int RunForgetPassword(std::span<const std::string> arguments) {
    if (!arguments.empty())
        return Usage(*FindBatchCommand(std::string(StringText(Id(Str::BatchForgetPassword)))));
    ForgetPassword();
    return 0;
}

// Printing needs the toolkit, so the windowed program does it (on the
// offscreen platform, no window shown) in place of this process.
int RunBatchPrint(std::span<const std::string> arguments) {
    if (arguments.size() < 4 || arguments[arguments.size() - 2] != StringText(Id(Str::OptionPdf)))
        return Usage(*FindBatchCommand(std::string(StringText(Id(Str::BatchPrint)))));
    const std::string program = WindowProgramPath();
    std::vector<std::string> words = {program, std::string(StringText(Id(Str::OptionPrintBatch))),
                                      dataDirectory()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execv(program.c_str(), argv.data());
    const int error = errno;
    std::fputs(FormatString(Str::CouldNotStartWindow, program, std::strerror(error)).c_str(),
               stderr);
    return 1;
}

// Reads the answer from standard input, so it works at a terminal and from
// a script alike; no answer is a no.
int RunTrustCertificate(std::span<const std::string> arguments) {
    if (arguments.size() != 1)
        return Usage(*FindBatchCommand(std::string(StringText(Id(Str::BatchTrustCertificate)))));
    return TrustCertificate(arguments[0], stdin, stdout, HeloName());
}

constexpr std::uint16_t S(Str id) {
    return static_cast<std::uint16_t>(id);
}

constexpr BatchCommand kCommands[] = {
    {S(Str::BatchSettings), S(Str::BatchSettingsArguments), S(Str::BatchSettingsSummary), false,
     RunSettings},
    {S(Str::BatchSet), S(Str::BatchSetArguments), S(Str::BatchSetSummary), true, RunSet},
    // Listing may make a new table of contents and maps the mailboxes found
    // in the tree, so it keeps another running copy out as the others do.
    {S(Str::BatchList), S(Str::BatchListArguments), S(Str::BatchListSummary), true, RunList},
    {S(Str::BatchCompact), S(Str::BatchCompactArguments), S(Str::BatchCompactSummary), true,
     RunCompact},
    {S(Str::BatchMove), S(Str::BatchMoveArguments), S(Str::BatchMoveSummary), true, RunBatchMove},
    {S(Str::BatchDelete), S(Str::BatchDeleteArguments), S(Str::BatchDeleteSummary), true,
     RunBatchDelete},
    {S(Str::BatchEmptyTrash), S(Str::BatchEmptyTrashArguments), S(Str::BatchEmptyTrashSummary),
     true, RunBatchEmptyTrash},
    {S(Str::BatchFilter), S(Str::BatchFilterArguments), S(Str::BatchFilterSummary), true,
     RunBatchFilter},
    {S(Str::BatchFilters), S(Str::BatchFiltersArguments), S(Str::BatchFiltersSummary), false,
     RunBatchFilters},
    {S(Str::BatchCheck), S(Str::BatchCheckArguments), S(Str::BatchCheckSummary), true,
     RunBatchCheck},
    {S(Str::BatchImport), S(Str::BatchImportArguments), S(Str::BatchImportSummary), true,
     RunImport},
    {S(Str::BatchExport), S(Str::BatchExportArguments), S(Str::BatchExportSummary), true,
     RunExport},
    {S(Str::BatchSend), S(Str::BatchSendArguments), S(Str::BatchSendSummary), true, RunBatchSend},
    {S(Str::BatchCompose), S(Str::BatchComposeArguments), S(Str::BatchComposeSummary), true,
     RunBatchCompose},
    {S(Str::BatchNicknames), S(Str::BatchNicknamesArguments), S(Str::BatchNicknamesSummary), true,
     RunBatchNicknames},
    {S(Str::BatchNickname), S(Str::BatchNicknameArguments), S(Str::BatchNicknameSummary), true,
     RunBatchNickname},
    {S(Str::BatchExpand), S(Str::BatchExpandArguments), S(Str::BatchExpandSummary), true,
     RunBatchExpand},
    {S(Str::BatchImportVCard), S(Str::BatchImportVCardArguments), S(Str::BatchImportVCardSummary),
     true, RunBatchImportVCard},
    {S(Str::BatchExportVCard), S(Str::BatchExportVCardArguments), S(Str::BatchExportVCardSummary),
     true, RunBatchExportVCard},
    {S(Str::BatchReply), S(Str::BatchReplyArguments), S(Str::BatchReplySummary), true,
     RunBatchReply},
    {S(Str::BatchForward), S(Str::BatchForwardArguments), S(Str::BatchForwardSummary), true,
     RunBatchForward},
    {S(Str::BatchRedirect), S(Str::BatchRedirectArguments), S(Str::BatchRedirectSummary), true,
     RunBatchRedirect},
    {S(Str::BatchSendAgain), S(Str::BatchSendAgainArguments), S(Str::BatchSendAgainSummary), true,
     [](std::span<const std::string> arguments) {
         return RunBatchSendAgain(arguments, AttachmentOptionsFromSettings().directory);
     }},
    {S(Str::BatchChangePassword), S(Str::BatchChangePasswordArguments),
     S(Str::BatchChangePasswordSummary), true, RunChangePassword},
    {S(Str::BatchForgetPassword), S(Str::BatchForgetPasswordArguments),
     S(Str::BatchForgetPasswordSummary), true, RunForgetPassword},
    {S(Str::BatchCheckScript), S(Str::BatchCheckScriptArguments), S(Str::BatchCheckScriptSummary),
     false, RunCheckScript},
    {S(Str::BatchFind), S(Str::BatchFindArguments), S(Str::BatchFindSummary), false, RunBatchFind},
    {S(Str::BatchFinger), S(Str::BatchFingerArguments), S(Str::BatchFingerSummary), false,
     RunBatchFinger},
    {S(Str::BatchPh), S(Str::BatchPhArguments), S(Str::BatchPhSummary), false, RunBatchPh},
    {S(Str::BatchTrustCertificate), S(Str::BatchTrustCertificateArguments),
     S(Str::BatchTrustCertificateSummary), true, RunTrustCertificate},
    // The windowed program takes the lock of the data directory itself.
    {S(Str::BatchPrint), S(Str::BatchPrintArguments), S(Str::BatchPrintSummary), false,
     RunBatchPrint},
};

int RunSet(std::span<const std::string> arguments) {
    if (arguments.size() != 2)
        return Usage(kCommands[1]);
    const SettingKey* setting = FindSetting(arguments[0]);
    if (!setting) {
        std::fputs(FormatString(Str::UnknownSettingKey, arguments[0].c_str()).c_str(), stderr);
        return 1;
    }
    if (IsSecret(setting->id)) {
        std::string key(setting->key);
        std::fputs(FormatString(Str::SecretNotInSettings, key.c_str()).c_str(), stderr);
        return 1;
    }
    const std::string& value = arguments[1];
    // A line break would end the value and start a line of its own in the file.
    if (value.find_first_of("\r\n") != std::string::npos) {
        std::fputs(GetString(Str::SettingValueHasLineBreak).c_str(), stderr);
        return 1;
    }
    if (!SetSetting(setting->id, value))
        return 1;
    return SaveSettings() ? 0 : 1;
}

}  // namespace

std::string WindowProgramPath() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string directory;
    if (length > 0) {
        std::string path(self, static_cast<std::size_t>(length));
        std::size_t slash = path.rfind('/');
        directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    return directory + std::string(StringText(Id(Str::WindowProgramName)));
}

std::span<const BatchCommand> BatchCommands() {
    return kCommands;
}

const BatchCommand* FindBatchCommand(const std::string& name) {
    for (const BatchCommand& command : kCommands) {
        if (StringText(command.name) == name)
            return &command;
    }
    return nullptr;
}

int RunBatch(std::span<const std::string> arguments) {
    std::vector<std::string> directoryArguments;
    std::size_t next = 0;
    if (next < arguments.size() && arguments[next] == StringText(Id(Str::OptionDir))) {
        if (next + 1 >= arguments.size()) {
            std::fputs(FormatString(Str::OptionNeedsValue, arguments[next].c_str()).c_str(),
                       stderr);
            return 2;
        }
        // Always a directory, even when the word has no '/' in it.
        std::string directory = arguments[next + 1];
        if (directory.find('/') == std::string::npos)
            directory = "./" + directory;
        directoryArguments.push_back(directory);
        next += 2;
    }
    TocAnswer tocAnswer = TocAnswer::Cancel;
    while (next < arguments.size() && (arguments[next] == StringText(Id(Str::OptionRebuild)) ||
                                       arguments[next] == StringText(Id(Str::OptionUseOld)))) {
        tocAnswer = arguments[next] == StringText(Id(Str::OptionRebuild)) ? TocAnswer::Rebuild
                                                                          : TocAnswer::UseOld;
        ++next;
    }
    if (next >= arguments.size()) {
        std::fputs(GetString(Str::BatchNeedsCommand).c_str(), stderr);
        return 2;
    }
    const BatchCommand* command = FindBatchCommand(arguments[next]);
    if (!command) {
        std::fputs(FormatString(Str::UnknownBatchCommand, arguments[next].c_str()).c_str(), stderr);
        return 2;
    }

    BatchFrontEnd console(tocAnswer);
    setFrontEnd(&console);
    ConsoleFrontEnd::catchInterrupts();
    int status = 1;
    if (SetUpDirectories(directoryArguments) &&
        (!command->locksDataDirectory || LockDataDirectory())) {
        InstallSubsystemHooks();
        // A command that works on the mail directory keeps the log as the
        // window does; a look at the settings leaves it alone.
        const bool logged = command->locksDataDirectory;
        if (logged)
            (void)OpenTraceLog();
        TocFindings findings(traceSink());
        setTraceSink(&findings);
        console.setFindings(&findings);
        // Every command on the mail starts from the tree as the window
        // finds it: In, Out and Trash exist, and mailboxes copied into a
        // folder are mapped.
        if (command->locksDataDirectory && appHooks().scanMailboxTree)
            appHooks().scanMailboxTree();
        status = command->run(arguments.subspan(next + 1));
        // A certificate refused because nobody could be asked: say how to
        // look at it and decide.
        if (!LastRefusedEndpoint().empty())
            std::fputs(FormatString(Str::TlsBatchHint, LastRefusedEndpoint().c_str()).c_str(),
                       stderr);
        console.setFindings(nullptr);
        setTraceSink(findings.next());
        if (logged)
            CloseTraceLog();
        FreeSettings();
    }
    ReleaseDirectories();
    setFrontEnd(nullptr);
    return status;
}

}  // namespace nollex::app
