// The line-21 parser as tables of deliveries (byte runs as the capture path hands them over) against the
// message sequences they must produce.
#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCParser.h"
#include "CCTextMsg.h"

#include "messaging/CaptureDeviceMessages.h"

#include "com/oleauto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Every message of the parser, written as "T:text" (bytes outside 0x20-0x7E as \xHH), "C<command>/<row>" or
// "F<underline><italic><flash>:<foreground>/<background>".
class Recorder : public CReceiver {
public:
    // The recorder takes itself out of the parser's dispatcher here, so the parser is not left
    // with a pointer to a receiver that is gone.
    ~Recorder() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        std::string line;
        // typeid compares the exact class, so a message of another class, even one derived from
        // these three, is recorded as "?" and shows up as a mismatch.
        if (typeid(*message) == typeid(CCCTextMsg)) {
            const CString text = static_cast<CCCTextMsg*>(message)->GetText();
            line = "T:";
            // The loop runs to GetLength and not to the first NUL, so a zero byte inside the text
            // is written as \x00, which the SpecialCharacters case expects.
            for (int i = 0; i < text.GetLength(); ++i) {
                // Where char is signed, 0xE1 would be negative without this cast: it would fail
                // the range test and be formatted as FFFFFFE1 instead of E1.
                const unsigned char c = static_cast<unsigned char>(text[i]);
                if (c >= 0x20 && c < 0x7F) {
                    line += static_cast<char>(c);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    line += hex;
                }
            }
        } else if (typeid(*message) == typeid(CCCCommandMsg)) {
            auto* m = static_cast<CCCCommandMsg*>(message);
            line = "C" + std::to_string(m->GetCommand()) + "/" + std::to_string(m->GetValue());
        } else if (typeid(*message) == typeid(CCCFontMsg)) {
            auto* m = static_cast<CCCFontMsg*>(message);
            line = "F" + std::to_string(m->GetUnderline()) + std::to_string(m->GetItalic()) +
                   std::to_string(m->GetFlash()) + ":" + std::to_string(m->GetForegroundColor()) + "/" +
                   std::to_string(m->GetBackgroundColor());
        } else {
            line = "?";
        }
        // The line is built before the lock is taken, so only the append is guarded. Run reads the
        // vector as soon as its last ParseData returns, so the messages must have been delivered
        // by then.
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

using Bytes = std::vector<BYTE>;
// Text as bytes, for readability of the tables.
Bytes T(const char* text) {
    // The length stops at the first NUL, so a zero byte has to be given in a Bytes list. Hex
    // escapes are greedy: "\x7F" and "C" must stay two calls, as "\x7FC" would be read as a single
    // escape.
    return Bytes(text, text + std::char_traits<char>::length(text));
}
// The left operand is taken by value, so a chain of runs grows a copy and leaves named operands
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One stream and the full list of lines it must give. Each element of deliveries becomes one
// ParseData call, so where a stream is split is part of the case. Services 1 and 2 are the caption
// channels, 3 and 4 the text channels, and 0 decodes nothing.
struct Case {
    const char* name;
    int service;
    std::vector<Bytes> deliveries;
    std::vector<std::string> expected;
};

// Cases are shown by name in test logs.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CCParserTest : public ::testing::Test {
protected:
    void SetUp() override { recorder.AddToDispatcher(&parser); }
    // Feeds the deliveries in order and returns what has been recorded since the fixture was made.
    // Nothing is cleared between calls, so a second Run in one test continues the parser's state
    // and also returns the earlier lines.
    std::vector<std::string> Run(int service, const std::vector<Bytes>& deliveries) {
        parser.SetCCService(service);
        for (const Bytes& d : deliveries)
            EXPECT_TRUE(parser.ParseData(d.data(), static_cast<int>(d.size())));
        return recorder.lines;
    }
    // The parser is declared before the recorder and so destroyed after it, which lets the
    // recorder's destructor still reach the parser's dispatcher.
    CCCParser parser;
    Recorder recorder;
};

