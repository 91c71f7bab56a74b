// The eight timer programs over an installed prefix: what an empty registry gives, the machine hive as the
// fallback, stored values of the wrong type or size, disarming passed programs, lookups by Number, reloading,
// and a second process (as the scheduler program) reading what this one armed.
#include "ProgramList.h"

#include "SettingsTestSupport.h"
#include "UikitTestSupport.h"
#include "testing/RunTool.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "testing/ChildProcess.h"

#include "shell/shlobj.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using rectest::HexOf;

// The program list takes the key without a hive, since it reads the per-user hive and falls back
// to the machine one. The registry tool needs the hive spelled out, hence the two longer forms.
const char kTimerKey[] = "Software\\Vorkel\\Telvio\\Timer";
const char kUserTimer[] = "HKCU\\Software\\Vorkel\\Telvio\\Timer";
const char kMachineTimer[] = "HKLM\\Software\\Vorkel\\Telvio\\Timer";

telvio::testing::ToolResult Regtool(const std::vector<std::string>& args) {
    return telvio::testing::RunTool(REGTOOL_PATH, args);
}

// A failed read becomes "(none)", which lets a test tell a missing value from an empty one. A
// successful read keeps the tool's line end, so callers mostly pass it through Trimmed.
std::string Get(const std::string& key, const std::string& name) {
    telvio::testing::ToolResult r = Regtool({"get", key, name});
    return r.exitCode == 0 ? r.out : "(none)";
}

// Strips line ends at the back only; blanks and line ends inside the text stay. The empty check
// comes first because back() must not be called on an empty string.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string DocumentsFolder() {
    // The buffer starts as zeros, so if the call writes nothing the result is an empty string.
    // TRUE asks for the folder to be created if it does not exist.
    char path[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, path, CSIDL_PERSONAL, TRUE);
    return path;
}

class ProgramTest : public uikittest::UikitTest {};

} // namespace

TEST_F(ProgramTest, EmptyRegistryGivesEightDisarmedProgramsDatedAtLoading) {
    // Taken before the lists are built and compared exactly below. That works because the clock
    // does not advance while nothing waits.
    const COleDateTime loaded = COleDateTime::GetCurrentTime();
    for (int lowest : {0, 21}) {
        SCOPED_TRACE(lowest);
        // Held by pointer so that the list can be destroyed inside the loop and its writing back
        // checked before the next round.
        auto list = std::make_unique<CProgramList>(kTimerKey, 8, lowest, 125);
        ASSERT_EQ(list->GetProgramCount(), 8u);
        unsigned int index = 0;
        // The list keeps one cursor: GetFirstProgram sets it, GetNextProgram moves it on and
        // returns null after the last. Lookups by number move the same cursor, so they must not be
        // mixed into such a loop.
        for (CProgram* p = list->GetFirstProgram(); p; p = list->GetNextProgram()) {
            ++index;
            const std::string name = "Program" + std::to_string(index);
            EXPECT_EQ(std::string(p->GetName()), name);
            EXPECT_EQ(p->GetNumber(), index);
            EXPECT_EQ(p->GetOrder(), index);
            EXPECT_EQ(p->GetAction(), 0u);
            EXPECT_EQ(p->GetOccurence(), 0u);
            EXPECT_EQ(p->GetInputType(), 0u);
            EXPECT_EQ(p->GetDuration(), 0u);
            EXPECT_EQ(p->GetProgNum(), 1u);
            // The default channel respects the lower bound of the list: it is 3 when the bound is
            // 0 and 21 when the bound is 21.
            EXPECT_EQ(p->GetChannel(), lowest ? 21u : 3u);
            EXPECT_EQ(p->IsActive(), 0);
            EXPECT_EQ(p->GetValid(), 0);
            EXPECT_EQ(p->GetDone(), 0);
            EXPECT_EQ(std::string(p->GetRecPresetName()), "Default");
            EXPECT_EQ(std::string(p->GetFileName()), DocumentsFolder() + "\\" + name + ".avi");
            EXPECT_EQ(p->GetDefaultFileName(), p->GetFileName());
            EXPECT_EQ(p->GetDateTime(), loaded);
        }
        EXPECT_EQ(index, 8u);
        list.reset();
        // Every program wrote itself as the list went.
        EXPECT_EQ(Trimmed(Get(std::string(kUserTimer) + "\\Program8", "Number")), "08000000");
        // Without this the second round would load what the first one stored, such as channel 3,
        // instead of the defaults for an empty registry.
        ASSERT_EQ(Regtool({"delete", kUserTimer}).exitCode, 0);
    }
}

