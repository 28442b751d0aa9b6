#include "net/trace_log.h"

#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <memory>

#include "core/app.h"
#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/front_end.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"

namespace nollex {

namespace {

// The log is written through a small buffer that is flushed after every
// entry, so the size check sees the real size and a crash loses at most the
// entry being written.
constexpr std::size_t kLogBufferSize = 128;
// A date line is written when more than this many seconds passed since the last.
constexpr std::int64_t kStampInterval = 1200;
// Only the low five categories can reach the trace window.
constexpr std::uint32_t kWindowCategories = 0x1F;

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void AppendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '\r':
            out += "\\r";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\a':
            out += "\\g";
            return;
        default:
            break;
    }
    if (c >= 0x20 && c <= 0x7F) {
        out += static_cast<char>(c);
        return;
    }
    out += '\\';
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

// Categories whose lines quote the text, with the label that opens them.
Str QuotedLabel(std::uint32_t mask, bool& quoted) {
    quoted = true;
    switch (mask) {
        case TraceSent:
            return Str::TraceLabelSent;
        case TraceReceived:
            return Str::TraceLabelReceived;
        case TraceAlert:
            return Str::TraceLabelAlert;
        default:
            break;
    }
    quoted = false;
    return Str::TraceLabelSent;
}

std::string LogFilePath(const std::string& name) {
    // The name is taken in the data directory unless it is an absolute path.
    return IsAbsolutePath(name) ? name : JoinPath(dataDirectory(), name);
}

class TraceLog final : public TraceSink {
public:
    int open();
    void close();
    void write(std::uint32_t mask, std::string_view text) override;
    bool wants(std::uint32_t mask) const override;

private:
    [[nodiscard]] bool fileOpen() const { return m_file && m_file->isOpen(); }
    [[nodiscard]] bool windowOpens(std::uint32_t mask) const;
    [[nodiscard]] bool windowShows(std::uint32_t mask) const;
    void writeWindow(std::uint32_t mask, std::string_view text);
    void writeFile(std::uint32_t mask, std::string_view text);
    void openLine(std::string& out, std::uint32_t mask);
    void rotate();

