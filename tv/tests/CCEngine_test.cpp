// The caption engine: exports in text and RTF read back by an independent reader, and keyword detection over
// caption text as the parser sends it, in virtual time.
#include "CCEngine.h"
#include "CCKeywordDetectionMsg.h"
#include "CCTestSupport.h"
#include "KeywordList.h"

#include "mfc/CFileException.h"

#include "threads/Win32AutoLock.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace cctest;

// The tests drive a caption engine with text, font and command messages, then check either the
// file it exported or the words carried by its detection messages. Export names and opens the
// file, and EnableExport(false) writes what is still held and closes it, so file contents are
// mostly compared after that call. Detect fills the keyword list and switches detection on, and a
// receiver registered with the engine collects the results in order. This constant is the opening
// of each exported RTF document: its first and last braces stay open until the closing "}}".
constexpr char kHeader[] =
    "{\\rtf1\\ansi {\\colortbl;\\red0\\green0\\blue0;\\red0\\green255\\blue0;\\red0\\green0\\blue255;"
    "\\red0\\green128\\blue128;\\red255\\green0\\blue0;\\red255\\green255\\blue0;\\red255\\green0\\blue255;"
    "\\red0\\green0\\blue0;}{";

// The detection messages of the engine: the words each one holds, each message not yet accepted by anyone.
class Detections : public CReceiver {
public:
    // Unregisters first, so that no dispatcher is left with a pointer to a destroyed receiver.
    ~Detections() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        // typeid compares the exact dynamic type, which makes the static_cast below valid; other
        // messages of the engine are ignored.
        if (typeid(*message) != typeid(CCCKeywordDetectionMsg))
            return;
        auto* m = static_cast<CCCKeywordDetectionMsg*>(message);
        EXPECT_FALSE(m->IsAccepted());
        std::vector<std::string> words;
        // The message is read through its own cursor, so it is rewound first and then stepped once
        // for each counted word. The words are copied into strings and outlive the message.
        m->GotoBeginning();
        for (int i = 0; i < m->GetCount(); ++i, m->GotoNextWord())
            words.push_back(static_cast<LPCSTR>(m->GetCurrentWord()));
        got.push_back(words);
        m->SetAccepted();
    }
    // One inner vector for each message, in order of arrival; the words of one message stay
    // together.
    std::vector<std::vector<std::string>> got;
};

using Found = std::vector<std::vector<std::string>>;

class CCEngineTest : public CaptionTest {
protected:
    void SetUp() override {
        CaptionTest::SetUp();
        // The engine works on the fixture's list by address, so words added to the list later are
        // seen without setting it again.
        engine = std::make_unique<CCCEngine>(&list);
        detections.AddToDispatcher(engine.get());
    }
    void TearDown() override {
        // Destroying the engine finishes an export that is still running, so it goes while the
        // base fixture is still set up.
        engine.reset();
        CaptionTest::TearDown();
    }
    void Export(const char* name) {
        // The name has to be set first: EnableExport is the call that opens the file, and the one
        // that throws when it can't.
        engine->SetExportFileName(name);
        engine->EnableExport(true);
    }
    // With all set, a message needs every keyword to be found within the delay; otherwise one
    // match is enough. The delay is in seconds while Advance takes milliseconds: a delay of 2
    // covers Advance(1500) but not Advance(2500).
    void Detect(std::vector<const char*> words, bool all = false, unsigned delay = 10) {
        for (const char* w : words)
            list.AddWord(w);
        engine->SetWordsOperator(all);
        engine->SetSearchDelay(delay);
        engine->SetKeywordDetection(true);
    }
    CKeywordList list;
    Detections detections;
    std::unique_ptr<CCCEngine> engine;
};

TEST_F(CCEngineTest, RtfExportHasTheHeaderColourTableAttributesAndClosingBraces) {
    Export("C:\\news.rtf");
    EXPECT_EQ(ReadFile("news.rtf"), "") << "nothing is written before the first write";
    // Colour 4 comes out as \cf5 and colour 0 as \cf1: the empty entry before the first semicolon
    // of the colour table is number 0, so each colour moves up by one.
    SendFont(*engine, false, true, false, 4);
    SendText(*engine, "RED NEWS");
    SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
    SendFont(*engine, true, false, true, 0);
    SendText(*engine, "WHITE");
    SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
    SendText(*engine, "LAST WORDS");
    engine->EnableExport(false);
    EXPECT_EQ(ReadFile("news.rtf"), std::string(kHeader) + "\\ulnone \\b0 \\i0 \\i \\cf5 \\cb8 RED NEWS\\par " +
                                        "\\ulnone \\b0 \\i0 \\ul \\b \\cf1 \\cb8 WHITE\\par LAST WORDS}}");
    std::string skip;
    const std::string text = RtfAsText(Host("news.rtf"), &skip);
    // The exact comparison above has already run, so a skip here loses only the check by the
    // independent reader.
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_NE(text.find("RED NEWS\nWHITE\nLAST WORDS"), std::string::npos) << text;
}

