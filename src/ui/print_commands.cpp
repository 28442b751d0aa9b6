#include "ui/print_commands.h"

#include <QPainter>
#include <QPrinter>

#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "message/address.h"
#include "message/reading.h"
#include "store/summary.h"
#include "ui/qt_text.h"

namespace nollex::ui {

PageLayout SettingsPageLayout(const QPagedPaintDevice& device) {
    return ComputePageLayout(device, ToQt(GetSetting(SettingId::PrinterFont)),
                             GetSettingInt(SettingId::PrinterFontSize));
}

QString MessageHeaderText(Summary& summary) {
    return ToQt(DescribeMessage(summary));
}

QString PrintedForText() {
    const std::string from = UserFromLine().value_or(std::string());
    return ToQt(FormatString(Str::PrintedForS, from.c_str()));
}

bool PrintMessages(PagePrinter& printer, std::span<Summary* const> messages) {
    const QString footer = PrintedForText();
    for (Summary* summary : messages) {
        std::optional<std::string> text = LoadMessageText(*summary, HeaderMode::AsShown);
        if (!text)
            return false;
        printer.beginDocument(MessageHeaderText(*summary), footer);
        const bool printed = printer.printText(ToQt(*text));
        printer.finishDocument();
        if (!printed)
            return false;
    }
    return true;
}

bool PrintMessagesToPdf(std::span<Summary* const> messages, const std::string& path) {
    QPrinter device(QPrinter::HighResolution);
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setOutputFileName(QString::fromLocal8Bit(path.c_str()));
    if (!messages.empty()) {
        const std::string& subject = messages.front()->subject;
        device.setDocName(ToQt(subject.empty() ? GetString(Str::NoSubject) : subject));
    }
    QPainter painter;
    if (!painter.begin(&device)) {
        ErrorAlert(FormatString(Str::PrintPdfFailed, path.c_str()));
        return false;
    }
    PagePrinter printer(device, painter, SettingsPageLayout(device), PageRange{});
    const bool printed = PrintMessages(printer, messages);
    if (!painter.end()) {
        ErrorAlert(FormatString(Str::PrintPdfFailed, path.c_str()));
        return false;
    }
    return printed;
}

}  // namespace nollex::ui
