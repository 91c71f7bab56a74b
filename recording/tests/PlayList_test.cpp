// The playlist over an installed prefix: loading skips what is not a playable file, saving writes the stored
// order with CR LF line ends, and the current file moves by the rules of adding, removing, moving and the
// seeded shuffle. Bad files (very long, binary) load without a fault.
#include "PlayList.h"
#include "PlaylistSettings.h"

#include "UikitTestSupport.h"
#include "testing/RunTool.h"

#include "win32/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class PlayListTest : public uikittest::UikitTest {
protected:
    // The base class sets up first, then the media folder is made, because an output stream
    // creates a file but not the folder it lies in. Clearing the debug output means that a test
    // searching it finds text from its own run and not from the test before.
    void SetUp() override {
        UikitTest::SetUp();
        std::filesystem::create_directories(HostPath("drive_c/media"));
        telvio::win32::ClearDebugOutputForTesting();
    }
    // An (empty) media file; its Windows path.
    std::string Media(const std::string& name) {
        // The stream is a temporary that closes at the end of the statement, so the file and its
        // one byte are on disk before the path goes back to the caller.
        std::ofstream(HostPath("drive_c/media/" + name)).put('x');
        return "C:\\media\\" + name;
    }
    void WriteHost(const std::string& relative, const std::string& bytes) {
        // Binary mode keeps CR and LF exactly as given, so a test decides the line ends of the
        // playlist itself.
        std::ofstream out(HostPath(relative), std::ios::binary);
        out << bytes;
    }
    std::string ReadHost(const std::string& relative) {
        std::ifstream in(HostPath(relative), std::ios::binary);
        // The empty braces make the end iterator. A file that could not be opened reads as an
        // empty string, so the comparison in the test then fails rather than this helper.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The files in play order.
    static std::vector<std::string> Order(const CPlayList& list) {
        // GetItem counts in play order: after Shuffle(1) this collects the shuffled order, after
        // Shuffle(0) the stored one.
        std::vector<std::string> files;
        for (int i = 0; i < list.GetCount(); ++i)
            files.emplace_back(list.GetItem(static_cast<unsigned int>(i)));
        return files;
    }
    // a.avi .. e.avi in the list, a current.
    void Fill(CPlayList& list, int count) {
        // A count of 3 gives a.avi, b.avi and c.avi; above 26 the names would run past the
        // letters. A failing ASSERT_TRUE leaves this function but not the calling test.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(list.AddFile(Media(std::string(1, static_cast<char>('a' + i)) + ".avi").c_str()));
    }
};

// For C:\media\a.avi the last backslash is at index 8, so the name starts at 9. With no backslash,
// npos + 1 wraps round to 0 and the whole string comes back.
std::string Name(const CString& path) {
    const std::string p(path);
    return p.substr(p.rfind('\\') + 1);
}

// Collects the output of od -c in pieces of up to 255 characters. If the pipe cannot be opened the
// result is empty, and a search in it finds nothing.
std::string OdC(const std::string& hostPath) {
    std::string out;
    if (FILE* od = ::popen(("od -c '" + hostPath + "'").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, od))
            out += buffer;
        ::pclose(od);
    }
    return out;
}

} // namespace

TEST_F(PlayListTest, LoadKeepsOnlyExistingFilesOfTheAllowedTypes) {
    // The mixed case of the extension is deliberate in the data: the entry has to load although it
    // is not spelled .avi.
    const std::string mixed = Media("clip.AvI");
    const std::string picture = Media("still.jpg");
    Media("long.mpeg");
    std::filesystem::create_directories(HostPath("drive_c/media/folder.avi"));
    // The lines end partly in CR LF and partly in LF alone, and both must be split cleanly.
    // Besides the two good entries there are an empty line, a missing file, a type that neither
    // filter takes, a folder named like a movie, a wildcard that would match clip.AvI, and a name
    // without its extension.
    WriteHost("drive_c/list.vpf", "\r\n"
                                  "C:\\media\\missing.avi\r\n"
                                  "C:\\media\\long.mpeg\n" +
                                      mixed + "\r\n" +
                                      "C:\\media\\folder.avi\n"
                                      "C:\\media\\*.AvI\n" +
                                      picture +
                                      "\n"
                                      "C:\\media\\clip\n");
    {
        CPlayList movies(CPlayList::kMovies, "C:\\list.vpf");
        EXPECT_EQ(Order(movies), std::vector<std::string>{mixed});
        EXPECT_EQ(std::string(movies.GetCurrentFile()), mixed);
        // Dropping entries while loading does not count as a change, so the user would not be
        // asked to save a list just opened.
        EXPECT_EQ(movies.GetModifiedFlag(), 0);
        EXPECT_EQ(std::string(movies.GetMessageboxFilename()), "list.vpf");
    }
    // The type flags combine with a bitwise or. The same file now also yields still.jpg, while
    // long.mpeg stays out under both filters although it exists.
    CPlayList both(CPlayList::kMovies | CPlayList::kStillImages, "C:\\list.vpf");
    EXPECT_EQ(Order(both), (std::vector<std::string>{mixed, picture}));
}