TEST_F(ProgramTest, MachineHiveOnlyIsReadUntilTheFirstSaveWritesThePerUserHive) {
    const std::string machine3 = std::string(kMachineTimer) + "\\Program3";
    ASSERT_EQ(Regtool({"set", machine3, "Name", "sz", "Late news"}).exitCode, 0);
    // Stored numbers are four bytes, lowest first: 2d000000 is 0x2d, which is 45 minutes.
    ASSERT_EQ(Regtool({"set", machine3, "Duration", "binary", "2d000000"}).exitCode, 0);
    const COleDateTime date(2027, 3, 4, 20, 15, 0);
    ASSERT_EQ(Regtool({"set", machine3, "Program Date", "binary", HexOf(date)}).exitCode, 0);
    {
        CProgramList list(kTimerKey, 8, 0, 125);
        CProgram* p = list.GetProgram(3);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p->GetName()), "Late news");
        EXPECT_EQ(p->GetDuration(), 45u);
        EXPECT_EQ(p->GetDateTime(), date);
        // Loading from the machine hive copies nothing. The per-user key appears with SaveProgram,
        // which then writes the name and date taken from the machine hive as well.
        EXPECT_EQ(Get(std::string(kUserTimer) + "\\Program3", "Name"), "(none)");
        ASSERT_TRUE(list.SaveProgram(3));
        EXPECT_EQ(Trimmed(Get(std::string(kUserTimer) + "\\Program3", "Name")), "Late news");
        EXPECT_EQ(Trimmed(Get(std::string(kUserTimer) + "\\Program3", "Program Date")), HexOf(date));
    }
    // A later change of the machine hive no longer shows.
    ASSERT_EQ(Regtool({"set", machine3, "Duration", "binary", "5a000000"}).exitCode, 0);
    // The machine hive now says 90 (5a000000), but the stored per-user value is found first, so a
    // new list still sees 45.
    CProgramList list(kTimerKey, 8, 0, 125);
    EXPECT_EQ(list.GetProgram(3)->GetDuration(), 45u);
}

TEST_F(ProgramTest, StoredValuesOfAnotherTypeOrSizeTakeTheirDefaults) {
    const std::string user1 = std::string(kUserTimer) + "\\Program1";
    const COleDateTime loaded = COleDateTime::GetCurrentTime();
    // Name, type and value are handed to the registry tool as they stand. Each row breaks either
    // the type or the size that the program expects.
    struct Case {
        const char* name;
        const char* type;
        const char* value;
    } cases[] = {
        {"Duration", "dword", "45"},                    // a REG_DWORD is not a stored number
        {"Channel", "binary", "1500"},                  // two bytes
        {"Program Active", "binary", "0100000000"},     // five bytes
        {"Program Date", "binary", "0000000000e0e540"}, // the double without its status
        {"Number", "sz", "7"},                          // text
        {"Name", "binary", "41424300"},                 // bytes, not text
    };
    // The six bad values go into the same program and are read by one list, so a bad value must
    // not keep the others from getting their own defaults.
    for (const Case& c : cases)
        ASSERT_EQ(Regtool({"set", user1, c.name, c.type, c.value}).exitCode, 0) << c.name;
    CProgramList list(kTimerKey, 8, 0, 125);
    CProgram* p = list.GetFirstProgram();
    EXPECT_EQ(p->GetDuration(), 0u);
    // The two stored bytes would give 21 if they were read as a short number. The default 3 shows
    // that a value of the wrong size is ignored as a whole.
    EXPECT_EQ(p->GetChannel(), 3u);
    EXPECT_EQ(p->IsActive(), 0);
    EXPECT_EQ(p->GetDateTime(), loaded);
    EXPECT_EQ(p->GetNumber(), 1u);
    EXPECT_EQ(std::string(p->GetName()), "Program1");
}