TEST_F(CCEngineTest, TextExportHasTheCharactersAndCrLfOnly) {
    Export("C:\\news.txt");
    SendFont(*engine, true, true, true, 4);
    SendText(*engine, "A FIRE IN");
    // The preamble adds neither a line break nor a space: the gap before TOWN comes from the text
    // itself.
    SendCommand(*engine, CCCCommandMsg::kPreamble);
    SendText(*engine, " TOWN");
    SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
    SendText(*engine, "MORE");
    // Read while the export is still on: only the line ended by a carriage return is in the file,
    // and MORE is held until the export ends.
    EXPECT_EQ(ReadFile("news.txt"), "A FIRE IN TOWN\r\n");
    engine->EnableExport(false);
    EXPECT_EQ(ReadFile("news.txt"), "A FIRE IN TOWN\r\nMORE");
    EXPECT_FALSE(engine->IsExporting());
}

TEST_F(CCEngineTest, AnExistingFileIsAppendedTo) {
    WriteFile("old.txt", "YESTERDAY\r\n");
    // The engine adds no separator when appending; TODAY starts on its own line only because the
    // old content ends in a line break.
    Export("C:\\old.txt");
    SendText(*engine, "TODAY");
    SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
    engine->EnableExport(false);
    EXPECT_EQ(ReadFile("old.txt"), "YESTERDAY\r\nTODAY\r\n");

    // A second RTF export adds a second document after the first.
    for (const char* t : {"FIRST", "SECOND"}) {
        Export("C:\\two.rtf");
        SendText(*engine, t);
        engine->EnableExport(false);
    }
    EXPECT_EQ(ReadFile("two.rtf"), std::string(kHeader) + "FIRST}}" + kHeader + "SECOND}}");
}

TEST_F(CCEngineTest, BackspaceRemovesTheLastCollectedCharacterOnly) {
    Export("C:\\bs.txt");
    SendText(*engine, "ABC");
    SendCommand(*engine, CCCCommandMsg::kBackspace);
    SendText(*engine, "D");
    SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
    SendCommand(*engine, CCCCommandMsg::kBackspace); // the line is already written
    SendText(*engine, "E");
    SendCommand(*engine, CCCCommandMsg::kBackspace);
    // The first backspace takes E and this one finds an empty line, so ending the export has
    // nothing more to write.
    SendCommand(*engine, CCCCommandMsg::kBackspace);
    engine->EnableExport(false);
    EXPECT_EQ(ReadFile("bs.txt"), "ABD\r\n");
}