// Text is collected and sent as one T line when the next control pair arrives, unless that pair is
// 14 2E, which drops it. In the first case 14 25 gives C2/1, its copy is swallowed, HI waits, then
// 14 2D sends T:HI and C8/1. The number after the slash is the row, 1 until a preamble sets
// another: after 14 70 gives C15/15, the break before the next preamble reads C8/15. A preamble
// sends that break first unless one has already gone out with no text since.
const Case kCases[] = {
    {"DoubledControlPairActsOnce",
     1,
     {Bytes{0x14, 0x25, 0x14, 0x25} + T("HI") + Bytes{0x14, 0x2D, 0x14, 0x2D}},
     {"C2/1", "T:HI", "C8/1"}},
    {"TripledControlPairActsTwice", 1, {{0x14, 0x25, 0x14, 0x25, 0x14, 0x25}}, {"C2/1", "C2/1"}},
    {"DoubledPairSplitAcrossDeliveriesStillActsOnce",
     1,
     {{0x14, 0x25}, {0x14, 0x25}, T("A"), {0x14, 0x2D}},
     {"C2/1", "T:A", "C8/1"}},
    {"CharactersBetweenCopiesKeepTheMemory",
     1,
     {Bytes{0x14, 0x25} + T("AB") + Bytes{0x14, 0x25, 0x14, 0x2D}},
     {"C2/1", "T:AB", "C8/1"}},
    // Mode codes: a caption service collects only after a caption mode code, a text service after a text one.
    {"CaptionChannel1",
     1,
     {T("X") + Bytes{0x14, 0x25} + T("A") + Bytes{0x14, 0x2A} + T("B") + Bytes{0x14, 0x29}},
     {"C2/1", "T:A", "C5/1"}},
    {"CaptionChannel2",
     2,
     {Bytes{0x14, 0x25} + T("A") + Bytes{0x1C, 0x20} + T("B") + Bytes{0x1C, 0x2D}},
     {"C6/1", "T:B", "C8/1"}},
    {"TextChannel1",
     3,
     {Bytes{0x14, 0x25} + T("A") + Bytes{0x14, 0x2A} + T("B") + Bytes{0x14, 0x2D, 0x14, 0x2B}},
     {"C1/1", "T:B", "C8/1", "C1/1"}},
    {"TextChannel2",
     4,
     {Bytes{0x1C, 0x2B} + T("A") + Bytes{0x1C, 0x27} + T("B") + Bytes{0x14, 0x2A} + T("C")},
     {"C1/1", "T:A"}},
    {"NoServiceDecodesNothing", 0, {Bytes{0x14, 0x25} + T("A") + Bytes{0x14, 0x2D, 0x14, 0x2F}}, {}},
    // The other channel's pair sends the pending text, and its characters are not ours.
    {"Channel1WithChannel2Interleaved",
     1,
     {Bytes{0x14, 0x25} + T("AB") + Bytes{0x1C, 0x25} + T("XY") + Bytes{0x1C, 0x2D} + T("Z") + Bytes{0x14, 0x2D} +
          T("C"),
      Bytes{0x1C, 0x20} + T("W") + Bytes{0x14, 0x20}},
     {"C2/1", "T:AB", "C8/1", "T:C", "C6/1"}},
    {"TextThenCarriageReturnThenPreambleSendsOneLineBreak",
     1,
     {Bytes{0x14, 0x25} + T("HI") + Bytes{0x14, 0x2D, 0x14, 0x70}},
     {"C2/1", "T:HI", "C8/1", "C15/15", "F000:0/7"}},
    {"MoreTextBeforeAPreambleSendsALineBreakFirst",
     1,
     {Bytes{0x14, 0x25, 0x14, 0x70} + T("A") + Bytes{0x14, 0x50} + T("B") + Bytes{0x13, 0x40}},
     {"C2/1", "C8/1", "C15/15", "F000:0/7", "T:A", "C8/15", "C15/14", "F000:0/7", "T:B", "C8/14", "C15/12",
      "F000:0/7"}},
    {"PreambleRowsAndColours",
     1,
     {{0x14, 0x29, 0x11, 0x40, 0x11, 0x63, 0x12, 0x44, 0x15, 0x6E, 0x10, 0x4F, 0x10, 0x60, 0x17, 0x78}},
     {"C5/1", "C8/1", "C15/1", "F000:0/7", "C15/2", "F100:1/7", "C15/3", "F000:2/7", "C15/6", "F010:0/7", "C15/11",
      "F110:0/7", "C15/11", "F000:0/7", "C15/10", "F000:0/7"}},
    {"Indent28IsWhiteUprightAndWhiteItalicsItalic",
     1,
     {{0x14, 0x29, 0x14, 0x5E, 0x14, 0x5F, 0x14, 0x4E}},
     {"C5/1", "C8/1", "C15/14", "F000:0/7", "C15/14", "F100:0/7", "C15/14", "F010:0/7"}},
    {"MidRowCodes",
     1,
     {{0x14, 0x29, 0x11, 0x24, 0x11, 0x2F, 0x11, 0x21, 0x19, 0x2A}},
     {"C5/1", "F000:2/7", "F110:2/7", "F100:0/7"}},
    {"EraseCodes",
     1,
     {Bytes{0x14, 0x2F, 0x14, 0x29, 0x14, 0x24, 0x14, 0x2C, 0x15, 0x2C} + T("AB") + Bytes{0x14, 0x2E} + T("C") +
      Bytes{0x14, 0x2F}},
     {"C7/1", "C5/1", "C7/1", "C7/1", "C7/1", "T:C", "C7/1"}},
    {"EraseNonDisplayedDropsTheLoadedText",
     1,
     {Bytes{0x14, 0x20} + T("SECRET") + Bytes{0x14, 0x2E, 0x14, 0x2F}},
     {"C6/1", "C7/1"}},
    {"EraseCodesDoNothingWhileDisabled", 1, {{0x14, 0x24, 0x14, 0x2C, 0x14, 0x2D, 0x14, 0x21, 0x14, 0x28}}, {}},
    {"FlashOnSendsFlashThenBackspace",
     1,
     {{0x14, 0x29, 0x14, 0x28, 0x14, 0x21}},
     {"C5/1", "F001:0/7", "C10/1", "C10/1"}},
    {"SpecialCharacters",
     1,
     {Bytes{0x14, 0x25} + T("A") + Bytes{0x11, 0x39} + T("B") + Bytes{0x11, 0x37, 0x19, 0x30, 0x11, 0x3F} + T("\x7F") +
      T("C") + Bytes{0x14, 0x2D}},
     {"C2/1", "T:A", "T: B", "T:\\xA7", "T:\\xFB\\x00C", "C8/1"}},
    {"CharacterTable",
     1,
     {Bytes{0x14, 0x25} + T("*\\^_`{|}~az09!") + Bytes{0x14, 0x2D}},
     {"C2/1", "T:\\xE1\\xE9\\xED\\xF3\\xFA\\xC7\\xF7\\xD1\\xF1az09!", "C8/1"}},
    {"BytesOutsideTheSetsAreIgnored",
     1,
     {{0x14, 0x25, 0x01, 0x0F, 0x80, 0xFF, 'A', 0x13, 0x00, 'B', 0x14, 0x2D}},
     {"C2/1", "T:AB", "C8/1"}},
    // A read may end inside a pair: the first byte waits for the next delivery.
    {"ControlByteAtTheEndIsHeldForTheNextDelivery",
     1,
     {Bytes{0x14, 0x25} + T("HI") + Bytes{0x14}, Bytes{0x2D} + T("X"), {0x14}, {0x20}},
     {"C2/1", "T:HI", "C8/1", "T:X", "C6/1"}},
    // A held byte whose next delivery starts with another control code was no pair's start: it is dropped.
    {"AHeldByteNotFollowedByASecondByteIsDropped",
     1,
     {Bytes{0x14, 0x25} + T("A") + Bytes{0x14}, Bytes{0x14, 0x2D} + T("B"), Bytes{0x14, 0x20}},
     {"C2/1", "T:A", "C8/1", "T:B", "C6/1"}},
    {"PendingTextWaitsForTheNextControlPair",
     1,
     {Bytes{0x14, 0x25} + T("AB"), T("CD"), {0x14, 0x2D}},
     {"C2/1", "T:ABCD", "C8/1"}},
};