TEST_F(PlayListTest, MissingFileGivesAnUnnamedPlaylistAnEmptyNameThrows) {
    // The constructor does not throw for a missing file. It drops the name instead, which is why
    // the later Load, having no name to open, does.
    CPlayList list(3, "C:\\nowhere\\gone.vpf");
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(std::string(list.GetFileName()), "");
    EXPECT_EQ(std::string(list.GetMessageboxFilename()), "Untitled.vpf");
    EXPECT_THROW(list.GetCurrentFile(), CPlayListException);
    EXPECT_THROW(list.Load(), CPlayListException);
    EXPECT_NE(
        telvio::win32::DebugOutputForTesting().find("CPlayList::CPlayList -> Trying to load with an empty filename"),
        std::string::npos);
}

TEST_F(PlayListTest, SaveWritesTheStoredOrderOfExistingFilesWithCrLf) {
    CPlayList list(3, "");
    Fill(list, 4);
    list.SeedShuffle(7);
    list.Shuffle(1);
    // The save below proves something only if play order and stored order differ. With d left out
    // of the comparison, this stops the test if the shuffle happened to give a, b, c, d.
    ASSERT_NE(Order(list)[0] + Order(list)[1] + Order(list)[2], "C:\\media\\a.aviC:\\media\\b.aviC:\\media\\c.avi");
    // The file is deleted while its entry is still in the list, so Save has to look at the disk
    // again and pass over b.avi.
    std::filesystem::remove(HostPath("drive_c/media/b.avi"));
    list.SetFileName("C:\\saved.vpf");
    list.Save();
    EXPECT_EQ(list.GetModifiedFlag(), 0);
    EXPECT_EQ(ReadHost("drive_c/saved.vpf"), "C:\\media\\a.avi\r\nC:\\media\\c.avi\r\nC:\\media\\d.avi\r\n");
    const std::string od = OdC(HostPath("drive_c/saved.vpf"));
    // Each stored line here is 16 bytes: 14 for C:\media\a.avi and 2 for CR LF. od prints 16 bytes
    // a row, so a name and its line end never fall on two rows and the search text stays in one
    // piece. Ordinary characters are padded with three blanks, the two-character escapes with two.
    EXPECT_NE(od.find("a   .   a   v   i  \\r  \\n"), std::string::npos) << od;
    EXPECT_NE(od.find("d   .   a   v   i  \\r  \\n"), std::string::npos) << od;
    // The deleted file stays in memory until removed.
    EXPECT_EQ(list.GetCount(), 4);

    // A file that cannot be created.
    list.SetFileName("C:\\no\\such\\folder\\x.vpf");
    EXPECT_THROW(list.Save(), CPlayListException);
}

