// links: nollex_store nollex_core
// The one walk over the mailboxes of the tree: its order, the round from a
// start mailbox, and trees that are hostile or change while it runs.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "store/mailbox_tree.h"
#include "store_fixture.h"

namespace nollex {
namespace {

class Walk : public test::StoreTest {
protected:
    const std::string& dir() const { return env.dataDir(); }

    // Writes a map and empty message files for its mailbox lines.
    void MakeDirectory(const std::string& directory, const std::string& map) {
        if (directory != dir()) {
            ASSERT_EQ(mkdir(directory.c_str(), 0700), 0) << directory;
        }
        test::WriteWholeFile(directory + "descmap.pce", map);
        for (const MapEntry& entry : ParseMapText(map)) {
            if (entry.type != EntryType::Folder)
                test::WriteWholeFile(directory + entry.file, "");
        }
    }

    // "name" for the data directory's mailboxes, "Folder/name" deeper down,
    // in the order the walk gives them; `during` runs after each one.
    std::vector<std::string> Names(MailboxWalk& walk,
                                   const std::function<void(const TreeMailbox&)>& during = {}) {
        std::vector<std::string> names;
        while (std::optional<TreeMailbox> mailbox = walk.next()) {
            std::string where = mailbox->directory.substr(dir().size());
            for (char& c : where) {
                if (c == '/')
                    c = ':';
            }
            names.push_back(where + mailbox->entry.name);
            if (during)
                during(*mailbox);
        }
        return names;
    }