TEST_F(ProgramTest, CorruptDatesLoadWithoutAFault) {
    const std::string user2 = std::string(kUserTimer) + "\\Program2";
    const COleDateTime loaded = COleDateTime::GetCurrentTime();
    // A stored date is twelve bytes, an eight-byte double followed by a four-byte status. The
    // status decides whether the bytes are accepted; the double is not checked.
    struct Case {
        const char* bytes;
        bool loads; // the twelve bytes are taken as they are
    } cases[] = {
        {"000000000000f87f00000000", true},  // NaN, status valid
        {"ffffffffffffef7f00000000", true},  // the largest double
        {"0000000000e0e54007000000", false}, // a status no date has
        {"0000000000e0e540ffffffff", false}, // status -1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        ASSERT_EQ(Regtool({"set", user2, "Program Date", "binary", c.bytes}).exitCode, 0);
        // The program is armed so that DeActivatePassedPrograms below has a reason to compare its
        // date with the present.
        ASSERT_EQ(Regtool({"set", user2, "Program Active", "binary", "01000000"}).exitCode, 0);
        // The list is built anew in each round, after the registry was changed, because the date
        // is read as the list loads.
        CProgramList list(kTimerKey, 8, 0, 125);
        CProgram* p = list.GetProgram(2);
        const COleDateTime date = p->GetDateTime();
        // A rejected date is replaced by the time of loading. For an accepted one no value is
        // checked, just that the calls below return.
        if (!c.loads) {
            EXPECT_EQ(date, loaded);
        }
        // Every use the program makes of its date runs.
        (void)date.Format(VAR_DATEVALUEONLY);
        (void)date.GetYear();
        (void)(date + COleDateTimeSpan(7, 0, 0, 0));
        // This has to cope with dates that do not compare in the usual way: NaN is neither before
        // nor after the present.
        list.DeActivatePassedPrograms();
    }
}

TEST_F(ProgramTest, PassedProgramsAreDisarmedAndSavedTheOthersLeftAlone) {
    CProgramList list(kTimerKey, 8, 0, 125);
    // Time stands still while nothing waits: "now" is the same second throughout.
    const COleDateTime now = COleDateTime::GetCurrentTime();
    // The last field tells whether the disarming must have stored the program. Nothing else saves
    // during this test, so a value found in the registry comes from there.
    struct Case {
        unsigned int number;
        COleDateTime date;
        unsigned int occurrence;
        int activeAfter;
        bool written;
    } cases[] = {
        {1, now - COleDateTimeSpan(0, 0, 0, 1), CProgram::kOnce, 0, true},
        {2, now, CProgram::kOnce, 1, false},
        {3, now - COleDateTimeSpan(2, 0, 0, 0), CProgram::kDaily, 0, true}, // not moved on: disarmed
        {4, now + COleDateTimeSpan(0, 1, 0, 0), CProgram::kWeekly, 1, false},
    };
    for (const auto& c : cases) {
        // The changes are made in memory and not saved, which leaves the per-user key without
        // these programs until the next call.
        CProgram* p = list.GetProgram(c.number);
        p->SetDateTime(c.date);
        p->SetOccurence(c.occurrence);
        p->SetActive(1);
    }
    // A program has passed when its date lies before the present. One second earlier is enough,
    // while a date equal to the present stays armed.
    list.DeActivatePassedPrograms();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        CProgram* p = list.GetProgram(c.number);
        EXPECT_EQ(p->IsActive(), c.activeAfter);
        // The date must not move, not even for the daily program two days back: it is disarmed
        // with its old date, and that date is what gets stored.
        EXPECT_EQ(p->GetDateTime(), c.date);
        const std::string subkey = std::string(kUserTimer) + "\\Program" + std::to_string(c.number);
        // Programs 2 and 4 were changed in memory as well, yet they read "(none)", so the call
        // saves what it disarms and not the whole list.
        EXPECT_EQ(Trimmed(Get(subkey, "Program Active")), c.written ? "00000000" : "(none)");
        if (c.written) {
            EXPECT_EQ(Trimmed(Get(subkey, "Program Date")), HexOf(c.date));
        }
    }
    // Programs 2 and 4 are still armed here, while program 1, just disarmed, is now the first free
    // one.
    EXPECT_TRUE(list.IsAnyProgramActive());
    EXPECT_EQ(list.GetFirstInactiveProgram(), list.GetProgram(1));
}

