#include "store/compaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/app.h"
#include "core/buffered_file.h"
#include "core/directories.h"
#include "core/notify.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strings.h"
#include "core/trace.h"
#include "store/mailbox.h"
#include "store/mailbox_file.h"
#include "store/toc_recovery.h"

namespace nollex {

namespace {

// Copy buffers: compaction streams whole byte ranges, so large buffers.
constexpr std::size_t kCopyBuffer = 1 << 17;

int g_runDepth = 0;  // compaction runs in progress; the outermost owns the run

bool Step(const char* name) {
    return !compactionHooks().faultPoint || compactionHooks().faultPoint(name);
}

// The fixed names of a compaction's files beside the message file.
struct CompactionPaths {
    std::string mbx, toc, newMbx, newToc, oldToc;
};

CompactionPaths PathsFor(const std::string& mbxPath) {
    std::string directory = DirectoryOf(mbxPath);
    std::string file = FileNameOf(mbxPath);
    std::size_t dot = file.rfind('.');
    std::string base = directory + (dot == std::string::npos ? file : file.substr(0, dot));
    return {mbxPath, TocPathFor(mbxPath), base + ".nmb", base + ".ntc", base + ".otc"};
}

void SyncDirectoryOf(const std::string& path) {
    int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fsync(fd);
    close(fd);
}

bool RenameQuietly(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    Trace(TraceAlert, FormatText("rename %s -> %s: %s", from.c_str(), to.c_str(), strerror(errno)));
    return false;
}

bool Rename(const std::string& from, const std::string& to) {
    if (RenameQuietly(from, to))
        return true;
    (void)ErrorAlert(FormatString(Str::CouldNotRenameFileFrom, from.c_str(), to.c_str()));
    return false;
}

void Remove(const std::string& path) {
    (void)unlink(path.c_str());
}

// Whether a table of contents describes exactly this compacted message file:
// the current version, one record per message, the messages back to back
// from offset 0 to the end of the file.
bool TocMatchesCompactedFile(const std::string& tocPath, const std::string& mbxPath) {
    BufferedFile mbx(512, ReportErrors::No);
    if (mbx.Open(mbxPath, ModeRead) < 0)
        return false;
    const std::int64_t mbxSize = mbx.Size();
    BufferedFile toc(kCopyBuffer, ReportErrors::No);
    if (toc.Open(tocPath, ModeRead) < 0)
        return false;
    const std::int64_t tocSize = toc.Size();
    std::array<std::uint8_t, toc::HeaderSize> header{};
    if (tocSize < static_cast<std::int64_t>(toc::HeaderSize) ||
        toc.ReadBytes(header.data(), header.size()) != 1) {
        return false;
    }
    TocHeader decoded = DecodeTocHeader(header);
    if (decoded.version != toc::CurrentVersion || tocSize != toc::RecordPosition(decoded.count)) {
        return false;
    }
    std::int64_t expected = 0;
    std::array<std::uint8_t, toc::RecordSize> record{};
    for (std::size_t i = 0; i < decoded.count; ++i) {
        if (toc.ReadBytes(record.data(), record.size()) != 1)
            return false;
        Summary summary;
        DecodeSummaryRecord(record, summary);
        if (summary.offset != expected || summary.length <= 0)
            return false;
        expected += summary.length;
    }
    return expected == mbxSize;
}

// Copies one message's bytes from the old message file to the new one.
bool CopyMessage(BufferedFile& source, BufferedFile& target, const Summary& summary,
                 std::vector<char>& scratch) {
    if (source.Seek(summary.offset) < 0)
        return false;
    std::int64_t left = summary.length;
    while (left > 0) {
        std::size_t piece = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(scratch.size())));
        int read = source.ReadBytes(scratch.data(), piece);
        if (read == 0) {
            // The file ends inside the message: its summary is wrong.
            (void)ErrorAlert(FormatString(Str::CouldNotReadFromFile, source.path().c_str()));
        }
        if (read != 1 || target.WriteBytes(scratch.data(), piece) < 0)
            return false;
        left -= static_cast<std::int64_t>(piece);
    }
    return true;
}

// Writes the table of contents of `mailbox` (with its summaries' current
// offsets) to `path`, durably.
bool WriteTocFile(const Mailbox& mailbox, const std::string& path) {
    BufferedFile out(kCopyBuffer, ReportErrors::Yes);
    if (out.Open(path, ModeWriteCreateTruncate, 0600) < 0)
        return false;
    std::array<std::uint8_t, toc::HeaderSize> header{};
    EncodeTocHeader(mailbox, header);
    if (out.WriteBytes(header.data(), header.size()) < 0)
        return false;
    std::array<std::uint8_t, toc::RecordSize> record{};
    for (const SummaryPtr& summary : mailbox.summaries) {
        EncodeSummaryRecord(*summary, record);
        if (out.WriteBytes(record.data(), record.size()) < 0)
            return false;
    }
    return out.Sync() >= 0 && out.Close() >= 0;
}

