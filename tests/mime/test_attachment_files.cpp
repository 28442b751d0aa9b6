// links: nollex_mime nollex_message nollex_core
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/settings.h"
#include "message/attachment_line.h"
#include "mime/attachment_files.h"
#include "mime/mime_header.h"
#include "support/test_env.h"

namespace nollex {
namespace {

// The 8.3 form the program's own generated names keep.
TEST(AttachmentNames, DosNameTable) {
    // The base keeps at most eight characters and the part after the last dot at most three.
    // Spaces, inner dots, separators and non-ASCII bytes drop out first, so "report.final.docx"
    // gives "reportfi" and "doc". In "../../etc/passwd" the last dot stands before "/etc/passwd":
    // the base comes out empty and the extension is cut to "etc", hence ".etc". A CR ends the
    // name, and "***" leaves nothing at all.
    struct Case {
        std::string in, dos;
    } cases[] = {
        {"FILENAME.TXT", "FILENAME.TXT"},
        {"a long name with spaces.tar.gz", "alongnam.gz"},
        {"report.final.docx", "reportfi.doc"},
        {"***", ""},
        {"noext", "noext"},
        {"trail.", "trail."},
        {"../../etc/passwd", ".etc"},
        {"C:\\WINDOWS\\evil.exe", "CWINDOWS.exe"},
        {"name\r\nInjected: x.txt", "name"},
        {"R\xc3\xa9sum\xc3\xa9.pdf", "Rsum.pdf"},
        {"a|b<c>d?e*f.g\"h", "abcdef.gh"},
    };
    for (const auto& c : cases) {
        // makeDosFileName edits its argument in place, so it gets a copy and the failure message
        // can still show the input.
        std::string name = c.in;
        makeDosFileName(name);
        EXPECT_EQ(name, c.dos) << c.in;
    }
}

// Attachments keep the names their senders gave, made safe.
TEST(AttachmentNames, SafeNameTable) {
    const std::string longBase(300, 'x');
    // 127 two-byte characters and a half: a cut at 255 bytes would split one.
    std::string longUtf8;
    // 130 characters make 260 bytes. With ".txt" kept, 251 bytes remain for the base, an odd
    // number, so the cut falls back to 250 bytes, which is 125 whole characters.
    for (int i = 0; i < 130; ++i)
        longUtf8 += "\xc3\xa9";
    // Only the part after the last slash or backslash counts, dots and spaces are trimmed from
    // both ends, control characters are removed, and a name with nothing left becomes "Untitled".
    // Shell characters such as "|" and "*" stay. An overlong base is shortened in front of its
    // extension: 251 + 4 bytes make 255. An extension of 300 characters is treated as part of the
    // name, so "x." keeps 253 of them.
    struct Case {
        std::string in, safe;
    } cases[] = {
        {"FILENAME.TXT", "FILENAME.TXT"},
        {"a long name with spaces.tar.gz", "a long name with spaces.tar.gz"},
        {"R\xc3\xa9sum\xc3\xa9.pdf", "R\xc3\xa9sum\xc3\xa9.pdf"},
        {"***", "***"},
        {"../../etc/passwd", "passwd"},
        {"..", "Untitled"},
        {".bashrc", "bashrc"},
        {" . .hidden. . ", "hidden"},
        {"/absolute/path.sh", "path.sh"},
        {"C:\\WINDOWS\\evil.exe", "evil.exe"},
        {"dir/", "Untitled"},
        {"name\r\nInjected: x.txt", "name"},
        {std::string("nul\0byte.bin", 12), "nulbyte.bin"},
        {"tab\tand\x7f"
         "del\x1b.txt",
         "tabanddel.txt"},
        {"c1\xc2\x85"
         "control.txt",
         "c1control.txt"},
        {"caf\xe9.txt", "caf\xc3\xa9.txt"},  // Windows-1252 from an old client
        {"a|b<c>d?e*f.g\"h", "a|b<c>d?e*f.g\"h"},
        {longBase + ".pdf", std::string(251, 'x') + ".pdf"},
        {longUtf8 + ".txt", longUtf8.substr(0, 250) + ".txt"},
        {"x." + longBase, "x." + longBase.substr(0, 253)},  // no extension that long
        {"", "Untitled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string safe = SafeAttachmentName(c.in);
        EXPECT_EQ(safe, c.safe);
        // These checks hold for every row whatever its expected text says: the name fits in 255
        // bytes, has no separator and no embedded zero byte, and does not start with a dot.
        // front() needs a name that is not empty, which the "Untitled" fallback provides.
        EXPECT_LE(safe.size(), 255u);
        EXPECT_EQ(safe.find('/'), std::string::npos);
        EXPECT_EQ(safe.find('\0'), std::string::npos);
        EXPECT_NE(safe.front(), '.');
    }
}

TEST(AttachmentNames, ClashCounterTable) {
    // 251 characters plus ".pdf" fill the 255 bytes exactly, so a counter can fit only if the base
    // shrinks. "-12" takes three bytes, which leaves 248 + 3 + 4 = 255.
    const std::string longBase(251, 'x');
    struct Case {
        std::string name;
        int counter;
        std::string path;
    } cases[] = {
        {"FILENAME.TXT", 0, "/d/FILENAME.TXT"},
        {"FILENAME.TXT", 1, "/d/FILENAME-1.TXT"},
        {"FILENAME.TXT", 10, "/d/FILENAME-10.TXT"},
        {"NAME", 1, "/d/NAME-1"},
        {"archive.tar.gz", 2, "/d/archive.tar-2.gz"},
        {"R\xc3\xa9sum\xc3\xa9.pdf", 3, "/d/R\xc3\xa9sum\xc3\xa9-3.pdf"},
        // The counter fits within 255 bytes: the base gives way.
        {longBase + ".pdf", 12, "/d/" + std::string(248, 'x') + "-12.pdf"},
    };
    // Counter 0 stands for the plain name. From 1 on, the number goes in front of the last
    // extension only, so "archive.tar.gz" becomes "archive.tar-2.gz", and a name without an
    // extension gets it at the end.
    for (const auto& c : cases)
        EXPECT_EQ(CandidatePath("/d/", c.name, c.counter), c.path) << c.name;
}

class AttachmentFiles : public ::testing::Test {
protected:
    // Must stay declared before dir, whose initializer calls env.dataDir(): members are
    // initialized in the order of their declaration.
    test::TestEnvironment env;
    // Ends in a slash because the tests append file names to it directly.
    std::string dir = env.dataDir() + "files/";
    void SetUp() override { std::filesystem::create_directory(dir); }
    // Saves without asking, into dir, with no description of the message for the dialog title.
    AttachmentOptions options() const { return {true, dir, {}}; }
};

TEST_F(AttachmentFiles, ExistingNamesAndSymlinksAreNeverOverwritten) {
    env.writeFile("files/FILENAME.TXT", "old");
    env.writeFile("victim", "precious");
    // The first counter name is taken by a link to a file outside the directory. Opening through
    // it would overwrite "victim", so a link has to count as a name in use.
    ASSERT_EQ(symlink((env.dataDir() + "victim").c_str(), (dir + "FILENAME-1.TXT").c_str()), 0);
    auto file = openAttachmentFile("filename.txt", options());
    ASSERT_TRUE(file);
    // Case matters on this file system: the lower-case name is free.
    EXPECT_EQ(file->path(), dir + "filename.txt");
    file.reset();
    // Counter 0 meets the old file and counter 1 the link, so the first free name is the one with
    // counter 2.
    file = openAttachmentFile("FILENAME.TXT", options());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path(), dir + "FILENAME-2.TXT");
    ASSERT_EQ(file->write(std::string_view("new")), 1);
    ASSERT_EQ(file->close(), 1);
    EXPECT_EQ(env.readFile("files/FILENAME.TXT"), "old");
    EXPECT_EQ(env.readFile("victim"), "precious");
    EXPECT_EQ(env.readFile("files/FILENAME-2.TXT"), "new");
    // The mask leaves only the permission bits of st_mode. 0600 lets the owner read and write and
    // gives everybody else nothing.
    struct stat info {};
    ASSERT_EQ(stat(file->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AttachmentFiles, DefaultDirectoryIsAnAttachSubdirectoryNeverTheDataDirectory) {
    // An empty setting, the data directory's full path and "." all mean the data directory itself,
    // and each is turned into its Attach subdirectory.
    for (std::string setting : {std::string(), env.dataDir(), std::string(".")}) {
        EXPECT_EQ(AttachmentDirectoryFor(setting), env.dataDir() + "Attach/") << setting;
    }
    // An absolute path is kept and only gains its closing slash, while a relative one is taken
    // from the data directory.
    EXPECT_EQ(AttachmentDirectoryFor("/elsewhere"), "/elsewhere/");
    EXPECT_EQ(AttachmentDirectoryFor("sub"), env.dataDir() + "sub/");

    ASSERT_TRUE(SetSetting(SettingId::AutoReceiveAttachments, "1"));
    AttachmentOptions defaults = AttachmentOptionsFromSettings();
    EXPECT_TRUE(defaults.autoReceive);
    // Names in the style of the program's own mailbox, settings and database files. They are kept
    // as sent, and it is the separate directory that stops them from landing among the real ones.
    for (std::string hostile : {"In.MBX", "In.toc", "filters.pce", "NOLLEX.INI", "NNDBASE.TXT"}) {
        auto file = openAttachmentFile(hostile, defaults);
        ASSERT_TRUE(file) << hostile;
        EXPECT_EQ(file->path(), env.dataDir() + "Attach/" + hostile);
    }
    struct stat info {};
    ASSERT_EQ(stat((env.dataDir() + "Attach").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(env.dataDir() + "In.MBX"));
}

// A front end whose save dialog answers from the test.
class ChoosingFrontEnd : public test::ScriptedFrontEnd {
public:
    // Empty stands for a user who cancels the dialog.
    std::optional<std::string> answer;
    std::string title, proposedName, proposedDirectory;
    // Counts the dialogs, so a test can tell that one was shown even when it was cancelled.
    int asked = 0;
    std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& name,
                                              const std::string& directory) override {
        ++asked;
        // The parameter hides the member of the same name, hence this->.
        this->title = title;
        proposedName = name;
        proposedDirectory = directory;
        return answer;
    }
};

TEST_F(AttachmentFiles, WithoutAutoReceiveTheUserChoosesOrCancels) {
    ChoosingFrontEnd ui;
    setFrontEnd(&ui);
    AttachmentOptions ask{false, dir, {}};
    // The answer is still empty, so the dialog is cancelled and no file comes back. What it was
    // offered is recorded all the same and checked next.
    EXPECT_FALSE(openAttachmentFile("my report.pdf", ask));
    EXPECT_EQ(ui.title, "Save Attachment");
    EXPECT_EQ(ui.proposedName, "my report.pdf");
    EXPECT_EQ(ui.proposedDirectory, dir);

    env.writeFile("files/chosen.sh", "old contents");
    // The chosen file starts out executable, so the mode check below shows that replacing it also
    // removes those bits and does not just keep the old mode.
    chmod((dir + "chosen.sh").c_str(), 0755);
    ui.answer = dir + "chosen.sh";
    auto file = openAttachmentFile("x", ask);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->close(), 1);
    EXPECT_EQ(env.readFile("files/chosen.sh"), "");  // replaced
    struct stat info {};
    ASSERT_EQ(stat((dir + "chosen.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u);  // never executable

    // A directory that cannot be written is reported, then the user is asked.
    ui.answer.reset();
    // autoReceive is on, but the directory was never created. The failure first raises an alert,
    // then the dialog opens, and its empty answer ends the attempt without a file.
    EXPECT_FALSE(openAttachmentFile("x", {true, env.dataDir() + "missing/", {}}));
    // One dialog for the cancelled save, one for chosen.sh and one after the missing directory.
    EXPECT_EQ(ui.asked, 3);
    ASSERT_FALSE(ui.alerts.empty());
    EXPECT_NE(ui.alerts.back().request.message.find("does not exist or can't be written to"),
              std::string::npos);
    // ui is a local object, so the environment's own front end goes back in before ui is
    // destroyed.
    setFrontEnd(&env.ui());
}

// The dialog says which attachment of which message it asks about, starts
// where the user last saved one, and never proposes a name already taken;
// a file saved outside the attachment directory is recorded, so that its
// "Attachment Converted: " line opens it, and only such files are.
TEST_F(AttachmentFiles, SaveDialogNamesTheMessageAndRecordsWhatWasSaved) {
    ChoosingFrontEnd ui;
    setFrontEnd(&ui);
    const std::string elsewhere = env.dataDir() + "elsewhere/";
    std::filesystem::create_directory(elsewhere);
    // The third field describes the message and goes into the dialog title after the attachment's
    // name. When it is empty the title is just "Save Attachment".
    AttachmentOptions ask{false, dir, "Ann Example, Quarterly figures"};
    ui.answer = elsewhere + "report.pdf";
    auto file = openAttachmentFile("report.pdf", ask);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->close(), 1);
    EXPECT_EQ(ui.title, "Save Attachment \"report.pdf\" from Ann Example, Quarterly figures");

    // The next dialog starts there and offers a name that is free.
    ui.answer.reset();
    // report.pdf now exists in the directory used last, so the proposal moves on to counter 1
    // there. Cancelling writes nothing, and report-1.pdf stays free.
    EXPECT_FALSE(openAttachmentFile("report.pdf", ask));
    EXPECT_EQ(ui.proposedDirectory, elsewhere);
    EXPECT_EQ(ui.proposedName, "report-1.pdf");

    EXPECT_EQ(CheckAttachmentFile(elsewhere + "report.pdf", dir).result, AttachmentCheck::Ok);
    // This file lies in the same directory but was not saved through the dialog. It must stay
    // Outside, because the record covers single files and not the directories they are in.
    env.writeFile("elsewhere/planted.pdf", "x");
    EXPECT_EQ(CheckAttachmentFile(elsewhere + "planted.pdf", dir).result, AttachmentCheck::Outside);
    // The record holds one canonical path per line, ended by CR LF. The expected text is made
    // canonical too, since the data directory may be reached through a symbolic link.
    EXPECT_EQ(env.readFile("attsaved.pce"),
              std::filesystem::canonical(elsewhere + "report.pdf").string() + "\r\n");
    // Saving the same file again keeps one line.
    ui.answer = elsewhere + "report.pdf";
    file = openAttachmentFile("report.pdf", ask);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->close(), 1);
    EXPECT_EQ(env.readFile("attsaved.pce"),
              std::filesystem::canonical(elsewhere + "report.pdf").string() + "\r\n");
    setFrontEnd(&env.ui());
}

// Batch mode cannot ask: it saves as if AutoReceiveAttachments were on.
TEST_F(AttachmentFiles, BatchModeSavesWithoutAsking) {
    ASSERT_TRUE(SetSetting(SettingId::AutoReceiveAttachments, "0"));
    // With a front end in place the stored setting decides. The same "0" reads as on once the
    // front end is null.
    EXPECT_FALSE(AttachmentOptionsFromSettings().autoReceive);
    setFrontEnd(nullptr);  // the console front end of `nollex --batch`
    EXPECT_TRUE(AttachmentOptionsFromSettings().autoReceive);
    setFrontEnd(&env.ui());
}

TEST(Mappings, DirectionsAndFields) {
    // The key's case does not matter, "o" is enough for Out, and an empty key means In. The value
    // is split at commas into extension, creator, Mac type, MIME type and subtype. Missing fields
    // stay empty, a sixth is ignored, and "html" is cut to the three characters "htm".
    struct Case {
        std::string key, value;
        MappingDirection direction;
        MappingEntry fields;
    } cases[] = {
        {"in",
         "doc,MSWD,WDBN,application,msword",
         MappingDirection::In,
         {MappingDirection::In, "doc", "MSWD", "WDBN", "application", "msword"}},
        {"OUT", "doc,MSWD,WDBN,application,msword", MappingDirection::Out, {}},
        {"", "txt", MappingDirection::In, {MappingDirection::In, "txt", "", "", "", ""}},
        {"o", "txt", MappingDirection::Out, {}},
        {"both",
         "html,MOSS,TEXT,text,html,extra",
         MappingDirection::Both,
         {MappingDirection::Both, "htm", "MOSS", "TEXT", "text", "html"}},
    };
    for (const auto& c : cases) {
        MappingEntry entry = ParseMappingLine(c.key, c.value);
        EXPECT_EQ(entry.direction, c.direction) << c.key;
        // Rows that leave the expected fields empty check the direction only.
        if (!c.fields.extension.empty()) {
            EXPECT_EQ(entry.extension, c.fields.extension);
            EXPECT_EQ(entry.creator, c.fields.creator);
            EXPECT_EQ(entry.macType, c.fields.macType);
            EXPECT_EQ(entry.mimeType, c.fields.mimeType);
            EXPECT_EQ(entry.mimeSubtype, c.fields.mimeSubtype);
        }
    }
}

// Builds the header of a part as the lookups see it. The Mac codes are passed as hex digits, two
// for each character: "53495444" is "SITD" and "53495421" is "SIT!". An empty code adds no
// parameter.
MimeHeader PartHeader(const std::string& type, const std::string& subtype,
                      const std::string& macType = "", const std::string& creator = "") {
    MimeHeader header;
    header.isMime = true;
    header.contentType = type;
    header.contentSubtype = subtype;
    header.addParameter("name", "file.bin");
    if (!macType.empty())
        header.addParameter("x-mac-type", macType);
    if (!creator.empty())
        header.addParameter("x-mac-creator", creator);
    return header;
}

TEST(Mappings, Lookups) {
    // The order matters: "bin", which names no subtype, stands before "oct", so a lookup that
    // simply took the first match would fail below.
    MappingTable table = {
        ParseMappingLine("in", "doc,MSWD,WDBN,application,msword"),
        ParseMappingLine("", "bin,,,application,"),
        ParseMappingLine("", "oct,,,application,octet-stream"),
        ParseMappingLine("out", "zip,,,application,zip"),
        ParseMappingLine("both", "sit,SIT!,SITD,,"),
    };
    MappingQuery query;
    ASSERT_TRUE(mappingForIncomingPart(table, PartHeader("Application", "MSWORD"), query));
    EXPECT_EQ(query.extension, "doc");
    // The entry with the subtype wins over the earlier one without.
    ASSERT_TRUE(mappingForIncomingPart(table, PartHeader("application", "octet-stream"), query));
    EXPECT_EQ(query.extension, "oct");
    // An entry naming both Mac codes beats the MIME type.
    ASSERT_TRUE(mappingForIncomingPart(
        table, PartHeader("application", "octet-stream", "53495444", "53495421"), query));
    EXPECT_EQ(query.extension, "sit");
    // The "bin" entry without a subtype may match this part, so a true result is allowed. What
    // must not happen is that "zip" is chosen, as it is an "out" entry and its subtype differs
    // from "zip2".
    EXPECT_FALSE(mappingForIncomingPart(table, PartHeader("application", "zip2"), query) &&
                 query.extension == "zip");
    MimeHeader notMime = PartHeader("application", "msword");
    notMime.isMime = false;
    EXPECT_FALSE(mappingForIncomingPart(table, notMime, query));

    // The codes match without regard to case, here against the table's "MSWD" and "WDBN".
    ASSERT_TRUE(mappingForMacFile(table, "mswd", "wdbn", query));
    EXPECT_EQ(query.extension, "doc");
    EXPECT_FALSE(mappingForMacFile(table, "ABCD", "EFGH", query));

    ASSERT_TRUE(mappingForExtension(table, "ZIP", query));
    EXPECT_EQ(query.mimeSubtype, "zip");
    EXPECT_FALSE(mappingForExtension(table, "doc", query));  // an "in" entry

    // The name is changed in place: an existing extension is replaced, a missing one is added, and
    // an empty mapped extension changes nothing and returns false.
    std::string name = "letter.txt";
    query.extension = "doc";
    EXPECT_TRUE(applyMappedExtension(name, query));
    EXPECT_EQ(name, "letter.doc");
    name = "Report";
    EXPECT_TRUE(applyMappedExtension(name, query));
    EXPECT_EQ(name, "Report.doc");
    query.extension.clear();
    EXPECT_FALSE(applyMappedExtension(name, query));
}

TEST(Mappings, LoadedFromTheSettingsFile) {
    test::TestEnvironment env;
    env.writeFile("NOLLEX.INI",
                  "[Switches]\r\nx=1\r\n[Mappings]\r\nin=doc,MSWD,WDBN,application,msword\r\n"
                  "; comment\r\nout=zip,,,application,zip\r\n[Other]\r\nin=no\r\n");
    // Called after the file is written, so that the mappings are read from the text above.
    SetSettingsFile(std::nullopt);
    MappingTable table = loadMappings();
    // Only the two entries under [Mappings] count. The comment line is skipped, and the "in=no" of
    // the next section is not picked up.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].extension, "doc");
    EXPECT_EQ(table[1].direction, MappingDirection::Out);
}

}  // namespace
}  // namespace nollex
