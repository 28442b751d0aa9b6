// links: nollex_store nollex_core
// The mailbox tree: maps, name generation, nesting, hand-dropped files,
// hostile map lines, symbolic-link loops, and the rollback of renames and
// moves that fail half-way.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/app.h"
#include "core/strings.h"
#include "store/mailbox_tree.h"
#include "store_fixture.h"

namespace nollex {
namespace {

// Each test starts from a data directory that has just been scanned, calls the mailbox tree
// functions on real files in it, and compares the resulting descmap.pce byte for byte with the
// expected text. Return values, files on disk, recorded alerts and reopened mailboxes are checked
// beside the map, since an operation has to leave all of them in agreement. Failures are provoked
// through mailboxTreeHooks(), which lives outside the fixture, so a test arms a fault, makes one
// call and disarms it before going on. Directory strings carry their trailing slash everywhere,
// because paths are built by plain concatenation.
class Tree : public test::StoreTest {
protected:
    void SetUp() override {
        ScanMailboxTree(dir());
        // Alerts are counted and indexed from zero in the tests, so anything the first scan raised
        // has to go.
        env.ui().alerts.clear();
    }
    // A failed ASSERT leaves a test early, possibly with a fault armed or a hook that refers to
    // its local variables. Resetting here keeps that out of the next test.
    void TearDown() override { mailboxTreeHooks() = {}; }
    const std::string& dir() const { return env.dataDir(); }
    // The sub argument is relative to the data directory and needs its final slash, as in
    // "Work.FOL/"; an empty one reads the top map.
    std::string map(const std::string& sub = "") const {
        return test::ReadWholeFile(dir() + sub + "descmap.pce");
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    // Fails the n-th call (1-based) of the named step.
    void FailStep(const std::string& step, int n) {
        // The counter is shared because the lambda outlives this function and std::function may
        // copy it; all copies then advance one count.
        auto calls = std::make_shared<int>(0);
        mailboxTreeHooks().faultPoint = [=](const char* name) {
            return !(step == name && ++*calls == n);
        };
    }
};

TEST_F(Tree, FreshDataDirectoryHasTheSystemMailboxes) {
    // A map line is display name, file name and type letter, ended by CR LF. S marks a system
    // mailbox, M a mailbox, F a folder.
    EXPECT_EQ(map(), "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n");
    for (const char* file : {"In.MBX", "Out.MBX", "Trash.MBX"})
        EXPECT_TRUE(Exists(dir() + file));
}

TEST_F(Tree, CreateGeneratesEightThreeNamesInSortedLines) {
    // The comma separates map fields, so it becomes a blank in the stored name, as does the
    // ampersand: "A, B & C" turns into A, two blanks, B, three blanks, C. The file name keeps just
    // the letters.
    EXPECT_EQ(CreateMailboxOrFolder(dir(), "A, B & C", CreateKind::Mailbox), 1);
    EXPECT_EQ(CreateMailboxOrFolder(dir(), "Project notes", CreateKind::Mailbox), 1);
    // "Project notes" already took Projectn, its first eight characters without the blank. This
    // name shortens to the same stem, so the last character gives way to a digit: Project1, then
    // Project2 for the next.
    EXPECT_EQ(CreateMailboxOrFolder(dir(), "Project notebook", CreateKind::Mailbox), 1);
    EXPECT_EQ(CreateMailboxOrFolder(dir(), "Project notion", CreateKind::Mailbox), 1);
    EXPECT_EQ(CreateMailboxOrFolder(dir(), "Work", CreateKind::Folder), 1);
    EXPECT_EQ(CreateMailboxOrFolder(dir(), "...", CreateKind::Mailbox), 1);  // no usable letter
    // The system lines stay in front and the others are sorted by display name, not by creation:
    // "notebook" comes before "notes" although it was made later.
    EXPECT_EQ(map(),
              "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n"
              "...,MAILBOX.MBX,M\r\n"
              "A  B   C,ABC.MBX,M\r\n"
              "Project notebook,Project1.MBX,M\r\n"
              "Project notes,Projectn.MBX,M\r\n"
              "Project notion,Project2.MBX,M\r\n"
              "Work,Work.FOL,F\r\n");
    EXPECT_TRUE(Exists(dir() + "Projectn.MBX"));
    EXPECT_TRUE(Exists(dir() + "Projectn.toc"));
    // A new folder gets its own map at once, with no lines in it.
    EXPECT_EQ(map("Work.FOL/"), "");
    EXPECT_TRUE(appState().mailboxTreeChanged);
    EXPECT_TRUE(env.ui().alerts.empty());

    // The same name again, an empty one and an over-long one.
    EXPECT_EQ(CreateMailboxOrFolder(dir(), "Project notes", CreateKind::Mailbox), -1);
    // Commas and ampersands turn into blanks, so nothing is left of this name. It is refused
    // without an alert, which is why three failures give two alerts.
    EXPECT_EQ(CreateMailboxOrFolder(dir(), " , & ", CreateKind::Mailbox), -1);
    // 32 characters is already one of the refused lengths.
    EXPECT_EQ(CreateMailboxOrFolder(dir(), std::string(32, 'x'), CreateKind::Mailbox), -1);
    ASSERT_EQ(env.ui().alerts.size(), 2u);
    EXPECT_EQ(env.ui().alerts[0].request.message,
              "The mailbox/folder 'Project notes' already exists.");
    EXPECT_EQ(env.ui().alerts[1].request.message, GetString(Str::NameTooLong));
    EXPECT_EQ(MapNameToFile(dir(), "A  B   C"), "ABC.MBX");
    // Looking up by file ignores case, unlike the spelling stored in the map; a folder path is
    // passed with its slash.
    EXPECT_EQ(MapFileToName(dir() + "abc.mbx", PathKind::File), "A  B   C");
    EXPECT_EQ(MapFileToName(dir() + "work.fol/", PathKind::Folder), "Work");
}

TEST_F(Tree, FoldersNestAndTheMenuTreeFollows) {
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Work", CreateKind::Folder), 1);
    std::string work = dir() + "Work.FOL/";
    ASSERT_EQ(CreateMailboxOrFolder(work, "Clients", CreateKind::Folder), 1);
    std::string clients = work + "Clients.FOL/";
    ASSERT_EQ(CreateMailboxOrFolder(clients, "Acme & Co", CreateKind::Mailbox), 1);
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Personal", CreateKind::Mailbox), 1);

    std::vector<MailboxMenuNode> tree = MailboxMenuTree();
    ASSERT_EQ(tree.size(), 2u);  // In, Out and Trash are the menus' fixed items
    EXPECT_EQ(tree[0].name, "Personal");
    EXPECT_EQ(tree[1].name, "Work");
    ASSERT_EQ(tree[1].children.size(), 1u);
    // A node's directory is the one that holds the entry, so Clients reports Work.FOL/ and not its
    // own path.
    EXPECT_EQ(tree[1].children[0].directory, work);
    ASSERT_EQ(tree[1].children[0].children.size(), 1u);
    EXPECT_EQ(tree[1].children[0].children[0].name, "Acme   Co");
    EXPECT_EQ(tree[1].children[0].children[0].directory, clients);

    MailboxPtr acme = OpenMailbox(clients, "Acme   Co");
    ASSERT_TRUE(acme);
    EXPECT_EQ(acme->type, MailboxType::Other);
}

TEST_F(Tree, HandDroppedFilesAppearAtTheNextScan) {
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Work", CreateKind::Folder), 1);
    std::string work = dir() + "Work.FOL/";
    // With no table of contents beside it, the display name has to come from the file name:
    // HANDMADE is shown as Handmade.
    test::WriteWholeFile(work + "HANDMADE.MBX", Message("Subject: hi", "body\r\n"));
    // A copied mailbox whose table of contents carries its display name.
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Old Stuff", CreateKind::Mailbox), 1);
    // The two extensions change case on the way, so the pair is found only if both are matched
    // without regard to case.
    ASSERT_EQ(rename((dir() + "OldStuff.MBX").c_str(), (work + "COPIED.mbx").c_str()), 0);
    ASSERT_EQ(rename((dir() + "OldStuff.toc").c_str(), (work + "COPIED.TOC").c_str()), 0);
    // The renames bypassed the tree functions, so the top map still lists the mailbox until its
    // line is removed here.
    ASSERT_EQ(RemoveMapping(dir(), "Old Stuff"), 1);
    ASSERT_EQ(mkdir((work + "sub.fol").c_str(), 0700), 0);

    ScanMailboxTree(dir());
    EXPECT_EQ(map("Work.FOL/"),
              "Handmade,HANDMADE.MBX,M\r\nOld Stuff,COPIED.mbx,M\r\nsub,sub.fol,F\r\n");
    EXPECT_EQ(map("Work.FOL/sub.fol/"), "");
    MailboxPtr hand = OpenMailbox(work, "Handmade");
    ASSERT_TRUE(hand);
    // The message was written straight into the file, so the count of one shows that opening built
    // the summary from the mailbox text.
    EXPECT_EQ(hand->summaries.size(), 1u);
}

TEST_F(Tree, RebuildKeepsExistingNamesAndRepairsTheRest) {
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Mine", CreateKind::Mailbox), 1);
    std::string kept = map();
    // Three kinds of damage: a line whose file does not exist, a line without fields, and a second
    // use of the name Mine for another absent file.
    test::WriteWholeFile(dir() + "descmap.pce",
                         kept + "Gone,GONE.MBX,M\r\nbroken line\r\nMine,other.MBX,M\r\n");
    // Two files whose tables carry the same name both stay reachable.
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Twin", CreateKind::Mailbox), 1);
    test::WriteWholeFile(dir() + "Twin2.MBX", "");
    // Copying the table gives Twin2.MBX the stored name Twin as well. The rebuild keeps the first
    // and lists the second as "Twin 2".
    test::WriteWholeFile(dir() + "Twin2.toc", test::ReadWholeFile(dir() + "Twin.toc"));
    ASSERT_TRUE(RebuildMap(dir()));
    EXPECT_EQ(map(),
              "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n"
              "Mine,Mine.MBX,M\r\nTwin,Twin.MBX,M\r\nTwin 2,Twin2.MBX,M\r\n");
}

TEST_F(Tree, HostileMapLinesAreSkippedEverywhere) {
    test::WriteWholeFile(dir() + "Real.MBX", "");
    const std::string hostile =
        "In,In.MBX,S\r\n"
        "Up,../../etc/passwd,M\r\n"
        "Slash,a/b.MBX,M\r\n"
        "Back,a\\b.MBX,M\r\n"
        "Dot,.,F\r\n"
        "DotDot,..,F\r\n"
        "NoCommas\r\n"
        ",Empty.MBX,M\r\n"
        "Type,Real.MBX,Q\r\n"
        "NoType,Real.MBX,\r\n"
        "Real,Real.MBX,M\r\n";
    test::WriteWholeFile(dir() + "descmap.pce", hostile);
    std::vector<MapEntry> entries = ReadMap(dir());
    // Of the eleven lines only In and Real are accepted.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (MapEntry{"Real", "Real.MBX", EntryType::Mailbox}));
    for (const char* name : {"Up", "Slash", "Back", "Dot", "DotDot", "Type", "NoType"}) {
        EXPECT_FALSE(MapNameToFile(dir(), name)) << name;
    }
    // A rewrite keeps the lines it does not understand ...
    ASSERT_TRUE(
        AddMapping(dir(), "Added", EntryType::Mailbox, FileNameChoice::UseGiven, "Added.MBX"));
    EXPECT_NE(map().find("Up,../../etc/passwd,M\r\n"), std::string::npos);
    // ... and the scan repairs the map, listing the real files only.
    ScanMailboxTree(dir());
    // Added disappears along with the hostile lines, because no file of that name stands behind
    // it.
    EXPECT_EQ(map(), "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\nReal,Real.MBX,M\r\n");
    // Lines may end in a bare LF or in nothing at all; the middle one is dropped for the slash in
    // its file name, leaving two.
    EXPECT_TRUE(ParseMapText("a,b.MBX,M\nc,d/e,M\r\nf,g.FOL,F").size() == 2);
}

TEST_F(Tree, SymbolicLinksAreNeverFollowed) {
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Work", CreateKind::Folder), 1);
    std::string work = dir() + "Work.FOL/";
    // A folder that points back at the data directory, and one at its parent.
    ASSERT_EQ(symlink(dir().c_str(), (dir() + "Loop.FOL").c_str()), 0);
    // A relative target is resolved from the link's own directory, so ".." inside Work.FOL is the
    // data directory and following it would recurse without end.
    ASSERT_EQ(symlink("..", (work + "Up.FOL").c_str()), 0);
    // The links are also written into the maps, so that skipping them cannot depend on their being
    // unlisted.
    test::WriteWholeFile(dir() + "descmap.pce", map() + "Loop,Loop.FOL,F\r\n");
    test::WriteWholeFile(work + "descmap.pce", "Up,Up.FOL,F\r\n");
    ScanMailboxTree(dir());  // ends, and drops the lines of links
    EXPECT_EQ(map().find("Loop"), std::string::npos);
    EXPECT_EQ(map("Work.FOL/"), "");
    // The scan has just removed this line. Putting it back without another scan makes the menu
    // tree meet the link itself: it shows the entry but gives it no children.
    test::WriteWholeFile(work + "descmap.pce", "Up,Up.FOL,F\r\n");
    std::vector<MailboxMenuNode> tree = MailboxMenuTree();
    ASSERT_EQ(tree.size(), 1u);
    ASSERT_EQ(tree[0].children.size(), 1u);
    EXPECT_TRUE(tree[0].children[0].children.empty());
    // Removing the folder removes the link, never what it points at.
    EXPECT_EQ(RemoveMailboxOrFolder(dir(), "Work", EntryType::Folder), 0);
    EXPECT_TRUE(Exists(dir() + "In.MBX"));
}

TEST_F(Tree, ExtensionsMatchIgnoringCase) {
    test::WriteWholeFile(dir() + "lower.mbx", "");
    test::WriteWholeFile(dir() + "UPPER.MBX", "");
    test::WriteWholeFile(dir() + "Mixed.Mbx", "");
    test::WriteWholeFile(dir() + "notmail.txt", "");
    ASSERT_EQ(mkdir((dir() + "small.fol").c_str(), 0700), 0);
    ScanMailboxTree(dir());
    // Sorting goes by character code, so capitals come before small letters: Mixed, Upper, lower,
    // small. A stem entirely in capitals is shown as Upper, while other spellings are kept.
    EXPECT_EQ(
        map(),
        "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n"
        "Mixed,Mixed.Mbx,M\r\nUpper,UPPER.MBX,M\r\nlower,lower.mbx,M\r\nsmall,small.fol,F\r\n");
    // A name already taken in another case is not generated again.
    EXPECT_EQ(GenerateFileName(dir(), "upper", EntryType::Mailbox), "upper1.MBX");
}

TEST_F(Tree, RenameChangesBothFilesAndTheTableName) {
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Old", CreateKind::Mailbox), 1);
    // The mailbox is held open across the rename, to check that the object in memory is given the
    // new path too.
    MailboxPtr mailbox = OpenMailbox(dir(), "Old");
    ASSERT_TRUE(mailbox);
    ASSERT_EQ(RenameMailboxOrFolder(dir(), "Old", "Newer name"), 1);
    EXPECT_FALSE(Exists(dir() + "Old.MBX"));
    // "Newer name" without its blank has nine letters and is cut to eight.
    EXPECT_TRUE(Exists(dir() + "Newernam.MBX"));
    std::string toc = test::ReadWholeFile(dir() + "Newernam.toc");
    EXPECT_EQ(Field(toc, 8, 32), "Newer name");
    EXPECT_EQ(mailbox->mbxPath, dir() + "Newernam.MBX");
    EXPECT_EQ(MapNameToFile(dir(), "Newer name"), "Newernam.MBX");
    EXPECT_FALSE(MapNameToFile(dir(), "Old"));
}

TEST_F(Tree, FailedRenamesAndMovesLeaveEverythingAsItWas) {
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Box", CreateKind::Mailbox), 1);
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Dest", CreateKind::Folder), 1);
    std::string dest = dir() + "Dest.FOL/";
    const std::string before = map();
    struct Case {
        const char* step;
        int n;
    };
    // Rename: the file, the table, the map rewrite.
    for (Case c : {Case{"rename", 1}, Case{"rename", 2}, Case{"write map", 1}}) {
        FailStep(c.step, c.n);
        EXPECT_EQ(RenameMailboxOrFolder(dir(), "Box", "Renamed"), -1) << c.step << c.n;
        mailboxTreeHooks().faultPoint = {};
        EXPECT_EQ(map(), before);
        EXPECT_TRUE(Exists(dir() + "Box.MBX"));
        EXPECT_TRUE(Exists(dir() + "Box.toc"));
        EXPECT_FALSE(Exists(dir() + "Renamed.MBX"));
    }
    // Move: the file, the table, the source map, the destination map.
    for (Case c :
         {Case{"rename", 1}, Case{"rename", 2}, Case{"write map", 1}, Case{"write map", 2}}) {
        FailStep(c.step, c.n);
        EXPECT_EQ(MoveMailbox(dir(), dest, "Box"), -1) << c.step << c.n;
        // Disarming comes before the checks, and the next FailStep starts a new count from zero.
        mailboxTreeHooks().faultPoint = {};
        EXPECT_EQ(map(), before) << c.step << c.n;
        // When the second map write fails, the source map has already lost the line, so both maps
        // have to be put right.
        EXPECT_EQ(map("Dest.FOL/"), "");
        EXPECT_TRUE(Exists(dir() + "Box.MBX"));
        EXPECT_TRUE(Exists(dir() + "Box.toc"));
        EXPECT_FALSE(Exists(dest + "Box.MBX"));
    }
    // Folder rename failing at its map rewrite.
    FailStep("write map", 1);
    EXPECT_EQ(RenameMailboxOrFolder(dir(), "Dest", "Target"), -1);
    mailboxTreeHooks().faultPoint = {};
    EXPECT_TRUE(Exists(dir() + "Dest.FOL"));
    EXPECT_EQ(map(), before);

    // And the moves that succeed.
    std::string movedFrom, movedTo;
    mailboxTreeHooks().mailboxMoved = [&](const std::string& a, const std::string& b) {
        movedFrom = a;
        movedTo = b;
    };
    // The destination map gains the line and the table travels with the mailbox; the hook hears
    // the full old and new paths of the MBX file.
    ASSERT_EQ(MoveMailbox(dir(), dest, "Box"), 1);
    EXPECT_EQ(map("Dest.FOL/"), "Box,Box.MBX,M\r\n");
    EXPECT_TRUE(Exists(dest + "Box.toc"));
    EXPECT_EQ(movedFrom, dir() + "Box.MBX");
    EXPECT_EQ(movedTo, dest + "Box.MBX");
    ASSERT_EQ(RenameMailboxOrFolder(dir(), "Dest", "Target"), 1);
    // The folder's path changed with its name, so dest no longer applies and the new path is
    // spelled out.
    EXPECT_TRUE(OpenMailbox(dir() + "Target.FOL/", "Box"));
}

TEST_F(Tree, RemoveGoesRecursivelyWithoutTheTrash) {
    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Work", CreateKind::Folder), 1);
    std::string work = dir() + "Work.FOL/";
    ASSERT_EQ(CreateMailboxOrFolder(work, "Inner", CreateKind::Folder), 1);
    ASSERT_EQ(CreateMailboxOrFolder(work + "Inner.FOL/", "Deep", CreateKind::Mailbox), 1);
    test::WriteWholeFile(work + "Inner.FOL/Deep.MBX", Message("Subject: x", "y\r\n"));
    // This file has no map line, yet it has to go with the folder, so removal cannot rely on the
    // map alone.
    test::WriteWholeFile(work + "DROPPED.MBX", Message("Subject: x", "y\r\n"));
    // A line typed "S" by hand inside a folder does not keep the folder.
    test::WriteWholeFile(work + "Odd.MBX", Message("Subject: x", "y\r\n"));
    ASSERT_TRUE(AddMapping(work, "Odd", EntryType::System, FileNameChoice::UseGiven, "Odd.MBX"));
    // At the top level a system mailbox is refused.
    EXPECT_EQ(RemoveMailboxOrFolder(dir(), "In", EntryType::System), -1);
    MapEntry entry{"Work", "Work.FOL", EntryType::Folder};
    EXPECT_FALSE(IsEntryEmpty(dir(), entry));
    MailboxPtr deep = OpenMailbox(work + "Inner.FOL/", "Deep");
    ASSERT_TRUE(deep);
    // The test gives up its own reference first, so that the later check on loadedMailboxes() is
    // not disturbed by it.
    deep.reset();
    EXPECT_EQ(RemoveMailboxOrFolder(dir(), "Work", EntryType::Folder), 0);
    // Removal deletes the files but leaves the map line to the caller; the result 1 shows it was
    // still there.
    EXPECT_EQ(RemoveMapping(dir(), "Work"), 1);
    EXPECT_FALSE(Exists(dir() + "Work.FOL"));
    // The deleted messages were not copied to the Trash on the way.
    EXPECT_TRUE(test::ReadWholeFile(dir() + "Trash.MBX").empty());
    EXPECT_TRUE(loadedMailboxes().empty());

    ASSERT_EQ(CreateMailboxOrFolder(dir(), "Empty", CreateKind::Mailbox), 1);
    EXPECT_TRUE(IsEntryEmpty(dir(), MapEntry{"Empty", "Empty.MBX", EntryType::Mailbox}));
}

}  // namespace
}  // namespace nollex