// The compaction of one loaded mailbox; the run is set up by the caller.
int CompactLoaded(Mailbox& mailbox) {
    (void)FinishInterruptedCompaction(mailbox.mbxPath);
    if (!mailbox.needsCompaction)
        return CompactDone;
    ProgressMessage(FormatString(Str::CompactingS, mailbox.name.c_str()), 0,
                    static_cast<std::int32_t>(mailbox.count));
    if (!ReadToc(mailbox, TocPart::All))
        return CompactSkipped;
    if (mailbox.summaries.size() != mailbox.count)
        return CompactSkipped;
    if (!mailbox.needsCompaction)
        return CompactDone;
    // The bytes no summary covers are about to be dropped: they must be
    // waste, never a message the table lost track of (records that overlap
    // or point at the wrong bytes, messages appended behind its back).
    std::string fault;
    if (!VerifyTocForWriting(mailbox, Recheck::Always, &fault)) {
        (void)ErrorAlert(FormatString(Str::TocNotCompacted, mailbox.name.c_str(), fault.c_str()));
        return CompactSkipped;
    }
    if (!mailbox.needsCompaction)
        return CompactDone;  // a rebuilt table may list every byte

    const CompactionPaths paths = PathsFor(mailbox.mbxPath);
    const std::int64_t sizeBefore = mailbox.totalSize;
    // A small buffer: a message's bytes are read straight into `scratch`
    // (a large buffer would be refilled from each message's offset, reading
    // far more than the message).
    BufferedFile source(4096, ReportErrors::Yes);
    if (source.Open(paths.mbx, ModeRead) < 0)
        return CompactSkipped;
    std::vector<char> scratch(kCopyBuffer * 8);
    BufferedFile target(kCopyBuffer, ReportErrors::Yes);
    if (target.Open(paths.newMbx, ModeWriteCreateTruncate, 0600) < 0)
        return CompactStop;

    // The walk holds its own list: messages pumped meanwhile may change the
    // mailbox's, which is detected afterwards.
    const std::vector<SummaryPtr> walked = mailbox.summaries;
    std::size_t moved = 0;
    std::int64_t position = 0;
    int result = CompactDone;
    for (const SummaryPtr& summary : walked) {
        if (!Step("copy") || !CopyMessage(source, target, *summary, scratch)) {
            result = CompactSkipped;
            break;
        }
        summary->savedOffset = summary->offset;
        summary->offset = position;
        position += summary->length;
        ++moved;
        ProgressAdvance(1);
        if (PumpMessages(true)) {
            result = CompactStop;
            break;
        }
    }
    auto restore = [&] {
        for (std::size_t i = moved; i-- > 0;)
            walked[i]->offset = walked[i]->savedOffset;
        (void)target.Close();
        Remove(paths.newMbx);
        Remove(paths.newToc);
    };
    if (result != CompactDone) {
        restore();
        return result;
    }
    if (mailbox.summaries != walked) {
        (void)ErrorAlert(GetString(Str::CompactErrorWillRestore));
        restore();
        (void)ErrorAlert(GetString(Str::CompactErrorRestored));
        return CompactSkipped;
    }
    (void)source.Close();

    // Both new files durable beside the old ones.
    const bool needed = mailbox.needsCompaction;
    mailbox.needsCompaction = false;
    if (!Step("sync message file") || target.Sync() < 0 || target.Close() < 0 ||
        !Step("write table") || !WriteTocFile(mailbox, paths.newToc)) {
        mailbox.needsCompaction = needed;
        restore();
        (void)ErrorAlert(FormatString(Str::CompactFailedKeptOld, mailbox.name.c_str()));
        return CompactSkipped;
    }
    SyncDirectoryOf(paths.mbx);

    // The old table is set aside before the message file is replaced, so no
    // moment pairs the new message file with the old table.
    const bool hadToc = FileExists(paths.toc);
    if (hadToc && (!Step("set aside table") || !Rename(paths.toc, paths.oldToc))) {
        mailbox.needsCompaction = needed;
        restore();
        return CompactSkipped;
    }
    SyncDirectoryOf(paths.mbx);
    if (!Step("replace message file") || !Rename(paths.newMbx, paths.mbx)) {
        if (hadToc)
            (void)RenameQuietly(paths.oldToc, paths.toc);
        mailbox.needsCompaction = needed;
        restore();
        return CompactSkipped;
    }
    SyncDirectoryOf(paths.mbx);

    // The new message file is in place: the new offsets are the true ones.
    mailbox.totalSize = mailbox.usedSize;
    mailbox.wastedSize = 0;
    if (Step("replace table") && Rename(paths.newToc, paths.toc)) {
        mailbox.dirty = false;
        SyncDirectoryOf(paths.mbx);
    } else {
        // Written again by the housekeeping; until then the pending table is
        // finished by the next start.
        mailbox.dirty = true;
        if (WriteToc(mailbox, TocPart::All))
            Remove(paths.newToc);
    }
    if (Step("delete old table"))
        Remove(paths.oldToc);
    ClearUndoAsSource(mailbox);
    mailbox.removedSinceLoad.clear();
    mailbox.loadedWithWaste = false;
    if (compactionHooks().compacted)
        compactionHooks().compacted(mailbox, sizeBefore);
    return CompactDone;
}

}  // namespace