TEST_F(PlayListTest, CurrentFileThroughRemoveNextAndPrevious) {
    // Each case: files in the list, the current index, the operation, the play order and the current after.
    enum Op { kRemove, kNext, kNextLoop, kPrevious, kPreviousLoop };
    // The argument is the index for RemoveFile and is ignored by the other operations. The result
    // matters for next and previous; removing keeps the true set before the switch.
    struct Case {
        const char* what;
        int count;
        int current;
        Op op;
        int argument;
        bool result;
        const char* orderAfter;
        char currentAfter; // 0: none
    } cases[] = {
        {"remove the current last of three", 3, 2, kRemove, 2, true, "ab", 'b'},
        {"remove the first, second current", 3, 1, kRemove, 0, true, "bc", 'c'},
        {"remove the first, third current", 3, 2, kRemove, 0, true, "bc", 'c'},
        {"remove the current first", 3, 0, kRemove, 0, true, "bc", 'b'},
        {"remove the only file", 1, 0, kRemove, 0, true, "", 0},
        {"next on the last", 3, 2, kNext, 0, false, "abc", 'c'},
        {"next on the last, looping", 3, 2, kNextLoop, 0, true, "abc", 'a'},
        {"next", 3, 0, kNext, 0, true, "abc", 'b'},
        {"previous on the first", 3, 0, kPrevious, 0, false, "abc", 'a'},
        {"previous on the first, looping", 3, 0, kPreviousLoop, 0, true, "abc", 'c'},
        {"previous", 3, 2, kPrevious, 0, true, "abc", 'b'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPlayList list(3, "");
        Fill(list, c.count);
        // The current file is set by name, which is the same as setting it by index here because
        // Fill makes no duplicates.
        list.SetCurrentFile(list.GetItem(static_cast<unsigned int>(c.current)));
        bool result = true;
        switch (c.op) {
        case kRemove:
            // The current position is an index that stays put when files are removed. With b
            // current at 1, removing a leaves index 1, which now holds c. If the index falls past
            // the end it drops to the last file: removing index 2 of three leaves b at 1 current.
            list.RemoveFile(static_cast<unsigned int>(c.argument));
            break;
        case kNext:
        case kNextLoop:
            // Both cases share the call, and the comparison supplies the loop argument. Without
            // looping, a step past the end returns false and leaves the current file as it was.
            result = list.GotoNextFile(c.op == kNextLoop);
            break;
        case kPrevious:
        case kPreviousLoop:
            result = list.GotoPreviousFile(c.op == kPreviousLoop);
            break;
        }
        EXPECT_EQ(result, c.result);
        std::string order;
        // The play order is shortened to first letters, so a list of b.avi and c.avi reads "bc".
        for (const std::string& f : Order(list))
            order += Name(f.c_str())[0];
        EXPECT_EQ(order, c.orderAfter);
        // A zero means the list is empty, and asking an empty list for its current file throws
        // instead of returning an empty name.
        if (c.currentAfter)
            EXPECT_EQ(Name(list.GetCurrentFile()), std::string(1, c.currentAfter) + ".avi");
        else
            EXPECT_THROW(list.GetCurrentFile(), CPlayListException);
    }
}

TEST_F(PlayListTest, SeededShuffleKeepsTheCurrentFileAndTheStoredOrder) {
    std::vector<std::string> first;
    // Two fresh lists go through the same steps; the second is held against the order the first
    // one gave.
    for (int run = 0; run < 2; ++run) {
        CPlayList list(3, "");
        Fill(list, 5);
        list.SetCurrentFile("C:\\media\\c.avi");
        list.SeedShuffle(2027);
        list.Shuffle(1);
        const std::vector<std::string> shuffled = Order(list);
        // The same seed, the same order.
        if (run == 0)
            first = shuffled;
        else
            EXPECT_EQ(shuffled, first);
        // Sorting a copy shows that the shuffle only reorders: no file is lost or doubled,
        // whatever order the seed produced.
        std::vector<std::string> sorted = shuffled;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::string>{"C:\\media\\a.avi", "C:\\media\\b.avi", "C:\\media\\c.avi",
                                                    "C:\\media\\d.avi", "C:\\media\\e.avi"}));
        EXPECT_EQ(std::string(list.GetCurrentFile()), "C:\\media\\c.avi");
        // GetFileIndex answers with the position in the shuffled order, not in the stored one.
        EXPECT_EQ(list.GetFileIndex("C:\\media\\c.avi"),
                  std::find(shuffled.begin(), shuffled.end(), "C:\\media\\c.avi") - shuffled.begin());

        // Removing through the play order removes from the stored order too; an added file goes to the end.
        list.RemoveFile(static_cast<unsigned int>(list.GetFileIndex("C:\\media\\a.avi")));
        ASSERT_TRUE(list.AddFile(Media("f.avi").c_str()));
        EXPECT_EQ(Order(list).back(), "C:\\media\\f.avi");
        // Removing a.avi keeps the index and not the file, so which file is current now depends on
        // the shuffle. The test therefore asks for it and checks that turning the shuffle off
        // keeps that same file.
        const CString current = list.GetCurrentFile();
        list.Shuffle(0);
        EXPECT_EQ(Order(list), (std::vector<std::string>{"C:\\media\\b.avi", "C:\\media\\c.avi", "C:\\media\\d.avi",
                                                         "C:\\media\\e.avi", "C:\\media\\f.avi"}));
        EXPECT_EQ(list.GetCurrentFile(), current);
    }
    // Another seed, another order (for these five files).
    CPlayList other(3, "");
    Fill(other, 5);
    other.SeedShuffle(1);
    other.Shuffle(1);
    // The order kept from the loop above belongs to seed 2027.
    EXPECT_NE(Order(other), first);

    // One file: the stored order plays, and a file added afterwards goes to its end.
    CPlayList single(3, "");
    Fill(single, 1);
    single.Shuffle(1);
    ASSERT_TRUE(single.AddFile(Media("z.avi").c_str()));
    EXPECT_EQ(Order(single), (std::vector<std::string>{"C:\\media\\a.avi", "C:\\media\\z.avi"}));
}

