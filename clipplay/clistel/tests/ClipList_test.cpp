/*
 * Checks the lists and elements through their public interfaces: layout on the timeline, cursor
 * movement, shared lifetime and interface queries. A fixture then drives the dump through the
 * registry and reads the file it leaves. Tests release each element before the list unless
 * lifetime itself is under test.
 */
#include "clistel/AudioClipElement.h"
#include "clistel/ClipList.h"
#include "clistel/VideoClipElement.h"

#include "com/objbase.h"
#include "testing/Prefix.h"
#include "win32/file.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// REFERENCE_TIME counts 100-ns units, so a second is 10,000,000 of them.
constexpr REFERENCE_TIME kSecond = 10000000;

// A list of video elements of the given lengths in seconds; the caller releases it.
CClipList* MakeList(std::initializer_list<int> seconds) {
    HRESULT hr = S_OK;
    auto* list = new CClipList("Video Trimora", &hr);
    // CUnknown starts with a count of zero, so this makes the caller's own reference.
    list->AddRef();
    for (int s : seconds) {
        // Each clip starts at 0 in the file and trims out at its length, so trim length and
        // duration agree.
        auto* e = new CVideoClipElement("Video Element", &hr, s * kSecond, u"C:\\a.avi", 0, s * kSecond, 0, FALSE);
        list->Append(e);
    }
    return list;
}

REFERENCE_TIME StartOf(IAMCutListElement* e) {
    // No element starts at -1, so a call that fails to write the time shows up in the comparison.
    REFERENCE_TIME t = -1;
    e->GetElementStartPosition(&t);
    return t;
}

TEST(ClipList, AppendedElementsLieEndToEnd) {
    // The starts should be 0, 10 and 15 seconds, and the total 15 + 20 = 35.
    CClipList* list = MakeList({10, 5, 20});
    REFERENCE_TIME duration = 0;
    EXPECT_EQ(list->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 35 * kSecond);
    IAMCutListElement* e = nullptr;
    ASSERT_EQ(list->GetFirstElement(&e), S_OK);
    EXPECT_EQ(StartOf(e), 0);
    EXPECT_EQ(e->IsFirstElement(), S_OK);
    EXPECT_EQ(e->IsLastElement(), S_FALSE);
    e->Release();
    ASSERT_EQ(list->GetNextElement(&e), S_OK);
    EXPECT_EQ(StartOf(e), 10 * kSecond);
    e->Release();
    ASSERT_EQ(list->GetNextElement(&e), S_OK);
    EXPECT_EQ(StartOf(e), 15 * kSecond);
    EXPECT_EQ(e->IsLastElement(), S_OK);
    e->Release();
    // At the end: a null element and the cursor stays on the last one.
    EXPECT_EQ(list->GetNextElement(&e), CLIPLIST_S_NOMORE);
    EXPECT_EQ(e, nullptr);
    // Stepping back gives the second element, which proves the cursor had not run off the end.
    ASSERT_EQ(list->GetPreviousElement(&e), S_OK);
    EXPECT_EQ(StartOf(e), 10 * kSecond);
    e->Release();
    list->Release();
}

TEST(ClipList, ElementAtTimeWalksFromTheCursor) {
    CClipList* list = MakeList({10, 5, 20});
    IAMCutListElement* e = nullptr;
    // Ten seconds is the end of the first element and the start of the second; the half-open span
    // gives it to the second.
    ASSERT_EQ(list->GetElementAtTime(10 * kSecond, &e), S_OK);
    EXPECT_EQ(StartOf(e), 10 * kSecond);
    e->Release();
    ASSERT_EQ(list->GetElementAtTime(34 * kSecond, &e), S_OK);
    EXPECT_EQ(StartOf(e), 15 * kSecond);
    e->Release();
    // The cursor is on the third element, so this search has to walk backward.
    ASSERT_EQ(list->GetElementAtTime(0, &e), S_OK);
    EXPECT_EQ(StartOf(e), 0);
    e->Release();
    // The list covers [0, 35), so its very end is already out of range.
    EXPECT_EQ(list->GetElementAtTime(35 * kSecond, &e), E_INVALIDARG);
    EXPECT_EQ(e, nullptr);
    // The cursor stayed on the first element.
    ASSERT_EQ(list->GetNextElement(&e), S_OK);
    EXPECT_EQ(StartOf(e), 10 * kSecond);
    e->Release();
    list->Release();
}