CompactionHooks& compactionHooks() {
    static CompactionHooks hooks;
    return hooks;
}

bool FinishInterruptedCompaction(const std::string& mbxPath) {
    const CompactionPaths paths = PathsFor(mbxPath);
    const bool newMbx = FileExists(paths.newMbx);
    const bool newToc = FileExists(paths.newToc);
    const bool oldToc = FileExists(paths.oldToc);
    if (!newMbx && !newToc && !oldToc)
        return true;
    Trace(TraceTocCheck, FormatText("finishing an interrupted compaction of %s", mbxPath.c_str()));
    if (newMbx) {
        // The message file was never replaced: the old pair stands.
        Remove(paths.newMbx);
        Remove(paths.newToc);
        if (oldToc && !RenameQuietly(paths.oldToc, paths.toc))
            return false;
        SyncDirectoryOf(mbxPath);
        return true;
    }
    // The new message file is in place; its table is the pending one when
    // that describes it exactly, else the table is rebuilt when next opened.
    if (newToc) {
        if (TocMatchesCompactedFile(paths.newToc, mbxPath)) {
            if (!RenameQuietly(paths.newToc, paths.toc))
                return false;
        } else {
            Remove(paths.newToc);
        }
    }
    Remove(paths.oldToc);
    SyncDirectoryOf(mbxPath);
    return true;
}

CompactionRun::CompactionRun() : m_owner(g_runDepth == 0) {
    ++g_runDepth;
    if (m_owner) {
        m_busy.emplace();
        if (!m_busy->acquired()) {
            (void)ErrorAlert(GetString(Str::NetworkBusy));
            m_ok = false;
        }
    }
}

CompactionRun::~CompactionRun() {
    --g_runDepth;
    if (m_owner && m_ok)
        ProgressHide();
}

int CompactMailbox(Mailbox& mailbox) {
    CompactionRun run;
    if (!run.ok())
        return CompactStop;
    int result = CompactLoaded(mailbox);
    if (compactionHooks().refreshMailboxWindow)
        compactionHooks().refreshMailboxWindow(mailbox);
    // Inside a run over many mailboxes, one that no window needs is let go.
    if (!run.owner() && MayUnload(mailbox))
        UnloadMailbox(mailbox);
    return result;
}

int CompactMailboxFile(const std::string& directory, const std::string& fileName,
                       const std::string& name) {
    CompactionRun run;
    if (!run.ok())
        return CompactStop;
    // Header-only: for a mailbox that is not loaded, the mark stored in its
    // table decides.
    MailboxPtr mailbox = OpenMailboxFile(directory, fileName, name, OpenScope::HeaderOnly);
    if (!mailbox)
        return CompactSkipped;
    return CompactMailbox(*mailbox);
}

bool ShouldCompactOnClose(const Mailbox& mailbox, std::int64_t freeBytes) {
    const double wasted = static_cast<double>(mailbox.wastedSize);
    const double ofFile = static_cast<double>(mailbox.totalSize) *
                          GetSettingInt(SettingId::CompactMailboxPercent) / 100.0;
    const double ofDisk =
        static_cast<double>(freeBytes) * GetSettingInt(SettingId::CompactDiskPercent) / 100.0;
    return wasted > ofFile || wasted > ofDisk;
}

std::int64_t FreeBytesOfDataDirectory() {
    struct statvfs info {};
    if (statvfs(dataDirectory().c_str(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

bool MaybeCompactOnClose(Mailbox& mailbox) {
    mailbox.inUse = false;
    const std::vector<SummaryPtr> summaries = mailbox.summaries;
    for (const SummaryPtr& summary : summaries) {
        if (summary->window == 0)
            continue;
        if (!GetSettingBool(SettingId::MailboxSuperclose) ||
            !compactionHooks().closeMessageWindow) {
            mailbox.inUse = true;
            break;
        }
        if (!compactionHooks().closeMessageWindow(summary->window)) {
            mailbox.inUse = true;
            return false;
        }
    }
    // A window closed while a mail check, a send or another compaction runs
    // (inside its pumped event loop) is compacted at a later close: closing a
    // window is no reason for a "busy" alert.
    if (!appState().busy && ShouldCompactOnClose(mailbox, FreeBytesOfDataDirectory())) {
        (void)CompactMailbox(mailbox);
    }
    return true;
}

}  // namespace nollex