    std::unique_ptr<BufferedFile> m_file;
    std::string m_path;
    std::uint32_t m_level = 0;
    std::int64_t m_sizeLimit = 0;  // bytes
    std::int64_t m_lastStamp = 0;
    int m_windowLines = 0;  // the line limit, read when the window is made
};

TraceLog& traceLog() {
    static TraceLog log;
    return log;
}

int TraceLog::open() {
    close();
    setTraceSink(this);
    m_level = static_cast<std::uint32_t>(GetSettingLong(SettingId::LogLevel));
    m_sizeLimit = std::int64_t{GetSettingLong(SettingId::LogFileSize)} * 1024;
    m_lastStamp = 0;
    if (m_level == 0)
        return -1;

    const std::string name = GetSetting(SettingId::LogFileName);
    if (name.empty())
        return 0;
    m_path = LogFilePath(name);
    m_file = std::make_unique<BufferedFile>(kLogBufferSize, ReportErrors::Yes);
    if (m_file->Open(m_path, ModeAppendCreate, 0600) < 0) {
        m_file.reset();
        return -2;
    }
    return 0;
}

void TraceLog::close() {
    if (m_file)
        (void)m_file->Close();
    m_file.reset();
    m_level = 0;
    m_windowLines = 0;
    setTraceSink(nullptr);
}

bool TraceLog::windowOpens(std::uint32_t mask) const {
    // Only the dial-up dialogue opens the window, and only while the dial-up
    // link is the transport.
    return (mask & TraceDialup) != 0 && GetSettingInt(SettingId::UseDialup) != 0 &&
           GetSettingInt(SettingId::EnableNavWindow) != 0 &&
           (mask & static_cast<std::uint32_t>(GetSettingLong(SettingId::TraceWindowMask)) &
            kWindowCategories) != 0;
}

bool TraceLog::windowShows(std::uint32_t mask) const {
    // An open window shows every category its mask selects, the protocol
    // lines included, whoever opened it (the dial-up link or Window > Trace
    // Window) and whatever the transport: with every category on it shows
    // what the log shows.
    return (mask & static_cast<std::uint32_t>(GetSettingLong(SettingId::TraceWindowMask))) != 0;
}

bool TraceLog::wants(std::uint32_t mask) const {
    if ((mask & m_level) != 0 && fileOpen())
        return true;
    return frontEnd().traceWindowExists() ? windowShows(mask) : windowOpens(mask);
}

void TraceLog::write(std::uint32_t mask, std::string_view text) {
    writeWindow(mask, text);
    if ((mask & m_level) != 0 && fileOpen())
        writeFile(mask, text);
}

void TraceLog::writeWindow(std::uint32_t mask, std::string_view text) {
    FrontEnd& ui = frontEnd();
    if (!ui.traceWindowExists()) {
        if (!windowOpens(mask))
            return;
        ui.openTraceWindow();
        m_windowLines = GetSettingInt(SettingId::NumberofTraceLines);
        if (!ui.traceWindowExists())
            return;
    } else if (!windowShows(mask)) {
        return;
    }
    if (m_windowLines == 0)
        m_windowLines = GetSettingInt(SettingId::NumberofTraceLines);
    ui.appendTraceWindowLine(EscapeTraceText(text) + "\r\n", m_windowLines);
}

void TraceLog::openLine(std::string& out, std::uint32_t mask) {
    const std::int64_t now = Now();
    // A clock set back would give negative offsets; a fresh date line keeps
    // the times readable.
    if (now - m_lastStamp > kStampInterval || now < m_lastStamp) {
        out += TraceDateText(now);
        out += "\r\n";
        m_lastStamp = now;
    }
    const std::int64_t since = now - m_lastStamp;
    out += FormatText("%u:%lld.%lld ", static_cast<unsigned>(mask & 0xFFFF),
                      static_cast<long long>(since / 60), static_cast<long long>(since % 60));
    bool quoted = false;
    const Str label = QuotedLabel(mask, quoted);
    if (quoted)
        out += GetString(label);
}

void TraceLog::writeFile(std::uint32_t mask, std::string_view text) {
    bool quoted = false;
    (void)QuotedLabel(mask, quoted);
    const char* lineEnd = quoted ? "\"\r\n" : "\r\n";

    // A line opens before the entry's first byte and before the byte after
    // an LF, or after a CR that no LF follows; CR LF ends one line.
    std::string out;
    bool lineOpen = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!lineOpen) {
            openLine(out, mask);
            lineOpen = true;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        AppendEscaped(out, c);
        const bool endsLine =
            c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
        if (endsLine) {
            out += lineEnd;
            lineOpen = false;
        }
    }
    if (lineOpen)
        out += lineEnd;

    if (m_file->WriteBytes(out) < 0 || m_file->Flush() < 0)
        return;
    if (m_sizeLimit < m_file->Size())
        rotate();
}

void TraceLog::rotate() {
    // The entry that crossed the limit stays in the old copy; the new log
    // starts empty. There is only ever one old copy.
    const std::string oldPath = JoinPath(dataDirectory(), GetString(Str::OldLogFileName));
    (void)::unlink(oldPath.c_str());  // a missing old copy is no error
    if (m_file->Rename(oldPath) < 0) {
        // Truncating now would lose the log; it keeps growing instead, and
        // the rename (already reported) is not tried again this run.
        m_sizeLimit = INT64_MAX;
        return;
    }
    (void)m_file->Close();
    m_file = std::make_unique<BufferedFile>(kLogBufferSize, ReportErrors::Yes);
    if (m_file->Open(m_path, ModeWriteCreateTruncate, 0600) < 0) {
        m_file.reset();  // the log stays closed for the rest of the run
        return;
    }
    // The new file begins with a date line of its own, so its times can be
    // read without the old copy.
    m_lastStamp = 0;
}

}  // namespace

std::string EscapeTraceText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        AppendEscaped(out, static_cast<unsigned char>(c));
    return out;
}

std::string TraceDateText(std::int64_t when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return std::string(24, '?');
    return FormatText("%s %s %02d %02d:%02d:%02d %04d", kWeekdays[local.tm_wday % 7],
                      kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec, local.tm_year + 1900);
}

int OpenTraceLog() {
    return traceLog().open();
}

void CloseTraceLog() {
    traceLog().close();
}

}  // namespace nollex