TEST(ClipList, AnElementHeldKeepsItsListAlive) {
    CClipList* list = MakeList({1});
    IAMCutListElement* e = nullptr;
    ASSERT_EQ(list->GetFirstElement(&e), S_OK);
    EXPECT_EQ(list->Release(), 1u); // the element's reference counts on the list
    IAMFileCutListElement* file = nullptr;
    // The query goes through the element after the test's own list reference is gone, so only the
    // element keeps the list alive.
    ASSERT_EQ(e->QueryInterface(IID_IAMFileCutListElement, reinterpret_cast<void**>(&file)), S_OK);
    LPWSTR name = nullptr;
    ASSERT_EQ(file->GetFileName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"C:\\a.avi");
    CoTaskMemFree(name);
    REFERENCE_TIME trimLength = 0;
    file->GetTrimLength(&trimLength);
    EXPECT_EQ(trimLength, kSecond);
    file->Release();
    // Releasing the element down to nothing destroys the list with it.
    EXPECT_EQ(e->Release(), 0u);
}

TEST(ClipList, ElementInterfacesAnswerTheirKind) {
    HRESULT hr = S_OK;
    auto* list = new CClipList("Audio Trimora", &hr);
    list->AddRef();
    list->Append(new CAudioClipElement("Audio Element", &hr, kSecond, u"C:\\t.wav", 0, kSecond, 0, TRUE, FALSE));
    IAMCutListElement* e = nullptr;
    ASSERT_EQ(list->GetFirstElement(&e), S_OK);
    IAMAudioCutListElement* audio = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IAMAudioCutListElement, reinterpret_cast<void**>(&audio)), S_OK);
    EXPECT_EQ(audio->HasFadeIn(), S_OK);
    EXPECT_EQ(audio->HasFadeOut(), S_FALSE);
    // Starts as a nonzero value, so the 0 below must have been written by the call.
    DWORD index = 7;
    EXPECT_EQ(audio->GetStreamIndex(&index), S_OK);
    EXPECT_EQ(index, 0u);
    audio->Release();
    void* none = nullptr;
    // No class in an audio element's chain knows the video interface, so the query falls through
    // to CUnknown and fails.
    EXPECT_EQ(e->QueryInterface(IID_IAMVideoCutListElement, &none), E_NOINTERFACE);
    EXPECT_EQ(e->IsNull(), S_FALSE);
    e->Release();
    list->Release();
}

// Sets the dump switch in the registry and reads back the resulting file.
class ClipListDump : public telvio::testing::PrefixTest {
protected:
    // Must run before a test creates its list, because the switch is read when the first list or
    // element is constructed.
    void SetSwitch(DWORD enable, const char* fileName) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VORKEL\\KALVANE", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "EnableTrimoraDump", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        // A null name leaves the file value unwritten.
        if (fileName)
            RegSetValueExA(key, "TrimoraDumpFileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(fileName),
                           static_cast<DWORD>(std::strlen(fileName) + 1));
        RegCloseKey(key);
    }
    std::string Read(const std::string& relative) {
        // Binary mode keeps the CR LF pairs that the tests look for.
        std::ifstream in(HostPath(relative), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ClipListDump, SwitchedOnWritesTheHeaderAndTheElementLines) {
    SetSwitch(1, "C:\\dump.txt");
    // The 300-second clip puts the second start at 3,000,000,000, beyond a signed 32-bit number,
    // so a narrowed time would be noticed.
    CClipList* list = MakeList({300, 1});
    list->Dump();
    // Releasing the last living object closes the dump file before it is read.
    list->Release();
    const std::string text = Read("drive_c/dump.txt");
    // Searching backward from position 0 can match only there, so this checks that the file begins
    // with the header.
    EXPECT_EQ(text.rfind("\r\n\r\n=====TrimoraDbgInitialize()=====\r\n\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(") : Begin Cut List Dump\r\n"), std::string::npos);
    EXPECT_NE(text.find("ZORBAND(tid "), std::string::npos);
    // Five minutes in 100-ns units.
    EXPECT_NE(text.find("Start: 3000000000  Duration: 10000000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("File name: C:\\a.avi\r\n"), std::string::npos);
    // The newline belongs to the message and follows the thread prefix, so the heading stands on a
    // line of its own.
    EXPECT_NE(text.find("\nVideo Cut List Element\r\n"), std::string::npos);
    EXPECT_NE(text.find("\nEnd Cut List Dump\r\n"), std::string::npos);
}

TEST_F(ClipListDump, SwitchedOffCreatesNoFile) {
    // A file name is still given, so only the zero switch can prevent the file.
    SetSwitch(0, "C:\\dump.txt");
    CClipList* list = MakeList({1});
    list->Dump();
    list->Release();
    EXPECT_EQ(GetFileAttributesA("C:\\dump.txt"), INVALID_FILE_ATTRIBUTES);
}

} // namespace