TEST_F(ProgramTest, LookupsByANumberNoProgramCarriesAnswerNone) {
    CProgramList list(kTimerKey, 8, 0, 125);
    // The programs are numbered from 1 to 8, so 0 and 9 are the nearest numbers on either side.
    // SaveProgram must refuse them without creating a key.
    for (unsigned int number : {0u, 9u}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(list.FindProgram(number));
        EXPECT_EQ(list.GetProgram(number), nullptr);
        EXPECT_FALSE(list.SaveProgram(number));
        // The cursor stands past the end.
        EXPECT_EQ(list.GetNextProgram(), nullptr);
    }
    // The tool exits with 1 here because the key does not exist at all: neither loading nor the
    // failed saves have written to it.
    EXPECT_EQ(Regtool({"dump", kUserTimer}).exitCode, 1) << "nothing was written";

    // Two programs of Number 3: the first in list order is the one found and saved.
    CProgram* fifth = list.GetProgram(5);
    // The number is changed but the subkey is not, so this program would still be stored under
    // Program5.
    fifth->SetNumber(3);
    CProgram* found = list.GetProgram(3);
    EXPECT_EQ(std::string(found->GetName()), "Program3");
    // 30 is 0x1e, stored as 1e000000. Its absence under Program5 shows that SaveProgram stopped at
    // the first match.
    found->SetDuration(30);
    ASSERT_TRUE(list.SaveProgram(3));
    EXPECT_EQ(Trimmed(Get(std::string(kUserTimer) + "\\Program3", "Duration")), "1e000000");
    EXPECT_EQ(Get(std::string(kUserTimer) + "\\Program5", "Duration"), "(none)");
    // The save has left the cursor on program 3, so the next one is program 4. It must be fetched
    // before GetProgram(4) in the comparison moves the cursor again.
    CProgram* next = list.GetNextProgram();
    EXPECT_EQ(next, list.GetProgram(4));
    // The number is put back before the list is destroyed, because a closing list writes the
    // changes made to its programs.
    fifth->SetNumber(5);
}