TEST_F(PlayListTest, DuplicatesActOnTheFirstAndMoveKeepsTheCurrentIndex) {
    CPlayList list(3, "");
    Fill(list, 3);
    // The list is now a, b, c, a. Adding a file twice is allowed, and a lookup by name answers
    // with the first of the two.
    ASSERT_TRUE(list.AddFile("C:\\media\\a.avi"));
    EXPECT_EQ(list.GetFileIndex("C:\\media\\a.avi"), 0);
    list.SetCurrentFile("C:\\media\\c.avi");
    // The first a goes from index 0 to index 2: a, b, c, a becomes b, c, a, a.
    list.MoveFile("C:\\media\\a.avi", 2);
    EXPECT_EQ(Order(list), (std::vector<std::string>{"C:\\media\\b.avi", "C:\\media\\c.avi", "C:\\media\\a.avi",
                                                     "C:\\media\\a.avi"}));
    // The position stays at index 2, which now holds the moved file.
    EXPECT_EQ(std::string(list.GetCurrentFile()), "C:\\media\\a.avi");
    // Index 4 equals the count and is one past the last entry. It is accepted and means the end,
    // giving c, a, a, b.
    list.MoveFile("C:\\media\\b.avi", 4);
    EXPECT_EQ(Order(list).back(), "C:\\media\\b.avi");
    EXPECT_EQ(list.GetModifiedFlag(), 1);
    // An unknown name is answered differently by each call: MoveFile throws, GetFileIndex gives -1
    // and AddFile returns false. GetItem throws for index 4, since four files end at index 3.
    EXPECT_THROW(list.MoveFile("C:\\media\\none.avi", 0), CPlayListException);
    EXPECT_FALSE(list.SearchFile("C:\\media\\A.avi")); // names compare with regard to case
    EXPECT_EQ(list.GetFileIndex("C:\\media\\none.avi"), -1);
    EXPECT_FALSE(list.AddFile("C:\\media\\none.avi"));
    EXPECT_THROW(list.GetItem(4), CPlayListException);
}

// Only what the user adds makes the list one to save; a file the program adds (a finished recording) does not.
TEST_F(PlayListTest, OnlyTheUsersAdditionsMarkTheListChanged) {
    CPlayList list(3, "");
    Fill(list, 2);
    CPlayList recordings(3, "");
    // The second argument false adds the file without marking the list. Left out, as in the last
    // AddFile below, it marks the list changed, even for a file already in it.
    ASSERT_TRUE(recordings.AddFile(list.GetItem(0), false));
    ASSERT_TRUE(recordings.AddFile(list.GetItem(1), false));
    EXPECT_EQ(recordings.GetModifiedFlag(), 0);
    EXPECT_EQ(recordings.GetCount(), 2);
    ASSERT_TRUE(recordings.AddFile(list.GetItem(0)));
    EXPECT_EQ(recordings.GetModifiedFlag(), 1);
}