    // In, Out, Trash, A; folder F holding B and folder G (holding C); then D.
    void MakeTree() {
        MakeDirectory(dir(),
                      "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\nA,A.MBX,M\r\n"
                      "F,F.FOL,F\r\nD,D.MBX,M\r\n");
        MakeDirectory(dir() + "F.FOL/", "B,B.MBX,M\r\nG,G.FOL,F\r\n");
        MakeDirectory(dir() + "F.FOL/G.FOL/", "C,C.MBX,M\r\n");
    }
};

TEST_F(Walk, GoesDepthFirstInMapOrderAndWrapsRoundFromAStart) {
    MakeTree();
    const std::vector<std::string> all{"In", "Out", "Trash", "A", "F.FOL:B", "F.FOL:G.FOL:C", "D"};
    MailboxWalk whole(dir());
    EXPECT_TRUE(whole.rootReadable());
    EXPECT_EQ(Names(whole), all);
    EXPECT_FALSE(whole.next()) << "a finished walk stays finished";

    struct Case {
        std::string directory, name;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {dir() + "F.FOL/G.FOL/", "C", {"F.FOL:G.FOL:C", "D", "In", "Out", "Trash", "A", "F.FOL:B"}},
        {dir(), "In", all},
        {dir(), "D", {"D", "In", "Out", "Trash", "A", "F.FOL:B", "F.FOL:G.FOL:C"}},
        {dir() + "F.FOL/", "B", {"F.FOL:B", "F.FOL:G.FOL:C", "D", "In", "Out", "Trash", "A"}},
        // A start that is not in the tree: one plain round.
        {dir(), "Gone", all},
        {dir() + "F.FOL/", "G", all},  // a folder is no start
    };
    for (const Case& c : cases) {
        MailboxWalk walk(dir(), c.directory, c.name);
        EXPECT_EQ(Names(walk), c.expected) << c.directory << " " << c.name;
    }
}

TEST_F(Walk, EmptyAndMissingTreesGiveNothing) {
    MailboxWalk missing(dir());
    EXPECT_FALSE(missing.rootReadable());
    EXPECT_FALSE(missing.next());

    MakeDirectory(dir(), "");
    MailboxWalk empty(dir(), dir(), "In");
    EXPECT_TRUE(empty.rootReadable());
    EXPECT_FALSE(empty.next());

    // A folder whose map is missing or holds only bad lines is empty.
    MakeDirectory(dir(), "In,In.MBX,S\r\nF,F.FOL,F\r\nH,H.FOL,F\r\n");
    ASSERT_EQ(mkdir((dir() + "F.FOL").c_str(), 0700), 0);
    MakeDirectory(dir() + "H.FOL/", "no commas\r\n,x.MBX,M\r\nX,../In.MBX,M\r\n");
    MailboxWalk walk(dir());
    EXPECT_EQ(Names(walk), std::vector<std::string>{"In"});
}

TEST_F(Walk, HostileTreesAreWalkedOnceWithoutFollowingLinks) {
    MakeTree();
    // A folder that links back to the top, one that links to its parent, the
    // same folder and the same mailbox listed twice, a mailbox line that
    // is a hard link of another mailbox, and a line naming a directory.
    test::WriteWholeFile(dir() + "descmap.pce",
                         "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\nA,A.MBX,M\r\n"
                         "A again,a.mbx,M\r\nHard,Hard.MBX,M\r\nDir,F.FOL,M\r\n"
                         "F,F.FOL,F\r\nF twice,F.FOL,F\r\nLoop,Loop.FOL,F\r\nD,D.MBX,M\r\n");
    ASSERT_EQ(link((dir() + "D.MBX").c_str(), (dir() + "Hard.MBX").c_str()), 0);
    ASSERT_EQ(symlink(dir().c_str(), (dir() + "Loop.FOL").c_str()), 0);
    test::WriteWholeFile(dir() + "F.FOL/descmap.pce", "B,B.MBX,M\r\nG,G.FOL,F\r\nUp,Up.FOL,F\r\n");
    ASSERT_EQ(symlink("..", (dir() + "F.FOL/Up.FOL").c_str()), 0);

    MailboxWalk walk(dir());
    EXPECT_EQ(Names(walk), (std::vector<std::string>{"In", "Out", "Trash", "A", "Hard", "F.FOL:B",
                                                     "F.FOL:G.FOL:C"}))
        << "D is the same file as Hard, so it was met already";
}

TEST_F(Walk, ATreeChangedDuringTheWalkIsStillWalkedOnce) {
    MakeTree();
    MailboxWalk walk(dir(), dir(), "A");
    std::vector<std::string> names = Names(walk, [&](const TreeMailbox& mailbox) {
        if (mailbox.entry.name == "A") {
            // The next mailbox vanishes; A itself moves into a folder that is
            // still to come, under a new line; a new mailbox appears there.
            ASSERT_EQ(unlink((dir() + "F.FOL/B.MBX").c_str()), 0);
            ASSERT_EQ(rename((dir() + "A.MBX").c_str(), (dir() + "F.FOL/G.FOL/A.MBX").c_str()), 0);
            test::WriteWholeFile(dir() + "F.FOL/G.FOL/descmap.pce",
                                 "A,A.MBX,M\r\nC,C.MBX,M\r\nNew,New.MBX,M\r\n");
            test::WriteWholeFile(dir() + "F.FOL/G.FOL/New.MBX", "");
        }
        if (mailbox.entry.name == "D") {
            // A folder walked already is renamed: under its new name it
            // gives none of its mailboxes again.
            ASSERT_EQ(rename((dir() + "F.FOL").c_str(), (dir() + "E.FOL").c_str()), 0);
            test::WriteWholeFile(dir() + "descmap.pce",
                                 "In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n"
                                 "E,E.FOL,F\r\nD,D.MBX,M\r\n");
        }
    });
    EXPECT_EQ(names, (std::vector<std::string>{"A", "F.FOL:G.FOL:C", "F.FOL:G.FOL:New", "D", "In",
                                               "Out", "Trash"}));
}

TEST_F(Walk, ADeepTreeIsWalkedWithoutRecursion) {
    MakeDirectory(dir(), "In,In.MBX,S\r\nN,N.FOL,F\r\n");
    std::string at = dir();
    constexpr int kDepth = 300;
    for (int i = 0; i < kDepth; ++i) {
        at += "N.FOL/";
        MakeDirectory(at, i + 1 < kDepth ? "M,M.MBX,M\r\nN,N.FOL,F\r\n" : "M,M.MBX,M\r\n");
    }
    MailboxWalk walk(dir());
    std::size_t count = 0, deepest = 0;
    while (std::optional<TreeMailbox> mailbox = walk.next()) {
        ++count;
        deepest = std::max(deepest, mailbox->depth);
    }
    EXPECT_EQ(count, std::size_t{kDepth + 1});
    EXPECT_EQ(deepest, std::size_t{kDepth});
}

}  // namespace
}  // namespace nollex
