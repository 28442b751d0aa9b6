#include "core/notify.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/app.h"
#include "core/ascii.h"
#include "core/front_end.h"
#include "core/settings.h"
#include "core/trace.h"

namespace nollex {

namespace {

// One record per nested long operation; the top one is shown.
struct ProgressRecord {
    std::string text;
    std::int32_t done = -1;
    std::int32_t total = -1;
};

struct ProgressState {
    std::vector<ProgressRecord> records{ProgressRecord{}};
    bool active = false;
    bool cursorPushed = false;
};

ProgressState& progress() {
    static ProgressState state;
    return state;
}

ProgressRecord& topRecord() {
    auto& records = progress().records;
    if (records.empty())
        records.emplace_back();
    return records.back();
}

// The bar: done x 100 / total, worked out in 64 bits so a large count cannot
// overflow; a total of 0 means the work is complete (a full bar).
int PercentOf(const ProgressRecord& record) {
    if (record.total < 0)
        return -1;
    if (record.total == 0)
        return 100;
    std::int64_t done = std::max<std::int32_t>(record.done, 0);
    std::int64_t percent = done * 100 / record.total;
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

void RedrawProgress() {
    if (!progress().active)
        return;
    const ProgressRecord& top = topRecord();
    frontEnd().progressUpdate(ProgressView{top.text, PercentOf(top)});
}

constexpr int kMaxCursorDepth = 32;
int g_cursorDepth = 0;

int g_refusals = 0;

}  // namespace

int Alert(std::string_view message, std::string_view b1, std::string_view b2, std::string_view b3,
          std::string_view b4) {
    Trace(TraceAlert, message);
    frontEnd().closeSplash();

    AlertRequest request;
    request.message = std::string(message);
    // The labels end at the first one left out; an alert always has a button.
    for (std::string_view label : {b1, b2, b3, b4}) {
        if (label.empty())
            break;
        request.labels.emplace_back(label);
    }
    if (request.labels.empty())
        request.labels.push_back(GetString(Str::OK));
    const int count = static_cast<int>(request.labels.size());

    // Escape presses the last "&Cancel" button, or the only button there is.
    const std::string cancel = GetString(Str::Cancel);
    for (int i = 0; i < count; ++i) {
        if (EqualIgnoringCase(request.labels[static_cast<std::size_t>(i)], cancel)) {
            request.escapeButton = i + 1;
        }
    }
    if (request.escapeButton == 0 && count == 1)
        request.escapeButton = 1;

    // Only a plain notice closes by itself; a question always waits for the user.
    if (count == 1 && GetSettingInt(SettingId::AutoOK) != 0) {
        // A timeout of 0 or less would close the alert before it could be
        // read, so the shortest automatic dismissal is one second.
        request.autoDismissSeconds =
            std::max<std::int32_t>(GetSettingLong(SettingId::AutoOKTimeout), 1);
    }
    request.question = count >= 2;

    int result = 1;
    {
        NestedLoopScope nested;
        result = frontEnd().showAlert(request);
    }
    // Closing the alert by any other means counts as button 1.
    if (result < 1 || result > count)
        result = 1;

    Trace(TraceAlert, FormatString(Str::DismissedWith, result));
    return result;
}

int ErrorAlert(std::string_view message) {
    frontEnd().beep();
    (void)Alert(message, GetString(Str::OK));
    return 1;
}

int AskSaveChanges(std::string_view documentName) {
    const std::string name(documentName);
    return Alert(FormatString(Str::SaveChangesTo, name.c_str()), GetString(Str::Cancel),
                 GetString(Str::Discard), GetString(Str::Save));
}

void RefuseEdit() {
    // The first three attempts in a row only beep; every fourth explains.
    if (++g_refusals % 4 == 0) {
        (void)ErrorAlert(GetString(Str::TextCannotBeModified));
    } else {
        frontEnd().beep();
    }
}

void ProgressShow() {
    ProgressState& state = progress();
    if (state.active)
        return;
    frontEnd().progressOpen();
    PushWaitCursor();
    state.cursorPushed = true;
    state.active = true;
    if (state.records.empty())
        state.records.emplace_back();
}

void ProgressHide() {
    ProgressState& state = progress();
    if (!state.active)
        return;
    frontEnd().progressClose();
    if (state.cursorPushed)
        PopCursor();
    state.cursorPushed = false;
    state.active = false;
    state.records.assign(1, ProgressRecord{});
}

void ProgressMessage(const char* text, std::int32_t done, std::int32_t total) {
    ProgressShow();
    const bool hasText = text != nullptr && *text != '\0';
    if (hasText)
        Trace(TraceProgress, text);

    ProgressRecord& top = topRecord();
    if (total >= 0)
        top.total = total;
    top.done = top.total >= 0 ? std::min(done, top.total) : done;

    if (!hasText && done < 0 && total < 0)
        return;
    if (hasText)
        top.text = text;
    RedrawProgress();
}

void ProgressAdvance(std::int32_t delta) {
    ProgressRecord& top = topRecord();
    std::int64_t done = std::int64_t{std::max<std::int32_t>(top.done, 0)} + delta;
    std::int64_t limit = top.total >= 0 ? top.total : std::int64_t{INT32_MAX};
    top.done = static_cast<std::int32_t>(std::clamp<std::int64_t>(done, 0, limit));
    RedrawProgress();
}

void ProgressPush() {
    progress().records.emplace_back();
    RedrawProgress();
}

void ProgressPop() {
    auto& records = progress().records;
    if (records.size() > 1) {
        records.pop_back();
    } else {
        records.assign(1, ProgressRecord{});
    }
    RedrawProgress();
}

bool ProgressActive() {
    return progress().active;
}

// The cursor stack holds at most 32 shapes; deeper pushes keep the wait
// cursor and are still counted so that every pop matches its push.
void PushWaitCursor() {
    ++g_cursorDepth;
    frontEnd().waitCursorChanged(std::min(g_cursorDepth, kMaxCursorDepth));
}

void PopCursor() {
    if (g_cursorDepth == 0)
        return;
    --g_cursorDepth;
    frontEnd().waitCursorChanged(std::min(g_cursorDepth, kMaxCursorDepth));
}

int WaitCursorDepth() {
    return g_cursorDepth;
}

bool PumpMessages(bool all) {
    NestedLoopScope nested;
    return frontEnd().pumpMessages(all);
}

}  // namespace nollex