TEST_F(PlayListTest, LoadingAnotherPlaylistWhileShuffledStartsAtItsFirstFile) {
    // This list lives for one statement. What remains of it are the files a.avi to d.avi on disk,
    // without which loading would drop the entries.
    Fill(*std::make_unique<CPlayList>(3, ""), 4);
    WriteHost("drive_c/one.vpf", "C:\\media\\a.avi\r\nC:\\media\\b.avi\r\nC:\\media\\c.avi\r\n");
    WriteHost("drive_c/two.vpf", "C:\\media\\d.avi\r\nC:\\media\\c.avi\r\n");
    CPlayList list(3, "C:\\one.vpf");
    list.SeedShuffle(3);
    list.Shuffle(1);
    // Load replaces the contents rather than adding to them. c.avi is in both playlists, yet the
    // new list starts at its own first entry, d.avi, and plays in file order until Shuffle is
    // called again.
    list.SetFileName("C:\\two.vpf");
    list.Load();
    EXPECT_EQ(std::string(list.GetCurrentFile()), "C:\\media\\d.avi");
    EXPECT_EQ(Order(list), (std::vector<std::string>{"C:\\media\\d.avi", "C:\\media\\c.avi"}));
    list.Shuffle(1);
    EXPECT_EQ(std::string(list.GetCurrentFile()), "C:\\media\\d.avi");
    EXPECT_EQ(list.GetShuffle(), 1);
}

TEST_F(PlayListTest, VeryLongAndBinaryPlaylistsLoadWithoutAFault) {
    const std::string clip = Media("clip.avi");
    std::string lines;
    // Odd numbers give the existing clip and even ones a missing file, so 50000 of the 100000
    // lines survive. They all name the same file, and duplicates are kept.
    for (int i = 0; i < 100000; ++i)
        lines += (i % 2 ? clip : "C:\\media\\missing" + std::to_string(i) + ".avi") + "\r\n";
    WriteHost("drive_c/long.vpf", lines);
    CPlayList list(3, "C:\\long.vpf");
    EXPECT_EQ(list.GetCount(), 50000);

    std::string binary;
    // A fixed start value makes the bytes the same in each run. The unsigned multiplication wraps
    // by definition, and the top eight bits are taken as the next byte, which can also be zero or
    // a line end.
    unsigned int state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        binary += static_cast<char>(state >> 24);
    }
    // The leading line end closes whatever the binary bytes left open, so the clip stands on a
    // line of its own and must still be found.
    binary += "\n" + clip + "\n";
    WriteHost("drive_c/binary.vpf", binary);
    list.SetFileName("C:\\binary.vpf");
    list.Load();
    EXPECT_EQ(Order(list), std::vector<std::string>{clip});
}

TEST_F(PlayListTest, SettingsDefaultsAndTheUnnamedPlaylist) {
    {
        // The block ends this object before the registry is read, and before a second one is made
        // from the stored values.
        CPlaylistSettings settings("C:\\Docs");
        EXPECT_EQ(settings.GetLoopPlayList(), 1);
        EXPECT_EQ(settings.GetShufflePlayList(), 0);
        EXPECT_EQ(settings.GetRepeatFile(), 0);
        EXPECT_EQ(std::string(settings.GetFilename()), "Untitled.vpf");
        EXPECT_EQ(std::string(settings.GetAddPathName()), "C:\\Docs");
        EXPECT_EQ(std::string(settings.GetLoadPathName()), "C:\\Docs");
        EXPECT_EQ(std::string(settings.GetSaveAsPathName()), "C:\\Docs");
        settings.SetShufflePlayList(1);
        settings.SetFilename("C:\\Docs\\mine.vpf");
        // An empty name resets the playlist to the unnamed one: the registry holds Untitled.vpf
        // afterwards, not mine.vpf and not an empty text.
        settings.SetFilename("");
        settings.SetLoadPathName("C:\\Lists");
    }
    auto get = [](const char* name) {
        telvio::testing::ToolResult r =
            telvio::testing::RunTool(REGTOOL_PATH, {"get", "HKCU\\Software\\Vorkel\\Telvio\\Tape", name});
        return r.out;
    };
    // Numbers are stored as four bytes, lowest first, so 1 reads as 01000000. The loop value was
    // not set above and is stored with its default.
    EXPECT_EQ(get("Shuffle playlist"), "01000000\n");
    EXPECT_EQ(get("Loop playlist"), "01000000\n");
    EXPECT_EQ(get("FileName"), "Untitled.vpf\n");
    // The folder passed here is a fallback. The add path was stored as C:\Docs by the first
    // object, so C:\Other does not replace it.
    CPlaylistSettings again("C:\\Other");
    EXPECT_EQ(again.GetShufflePlayList(), 1);
    EXPECT_EQ(std::string(again.GetLoadPathName()), "C:\\Lists");
    EXPECT_EQ(std::string(again.GetAddPathName()), "C:\\Docs");
}