class CCParserCases : public CCParserTest, public ::testing::WithParamInterface<Case> {};

// Each table row runs with a fresh parser, so no held byte or remembered pair leaks from one case
// into the next. The whole vectors are compared, so an extra message fails as surely as a lost
// one.
TEST_P(CCParserCases, ProducesTheMessageSequence) {
    EXPECT_EQ(Run(GetParam().service, GetParam().deliveries), GetParam().expected);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, CCParserCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(CCParserTest, ResetDropsThePendingTextAndKeepsTheService) {
    // No control pair follows LOST, so the text is still unsent when Reset comes.
    Run(1, {Bytes{0x14, 0x25} + T("LOST")});
    parser.Reset();
    // Collection is off again until a mode code; the service is still caption channel 1.
    Run(1, {T("NO") + Bytes{0x14, 0x2D, 0x14, 0x29} + T("YES") + Bytes{0x14, 0x2D}});
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"C2/1", "C5/1", "T:YES", "C8/1"}));
}

TEST_F(CCParserTest, ResetForgetsTheLastPairAndAHeldByte) {
    Run(1, {{0x14, 0x25, 0x14}});
    parser.Reset();
    // A byte 14 still held would pair with this 25 and switch collection on, so A would be
    // recorded. A remembered 14 25 would swallow the later pair as a copy, and the second C2/1
    // would be missing.
    Run(1, {Bytes{0x25} + T("A"), Bytes{0x14, 0x25} + T("B") + Bytes{0x14, 0x2D}});
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"C2/1", "C2/1", "T:B", "C8/1"}));
}