TEST_F(CCEngineTest, RtfKeepsTheAccentedCharactersAndBackspaceTakesWholeCharacters) {
    Export("C:\\accents.rtf");
    SendCommand(*engine, CCCCommandMsg::kBackspace); // nothing to take: the header stays whole
    SendText(*engine, "CAF\xE9 NI\xD1O");
    // These two take O and then the accented N, which counts as one character although its RTF
    // form, like \'e9, is four characters long. The next text then completes NIO.
    SendCommand(*engine, CCCCommandMsg::kBackspace);
    SendCommand(*engine, CCCCommandMsg::kBackspace);
    SendText(*engine, "O \xBD");
    // Built with a count because a plain literal would end at the null. This character is the
    // solid block, which comes out as a space before X.
    SendText(*engine, std::string(1, '\0'));
    SendText(*engine, "X");
    engine->EnableExport(false);
    EXPECT_EQ(ReadFile("accents.rtf"), std::string(kHeader) + "CAF\\'e9 NIO \\'bd X}}");
    std::string skip;
    const std::string text = RtfAsText(Host("accents.rtf"), &skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_NE(text.find("CAF\xE9 NIO \xBD X"), std::string::npos) << text;
}

TEST_F(CCEngineTest, TheSolidBlockIsASpaceInTheTextFile) {
    Export("C:\\block.txt");
    // The null is appended as a char so that it stays inside the string. The accented letter goes
    // into a text file as its single byte, with no RTF escape.
    SendText(*engine, std::string("A") + '\0' + "B\xE9");
    SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
    engine->EnableExport(false);
    EXPECT_EQ(ReadFile("block.txt"), "A B\xE9\r\n");
}

TEST_F(CCEngineTest, TheFormatComesFromALowerCaseRtfExtension) {
    Export("C:\\upper.RTF");
    SendFont(*engine, false, true, false, 4);
    SendText(*engine, "PLAIN");
    engine->EnableExport(false);
    // The match on the extension is case-sensitive: .RTF gets the plain form, with no header and
    // no trace of the font message.
    EXPECT_EQ(ReadFile("upper.RTF"), "PLAIN");
}

TEST_F(CCEngineTest, AnUnwritableExportFileIsRefusedWithTheFileError) {
    engine->SetExportFileName("C:\\no such folder\\cc.txt");
    bool thrown = false;
    try {
        engine->EnableExport(true);
    } catch (CFileException* e) {
        thrown = true;
        EXPECT_EQ(e->m_cause, CFileException::badPath);
        // MFC exceptions are thrown by pointer, and the handler that ends one has to release it
        // with Delete.
        e->Delete();
    }
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(engine->IsExporting());
    EXPECT_TRUE(Traced("CCCEngine::EnableExport -> Problem with export file initialization"));
    // Captions meanwhile go nowhere, and a later good name works.
    SendText(*engine, "X");
    SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
    Export("C:\\good.txt");
    SendText(*engine, "OK");
    engine->EnableExport(false);
    // X and its carriage return came while no file was open, and they must not turn up in the next
    // one.
    EXPECT_EQ(ReadFile("good.txt"), "OK");
}

TEST_F(CCEngineTest, DestroyingTheEngineWhileExportingKeepsTheLastLineAndCloses) {
    Export("C:\\end.rtf");
    SendText(*engine, "UNFINISHED");
    engine.reset();
    // The destructor does what EnableExport(false) does: it writes the held text and then both
    // closing braces.
    EXPECT_EQ(ReadFile("end.rtf"), std::string(kHeader) + "UNFINISHED}}");
}

// Keyword FIRE over caption texts, whole words only, any keyword enough.
struct WordCase {
    // Also used as the suffix of the test's name, so it has to be unique and made of letters,
    // digits and underscores only.
    const char* name;
    std::vector<const char*> keywords;
    std::vector<std::string> texts; // "\n" stands for a carriage return
    Found expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the bytes of the struct.
void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

class CCEngineWords : public CCEngineTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(CCEngineWords, FindsWholeWords) {
    Detect(GetParam().keywords);
    for (const std::string& t : GetParam().texts) {
        if (t == "\n")
            SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
        else
            SendText(*engine, t);
    }
    EXPECT_EQ(detections.got, GetParam().expected);
}

// A word is collected across texts until a space or carriage return ends it, then compared whole.
// So "FI" and "RE " make FIRE, "FIRE," keeps its comma and fails, and a FIRE with nothing after it
// is not yet compared. Separate matches give separate messages in caption order: FLOOD comes
// before FIRE although the list has them the other way round.
const WordCase kWordCases[] = {
    {"InASentence", {"FIRE"}, {"A FIRE IN", "\n"}, {{"FIRE"}}},
    {"AtTheEndOfALine", {"FIRE"}, {"THE FIRE", "\n"}, {{"FIRE"}}},
    {"NotWithPunctuation", {"FIRE"}, {"FIRE, FIRE. (FIRE)", "\n"}, {}},
    {"NotInsideALongerWord", {"FIRE"}, {"FIREMAN CAMPFIRE", "\n"}, {}},
    {"CaseInsensitively", {"fire"}, {"Fire FIRE", "\n"}, {{"FIRE"}, {"FIRE"}}},
    {"SplitAcrossTexts", {"FIRE"}, {"FI", "RE ", "FL", "OOD", "\n"}, {{"FIRE"}}},
    {"OnlyAtASpaceOrCarriageReturn", {"FIRE"}, {"FIRE"}, {}},
    {"EachKeywordOfTheList", {"FIRE", "FLOOD"}, {"FLOOD AND FIRE", "\n"}, {{"FLOOD"}, {"FIRE"}}},
    {"EmptyListNeverReports", {}, {"A FIRE IN", "\n"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Keywords, CCEngineWords, ::testing::ValuesIn(kWordCases),
                         [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

TEST_F(CCEngineTest, DetectionOffFindsNothing) {
    // Filled directly, because Detect would also switch detection on; a filled list alone must
    // report nothing.
    list.AddWord("FIRE");
    SendText(*engine, "A FIRE IN");
    SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
    EXPECT_TRUE(detections.got.empty());
}

TEST_F(CCEngineTest, AllKeywordsNeedEachWithinTheDelay) {
    Detect({"FIRE", "FLOOD"}, true, 2);
    SendText(*engine, "FIRE ");
    EXPECT_TRUE(detections.got.empty()) << "one of two";
    Advance(1500);
    SendText(*engine, "FLOOD ");
    // FIRE is 1.5 seconds old here, inside the delay of 2, so the second keyword completes the
    // set.
    EXPECT_EQ(detections.got, (Found{{"FIRE", "FLOOD"}}));
    // Both stay remembered: the next match repeats the message while they are.
    SendText(*engine, "FIRE ");
    EXPECT_EQ(detections.got.size(), 2u);
    // Past the delay the older one is forgotten.
    Advance(2500);
    SendText(*engine, "FLOOD ");
    // FIRE was last seen 2.5 seconds ago and no longer counts, so FLOOD stands alone and sends
    // nothing.
    EXPECT_EQ(detections.got.size(), 2u);
    Advance(1000);
    SendText(*engine, "FIRE ");
    EXPECT_EQ(detections.got.size(), 3u);
    // FLOOD matched first this time, yet FIRE still leads: the words are not in order of matching.
    EXPECT_EQ(detections.got.back(), (std::vector<std::string>{"FIRE", "FLOOD"}));
}

TEST_F(CCEngineTest, AllKeywordsCountsEqualKeywordsOnceAndEmptyLinesNever) {
    // These four entries amount to two keywords. If the second fire or the empty entry were
    // required as well, the set could never be complete.
    Detect({"FIRE", "fire", "", "FLOOD"}, true, 5);
    SendText(*engine, "FIRE FLOOD ");
    EXPECT_EQ(detections.got, (Found{{"FIRE", "FLOOD"}}));
}

TEST_F(CCEngineTest, TheKeywordListCanChangeBetweenCaptions) {
    Detect({"FIRE"});
    SendText(*engine, "FIRE ");
    CKeywordList other;
    other.AddWord("STORM");
    engine->SetKeywordList(&other);
    SendText(*engine, "FIRE STORM ");
    // The second text also holds FIRE, but only the new list counts by then.
    EXPECT_EQ(detections.got, (Found{{"FIRE"}, {"STORM"}}));
    EXPECT_EQ(other.GetCount(), 1);
}

// The caption thread writes and searches while the user-interface thread switches the export and edits the
// list: every line in the file is whole, and nothing breaks.
TEST_F(CCEngineTest, TheCaptionThreadAndTheUserInterfaceThreadShareTheEngine) {
    Detect({"FIRE"});
    engine->SetExportFileName("C:\\shared.txt");
    // Atomic because the caption thread sets it while this thread polls it.
    std::atomic<bool> done{false};
    std::thread caption([&] {
        for (int i = 0; i < 3000; ++i) {
            SendText(*engine, "A FIRE");
            SendText(*engine, " IN TOWN");
            SendCommand(*engine, CCCCommandMsg::kCarriageReturn);
        }
        done = true;
    });
    for (int i = 0; !done; ++i) {
        // Even passes open the export and odd ones end it, so the switch can fall between any two
        // messages of a line. The list lock is taken only after this call.
        engine->EnableExport(i % 2 == 0);
        // Held to the end of the pass, so that looking a word up and removing it form one step for
        // whoever else takes this lock. STORM is never in the captions, so these edits can't
        // change the number of matches.
        CWin32AutoLock guard(&list.GetLock());
        if (i % 3 == 0)
            list.AddWord("STORM");
        else if (list.GotoWord("STORM"))
            list.RemoveWord("STORM");
    }
    caption.join();
    engine->EnableExport(false);
    // Written whole: the file is made of the texts and line ends as they came, none of them torn.
    const std::string content = ReadFile("shared.txt");
    size_t at = 0;
    // An export may begin in the middle of a line, so " IN TOWN" or a lone line end can come
    // first. The pieces are therefore accepted in any order, but each has to be complete.
    while (at < content.size()) {
        bool token = false;
        for (const char* t : {"A FIRE", " IN TOWN", "\r\n"})
            if (content.compare(at, std::char_traits<char>::length(t), t) == 0) {
                at += std::char_traits<char>::length(t);
                token = true;
                break;
            }
        // This has to be an ASSERT: without a match the position doesn't move, and the loop would
        // never end.
        ASSERT_TRUE(token) << at << ": " << content.substr(at, 20);
    }
    // One match for each of the 3000 lines, ended by the space that opens " IN TOWN", whether or
    // not the export was on.
    EXPECT_EQ(detections.got.size(), 3000u);
}

} // namespace