// Damaged stored programs: a Number out of range or another's, a duration of none or past what a timer measures.
// Each is traced and left disarmed; a watch program needs no duration; a later reload checks again.
TEST_F(ProgramTest, DamagedStoredProgramsAreTracedAndNotArmed) {
    // The trace is the start of the expected log line, or null where the program is sound.
    // Programs 3 and 4 both store number 3: the first in list order keeps it and stays armed, the
    // second is the one refused.
    struct Case {
        const char* subkey;
        const char* number;
        const char* duration;
        const char* action;
        bool armed;
        const char* trace;
    } cases[] = {
        {"Program2", "09000000", "1e000000", "00000000", false, "Program2 (number 9, duration 30): its number is out"},
        {"Program3", "03000000", "1e000000", "00000000", true, nullptr},
        {"Program4", "03000000", "1e000000", "00000000", false,
         "Program4 (number 3, duration 30): its number is "
         "another"},
        {"Program5", "05000000", "00000000", "00000000", false, "Program5 (number 5, duration 0): its duration"},
        {"Program6", "06000000", "ffffffff", "02000000", false, "Program6 (number 6, duration 4294967295): its dur"},
        {"Program7", "07000000", "00000000", "01000000", true, nullptr},
    };
    // All six programs are stored as armed, so a disarmed one below can come from nothing but the
    // check made while loading.
    for (const Case& c : cases) {
        const std::string key = std::string(kUserTimer) + "\\" + c.subkey;
        ASSERT_EQ(Regtool({"set", key, "Number", "binary", c.number}).exitCode, 0);
        ASSERT_EQ(Regtool({"set", key, "Duration", "binary", c.duration}).exitCode, 0);
        ASSERT_EQ(Regtool({"set", key, "Action", "binary", c.action}).exitCode, 0);
        ASSERT_EQ(Regtool({"set", key, "Program Active", "binary", "01000000"}).exitCode, 0);
    }
    CProgramList list(kTimerKey, 8, 0, 125);
    // The log is read after the list is built, because the constructor writes the traces.
    std::ifstream in(prefix_ + "/drive_c/Program Files/Vorkel/Telvio/TelvioErr.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int index = 0;
    for (CProgram* p = list.GetFirstProgram(); p; p = list.GetNextProgram(), ++index) {
        for (const Case& c : cases) {
            // The case is matched by subkey, since the number is one of the damaged values:
            // Program4 claims to be number 3. Programs 1 and 8 match no case and are skipped.
            if (std::string(p->GetSubkeyName()) != c.subkey)
                continue;
            SCOPED_TRACE(c.subkey);
            EXPECT_EQ(p->IsActive() != 0, c.armed);
            if (c.trace) {
                EXPECT_NE(log.find(c.trace), std::string::npos) << log;
            }
        }
    }
    EXPECT_EQ(index, 8);
    // Disarmed in memory only: the store keeps what it held for the user to see and mend.
    EXPECT_EQ(Trimmed(Get(std::string(kUserTimer) + "\\Program2", "Program Active")), "01000000");
}

TEST_F(ProgramTest, ReloadReadsThePerUserHiveAndStopsAtAMissingValue) {
    CProgramList list(kTimerKey, 8, 0, 125);
    CProgram* p = list.GetProgram(6);
    p->SetDuration(20);
    // Saving first puts the full set of values into the per-user key. The reload needs that, as it
    // throws at a value it does not find instead of taking a default.
    p->Save();
    const std::string user6 = std::string(kUserTimer) + "\\Program6";
    ASSERT_EQ(Regtool({"set", user6, "Name", "sz", "Film"}).exitCode, 0);
    ASSERT_EQ(Regtool({"set", user6, "Duration", "binary", "5a000000"}).exitCode, 0);
    // The reload replaces what is in memory with what the tool stored: the duration goes from 20
    // to 90, which is 5a000000.
    p->UpdateFromRegistry();
    EXPECT_EQ(std::string(p->GetName()), "Film");
    EXPECT_EQ(p->GetDuration(), 90u);

    // "Input Type" gone: the names and the numbers read before it are new, the rest keeps its values.
    ASSERT_EQ(Regtool({"set", user6, "Name", "sz", "Sport"}).exitCode, 0);
    ASSERT_EQ(Regtool({"set", user6, "Duration", "binary", "0a000000"}).exitCode, 0);
    // The action is changed to 2 in the registry on purpose. It is read after "Input Type", so if
    // the reload stops there the program must still hold 0.
    ASSERT_EQ(Regtool({"set", user6, "Action", "binary", "02000000"}).exitCode, 0);
    ASSERT_EQ(Regtool({"delete", user6, "Input Type"}).exitCode, 0);
    EXPECT_THROW(p->UpdateFromRegistry(), CRegistryPersistenceException);
    EXPECT_EQ(std::string(p->GetName()), "Sport");
    // The reload is not undone when it throws. The duration is already the new 10, while the
    // action keeps its old value, so a caller that catches the exception holds a mixture of both.
    EXPECT_EQ(p->GetDuration(), 10u);
    EXPECT_EQ(p->GetAction(), 0u);
    // The list's reload stops at the first program, which was never stored.
    EXPECT_THROW(list.UpdateFromRegistry(), CRegistryPersistenceException);
}

TEST_F(ProgramTest, ChannelIsValidOnlyInRangeTunedAndUnlocked) {
    CChannelList channels("Software\\Vorkel\\Telvio\\TV\\Channels", 2, 69, false, 0);
    CChannel* tuned = channels.FindChannel(21);
    ASSERT_NE(tuned, nullptr);
    tuned->SetInMemory(1);
    CChannel* locked = channels.FindChannel(22);
    // This channel is tuned as well as locked, so the lock alone is what makes it invalid.
    locked->SetInMemory(1);
    locked->SetLocked(1);
    CChannel* untuned = channels.FindChannel(23);
    untuned->SetInMemory(0);
    // The bounds 2 and 69 are the ones IsChannelValid applies to the number it is given.
    CProgramList list(kTimerKey, 8, 2, 69);
    CProgram* p = list.GetFirstProgram();
    // The number is checked against the bounds, and the tuned and locked state comes from the
    // channel object set beforehand. The rows with 70 and 1 use the good channel object, so the
    // number alone must fail them; without an object even 21 is not valid.
    struct Case {
        unsigned int channel;
        CChannel* info;
        bool valid;
    } cases[] = {{21, tuned, true},    {22, locked, false}, {23, untuned, false},
                 {21, nullptr, false}, {70, tuned, false},  {1, tuned, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        p->SetChannelInfo(c.info);
        EXPECT_EQ(p->IsChannelValid(c.channel), c.valid);
    }
}

// The scheduler program's side: its own list under the key as it spells it, reading program 3.
TELVIO_CHILD_MAIN(scheduler_reader) {
    // The arguments start at argv[0] with the expected date, so even one argument is enough. Each
    // failure has its own exit code from 90 to 94, which is all the parent gets to see of what
    // went wrong.
    if (argc < 1)
        return 90;
    // A new process has to initialize COM for itself. The inner block makes sure that the list and
    // the table are gone before CoUninitialize.
    CoInitialize(nullptr);
    int code = 0;
    {
        CResourceManager table;
        table.LoadDLL(1, CString(uikittest::kProgramFolder) + "KestoStr.dll");
        // The key ends in TIMER here and in Timer elsewhere. Registry key names are compared
        // without regard to case, so both reach the same programs.
        CProgramList list("Software\\Vorkel\\Telvio\\TIMER", 8, 0, 125);
        CProgram* p = list.GetProgram(3);
        if (!p)
            code = 91;
        else if (!p->IsActive())
            code = 92;
        else if (HexOf(p->GetDateTime()) != argv[0])
            code = 93;
        else if (p->GetChannel() != 27 || p->GetDuration() != 45 || p->GetAction() != 0)
            code = 94;
        table.UnloadAllDLLs();
    }
    CoUninitialize();
    return code;
}

TEST_F(ProgramTest, AnotherProcessReadsTheProgramThisOneArmed) {
    CProgramList list(kTimerKey, 8, 2, 69);
    CProgram* p = list.GetProgram(3);
    // A day ahead, so the program has not passed, and then set to 20:00 sharp on that day.
    const COleDateTime start = COleDateTime::GetCurrentTime() + COleDateTimeSpan(1, 0, 0, 0);
    p->SetDateTime(COleDateTime(start.GetYear(), start.GetMonth(), start.GetDay(), 20, 0, 0));
    p->SetChannel(27);
    p->SetDuration(45);
    p->SetActive(1);
    // The other process sees the registry and not this memory, so the program must be stored
    // before the child is started.
    ASSERT_TRUE(list.SaveProgram(3));

    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // The date travels as the hex text of its bytes, which lets the child compare it exactly
    // without parsing or rounding. The command line is a string of its own because CreateProcessA
    // needs a buffer it may write to.
    std::string cmd = telvio::testing::ChildCommandLine("scheduler_reader", HexOf(p->GetDateTime()));
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    // 99 is neither success nor one of the child's codes, so if the exit code could not be fetched
    // the check below still fails.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(code, 0u);
}

// The scheduler program's side again: it disarms program 3 and takes its length, and ends.
TELVIO_CHILD_MAIN(scheduler_disarmer) {
    CoInitialize(nullptr);
    {
        CResourceManager table;
        table.LoadDLL(1, CString(uikittest::kProgramFolder) + "KestoStr.dll");
        CProgramList list("Software\\Vorkel\\Telvio\\TIMER", 8, 0, 125);
        // There is no call to save: the two changes are written when the list is destroyed at the
        // end of the block.
        list.GetProgram(3)->SetActive(0);
        list.GetProgram(3)->SetDuration(0);
        table.UnloadAllDLLs();
    }
    CoUninitialize();
    return 0;
}

// Two processes hold the eight programs at once; each end writes back only what that process changed, so the
// one that ends last does not put its stale copy over what the other stored.
TEST_F(ProgramTest, AClosingProcessWritesBackOnlyWhatItChanged) {
    // Held by pointer, so that the test decides when this process lets go of its programs.
    auto list = std::make_unique<CProgramList>(kTimerKey, 8, 2, 69);
    CProgram* p3 = list->GetProgram(3);
    p3->SetDuration(45);
    p3->SetActive(1);
    // Program 3 must be stored as armed with 45 minutes before the child loads it, or the child
    // would have nothing to disarm.
    ASSERT_TRUE(list->SaveProgram(3));

    HANDLE child = telvio::testing::StartChild("scheduler_disarmer");
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(WaitForSingleObject(child, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    ASSERT_EQ(code, 0u);
    const std::string user3 = std::string(kUserTimer) + "\\Program3";
    // Stops here if the child did not store its change, since the checks after the reset would
    // then say nothing about stale copies.
    ASSERT_EQ(Trimmed(Get(user3, "Program Active")), "00000000");

    // This process still holds program 3 armed; it changes program 5 and program 3's name, then ends.
    list->GetProgram(5)->SetDuration(90);
    p3->SetName("Film");
    // The child's change does not reach this list by itself: its copy still says armed with 45
    // minutes, and that is what must not be written back.
    EXPECT_EQ(p3->IsActive(), 1);
    list.reset();
    EXPECT_EQ(Trimmed(Get(user3, "Program Active")), "00000000");
    // What is written back is decided for each value and not for the whole program. The new name
    // of program 3 is stored, while its armed state and duration stay as the child left them.
    EXPECT_EQ(Trimmed(Get(user3, "Duration")), "00000000");
    EXPECT_EQ(Trimmed(Get(user3, "Name")), "Film");
    // 90 is 0x5a. This value was changed here and not in the child, so it has to arrive.
    EXPECT_EQ(Trimmed(Get(std::string(kUserTimer) + "\\Program5", "Duration")), "5a000000");
}