TEST_F(CCParserTest, AServiceChangeKeepsCollectionUntilTheNextModeCode) {
    Run(1, {Bytes{0x14, 0x25} + T("A")});
    parser.SetCCService(99); // not a service: nothing changes
    // B joins the A collected under service 1, so 14 2D sends T:AB. C is collected too, but 14 25
    // is a caption mode code: for a text service it sends T:C and ends collection, so D and the
    // last 14 2D leave no line.
    Run(3, {T("B") + Bytes{0x14, 0x2D} + T("C") + Bytes{0x14, 0x25} + T("D") + Bytes{0x14, 0x2D}});
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"C2/1", "T:AB", "C8/1", "T:C"}));
}

TEST_F(CCParserTest, ReceiveTakesTheCaptionDataMessageAndFreesItsString) {
    parser.SetCCService(1);
    // H is no hex digit, so the escape \x25 ends before it and the string holds six characters: 14
    // 25 H I 14 2D.
    const std::u16string wide = telvio::com::AnsiToWide("\x14\x25HI\x14\x2D");
    CCCDataMsg data(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
    parser.Receive(&data);
    // A message without a string and a message of another class must both pass without adding a
    // line.
    CCCDataMsg empty(nullptr);
    parser.Receive(&empty);
    CMessage other;
    parser.Receive(&other);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"C2/1", "T:HI", "C8/1"}));
}

// Random deliveries never break the parser, and what it sends is always one of its three messages.
TEST_F(CCParserTest, RandomByteStreamsAreHandled) {
    // The fixed seed gives the same streams on every run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition, and the shift takes the upper bits, which vary
    // better than the low ones in such a generator.
    unsigned state = 12345;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    for (int service = 0; service <= 4; ++service) {
        parser.SetCCService(service);
        for (int round = 0; round < 2000; ++round) {
            // Lengths run from 0 to 39, so empty deliveries are covered as well. The parser is not
            // reset between rounds or services, so a held byte or pending text carries over into
            // the next stream.
            Bytes d(next() % 40);
            // About one byte in four is forced into 0x10-0x1F, which makes control pairs far more
            // frequent than plain random bytes would.
            for (BYTE& b : d)
                b = static_cast<BYTE>(next() % 4 == 0 ? 0x10 + next() % 16 : next());
            ASSERT_TRUE(parser.ParseData(d.data(), static_cast<int>(d.size())));
        }
    }
    // A null pointer counts as handled even with a length of 5, so the parser must not read
    // through it.
    EXPECT_TRUE(parser.ParseData(nullptr, 5));
    for (const std::string& line : recorder.lines)
        ASSERT_NE(line, "?");
}

} // namespace
