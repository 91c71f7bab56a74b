/*
 * Checks the archive format byte by byte, the defaults for missing fields, the errors raised by
 * damaged data, and the COM view of a list. Store and Load pass objects through an in-memory file,
 * and Utf16 and Record build expected or incomplete input by hand. Elements are created with new:
 * a list that accepts one takes over its reference, and the tests release those that are refused.
 */
#include "cutlist/AudioTrimoraElement.h"
#include "cutlist/Trimora.h"
#include "cutlist/VideoTrimoraElement.h"

#include "mfc/ArchiveUtf16.h"

#include <afx.h>
#include <mfc/CMemFile.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes Store(CObject& object) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        object.Serialize(ar);
        // Close flushes the archive's buffer, so the file has its full length before it is
        // measured below.
        ar.Close();
    }
    Bytes bytes(static_cast<size_t>(file.GetLength()));
    file.SeekToBegin();
    file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    return bytes;
}

// Loads the bytes into the object; the archive error's cause, or 0.
int Load(CObject& object, const Bytes& bytes) {
    CMemFile file;
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    // Writing left the position at the end, where the archive would find nothing to read.
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    try {
        object.Serialize(ar);
    } catch (CArchiveException* e) {
        // The exception is thrown as a pointer and freed by Delete, so the cause is copied out
        // first.
        const int cause = e->m_cause;
        e->Delete();
        return cause;
    }
    return 0;
}

bool Contains(const Bytes& bytes, const Bytes& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

Bytes Ascii(const char* text) {
    return Bytes(text, text + std::strlen(text));
}

// A UTF-16 string as the archive writes it.
Bytes Utf16(const char* text) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        AfxWriteStringUtf16(ar, text);
        ar.Close();
    }
    Bytes bytes(static_cast<size_t>(file.GetLength()));
    file.SeekToBegin();
    file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    return bytes;
}

// The elements start at frames 0, 300 and 320. Two share a class, so that the archive has to refer
// back to a class already written. The caller releases the list.
CTrimora* ListOfTwoVideoAndOneAudio() {
    auto* list = new CTrimora(4);
    list->Append(new CVideoTrimoraElement(300, "C:\\a.avi", 0, 300, 0, 0, 0, 0, 0));
    list->Append(new CVideoTrimoraElement(20, "C:\\b.avi", 5, 25, 0, 0, 0, 1, 1));
    list->Append(new CAudioTrimoraElement(30, "C:\\t.wav", 0, 30, 0, 0, 0, 0, 1, 0));
    return list;
}

TEST(TrimoraArchive, ElementsAreWrittenAsFrameworkObjectsWithNamedFields) {
    CTrimora* list = ListOfTwoVideoAndOneAudio();
    const Bytes bytes = Store(*list);
    // A class seen for the first time is written as 0xFFFF, the schema 1, the name length 20 and
    // then the name, with the numbers low byte first.
    Bytes videoClass = {0xFF, 0xFF, 0x01, 0x00, 20, 0x00};
    const Bytes videoName = Ascii("CVideoTrimoraElement");
    videoClass.insert(videoClass.end(), videoName.begin(), videoName.end());
    Bytes audioClass = {0xFF, 0xFF, 0x01, 0x00, 20, 0x00};
    const Bytes audioName = Ascii("CAudioTrimoraElement");
    audioClass.insert(audioClass.end(), audioName.begin(), audioName.end());
    EXPECT_TRUE(Contains(bytes, videoClass));
    EXPECT_TRUE(Contains(bytes, audioClass));
    // The second video element refers to class 1; the audio class comes after it.
    const auto second = std::search(bytes.begin(), bytes.end(), videoClass.begin(), videoClass.end());
    // This is 0x8001: the high bit marks a class reference and 1 is the class's index. The list
    // itself takes no index, because Store calls Serialize directly.
    const Bytes ref = {0x01, 0x80};
    const auto refAt = std::search(second + 1, bytes.end(), ref.begin(), ref.end());
    const auto audioAt = std::search(bytes.begin(), bytes.end(), audioClass.begin(), audioClass.end());
    EXPECT_LT(refAt, audioAt);
    // FF FE FF marks UTF-16, 03 is the length, then come the letters of "Dur" and the value
    // 0x012C, which is 300.
    const Bytes dur = {0xFF, 0xFE, 0xFF, 0x03, 0x44, 0x00, 0x75, 0x00, 0x72, 0x00, 0x2C, 0x01, 0x00, 0x00};
    EXPECT_TRUE(Contains(bytes, dur));
    // The header, the section and the count come first.
    Bytes head = Utf16("CLHeader:1");
    for (const char* s : {"VStd"})
        for (BYTE b : Utf16(s))
            head.push_back(b);
    // The video standard 4 as a DWORD, low byte first.
    for (BYTE b : {4, 0, 0, 0})
        head.push_back(b);
    for (const char* s : {"EOB", "CLData:1"})
        for (BYTE b : Utf16(s))
            head.push_back(b);
    for (BYTE b : {3, 0, 0, 0})
        head.push_back(b);
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);

    // Read back, the list writes the same bytes.
    CTrimora back;
    ASSERT_EQ(Load(back, bytes), 0);
    ASSERT_EQ(back.Elements().size(), 3u);
    EXPECT_EQ(back.m_nVideoStandard, 4);
    // The first element lasts 300 frames, so the second starts there.
    EXPECT_EQ(back.Elements()[1]->m_nStart, 300u);
    EXPECT_EQ(Store(back), bytes);
    back.RemoveAll();
    list->ExternalRelease();
}

// A record built by hand: the tag, the named fields given, "EOB".
struct Field {
    const char* name;
    DWORD value;
};
// The fields must be given in the order the reader asks for them; leaving one out is how the tests
// make a gap.
Bytes Record(const char* tag, std::initializer_list<Field> fields) {
    Bytes out = Utf16(tag);
    for (const Field& f : fields) {
        const Bytes name = Utf16(f.name);
        out.insert(out.end(), name.begin(), name.end());
        // Writes the value low byte first, as the archive does: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<BYTE>(f.value >> (8 * i)));
    }
    const Bytes eob = Utf16("EOB");
    out.insert(out.end(), eob.begin(), eob.end());
    return out;
}

TEST(TrimoraArchive, MissingFieldsTakeTheirDefaults) {
    CVideoTrimoraElement e;
    // "Pos" is left out, so the reader meets "Dur" early, sets the start to 0 and keeps the name
    // for the next field.
    Bytes bytes = Record("CLE:1", {{"Null", 0}, {"Dur", 300}});
    // An FCLE record without a name string field, "TrOut" nor "TrLen".
    const Bytes fcle = Record("FCLE:1", {{"TrIn", 2}, {"Orig", 0}, {"SpOff", 0}});
    bytes.insert(bytes.end(), fcle.begin(), fcle.end());
    const Bytes vcle = Record("VCLE:1", {{"SInd", 1}});
    bytes.insert(bytes.end(), vcle.begin(), vcle.end());
    ASSERT_EQ(Load(e, bytes), 0);
    EXPECT_EQ(e.m_nStart, 0u);
    EXPECT_EQ(e.m_nDuration, 300u);
    EXPECT_EQ(e.m_nTrimIn, 2u);
    // This and the trim length come from the duration in the "CLE:1" record, which was loaded
    // before.
    EXPECT_EQ(e.m_nTrimOut, 300u);
    EXPECT_EQ(e.m_nTrimLength, 300u);
    EXPECT_EQ(e.m_nStreamIndex, 1u);

    // A header without "VStd" means 30000/1001 frames per second.
    CTrimora list;
    // With no fields, the search for "VStd" reads "EOB", and End then finds it pending.
    Bytes listBytes = Record("CLHeader:1", {});
    for (BYTE b : Utf16("CLData:1"))
        listBytes.push_back(b);
    for (BYTE b : {0, 0, 0, 0})
        listBytes.push_back(b);
    for (BYTE b : Utf16("EOB"))
        listBytes.push_back(b);
    ASSERT_EQ(Load(list, listBytes), 0);
    EXPECT_EQ(list.m_nVideoStandard, 1);
    // 2 * 300 * 1001000 / 6 = 100100000, or 10.01 seconds.
    EXPECT_EQ(list.FramesToTime(300), 100100000);
}

TEST(TrimoraArchive, DamagedArchivesEndWithTheFrameworkErrorKeepingWhatWasRead) {
    CTrimora* source = ListOfTwoVideoAndOneAudio();
    const Bytes good = Store(*source);
    source->ExternalRelease();
    const Bytes videoName = Ascii("CVideoTrimoraElement");
    const auto nameAt = std::search(good.begin(), good.end(), videoName.begin(), videoName.end()) - good.begin();
    const Bytes audioName = Ascii("CAudioTrimoraElement");
    const auto audioAt = std::search(good.begin(), good.end(), audioName.begin(), audioName.end()) - good.begin();

    Bytes foreign = good;
    // The name keeps its 20 bytes, so the layout stays intact and the class lookup is what fails,
    // after two elements have been read.
    std::memcpy(foreign.data() + audioAt, "CAudioTrimoraElemenX", 20);
    Bytes schema = good;
    // The schema's low byte lies four bytes before the name, ahead of the two length bytes.
    schema[static_cast<size_t>(nameAt) - 4] = 2;
    // Ends 10 bytes after the 20-byte class name, inside the "CLE:1" tag of the third element.
    Bytes cut(good.begin(), good.begin() + audioAt + 30);
    Bytes hugeCount = good;
    const Bytes data = Utf16("CLData:1");
    const auto countAt =
        std::search(good.begin(), good.end(), data.begin(), data.end()) - good.begin() + static_cast<long>(data.size());
    // Changes the top byte of the count, turning 3 into 0x7F000003, far more than the file could
    // hold.
    hugeCount[static_cast<size_t>(countAt) + 3] = 0x7F;
    Bytes hugeName = good;
    // The first "FName" value's length prefix: FF FE FF 08 -> FF FE FF FF FF FF (a DWORD of 0xFFFFFFFE follows).
    const Bytes fname = Utf16("FName");
    const auto fnameAt = std::search(good.begin(), good.end(), fname.begin(), fname.end()) - good.begin() +
                         static_cast<long>(fname.size());
    // Skips the three marker bytes and replaces the single length byte 08, so the reader goes
    // through all its length forms.
    hugeName.erase(hugeName.begin() + fnameAt + 3);
    const Bytes big = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
    hugeName.insert(hugeName.begin() + fnameAt + 3, big.begin(), big.end());

    struct Case {
        const char* what;
        const Bytes* bytes;
        int cause;
        // How many elements are in the list after the error, those read completely before the
        // damage.
        size_t kept;
    } cases[] = {
        {"foreign class", &foreign, CArchiveException::badClass, 2},
        {"schema 2", &schema, CArchiveException::badSchema, 0},
        {"cut", &cut, CArchiveException::endOfFile, 2},
        {"element count beyond the data", &hugeCount, CArchiveException::endOfFile, 0},
        {"name length beyond the data", &hugeName, CArchiveException::endOfFile, 0},
    };
    for (const Case& c : cases) {
        CTrimora list;
        EXPECT_EQ(Load(list, *c.bytes), c.cause) << c.what;
        EXPECT_EQ(list.Elements().size(), c.kept) << c.what;
    }
}

TEST(Trimora, ListInterfaceInFramesOfTheVideoStandard) {
    // Lengths of 10, 20 and 30 frames put the starts at 0, 10 and 30 and the end at 60.
    auto* list = new CTrimora(4);
    for (DWORD frames : {10u, 20u, 30u})
        ASSERT_EQ(list->Append(new CVideoTrimoraElement(frames, "C:\\a.avi", 0, frames, 0, 0, 0, 0, 0)), S_OK);
    auto* zero = new CVideoTrimoraElement(0, "C:\\a.avi", 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(list->Append(zero), E_INVALIDARG);
    EXPECT_EQ(list->Insert(zero, 0), E_INVALIDARG);
    // Both calls refused the element, so the test still owns it.
    zero->ExternalRelease();
    auto* inside = new CVideoTrimoraElement(5, "C:\\a.avi", 0, 5, 0, 0, 0, 0, 0);
    // Frame 5 falls within the first element, and insertion is possible only at a boundary.
    EXPECT_EQ(list->Insert(inside, 5), E_INVALIDARG);
    inside->ExternalRelease();

    IClipList* clips = list->GetClipList();
    REFERENCE_TIME duration = 0;
    clips->GetDuration(&duration);
    // 60 frames at 30 per second are 2 seconds, in units of 100 ns.
    EXPECT_EQ(duration, 20000000);
    // At 30 frames per second, 1000000 is frame 3 in the first element, and 4000000 is frame 12 in
    // the second, whose start at frame 10 reads as 3333333. 20000000 is frame 60, one past the
    // last.
    struct {
        REFERENCE_TIME t;
        HRESULT hr;
        REFERENCE_TIME start;
    } cases[] = {{0, S_OK, 0},
                 {1000000, S_OK, 0},
                 {4000000, S_OK, 3333333},
                 {20000000, TRIMORA_E_OUTOFRANGE, 0},
                 {-5000000, TRIMORA_E_OUTOFRANGE, 0}};
    for (const auto& c : cases) {
        IAMCutListElement* e = nullptr;
        EXPECT_EQ(clips->GetElementAtTime(c.t, &e), c.hr) << c.t;
        if (e) {
            // -1 is not a valid start, so a getter that wrote nothing would be noticed.
            REFERENCE_TIME start = -1;
            e->GetElementStartPosition(&start);
            EXPECT_EQ(start, c.start) << c.t;
            e->Release();
        }
    }
    IAMCutListElement* e = nullptr;
    ASSERT_EQ(clips->GetLastElement(&e), S_OK);
    e->Release();
    // The cursor is on the last element, so this call finds no more and clears it, which makes the
    // next one fail.
    EXPECT_EQ(clips->GetNextElement(&e), TRIMORA_E_NOMORE);
    EXPECT_EQ(clips->GetNextElement(&e), E_FAIL);

    // An element held outlives its list.
    ASSERT_EQ(clips->GetFirstElement(&e), S_OK);
    list->ExternalRelease();
    // The list cleared the element's owner on its way out, so this answers S_FALSE without
    // touching the deleted list.
    EXPECT_EQ(e->IsFirstElement(), S_FALSE);
    e->Release();
}

TEST(Trimora, GetFileNameGivesTheWholeName) {
    auto* list = new CTrimora(4);
    // 3 + 300 + 4 = 307 characters, more than the 260 of MAX_PATH.
    const CString longName = CString("C:\\") + CString(std::string(300, 'n').c_str()) + ".avi";
    list->Append(new CVideoTrimoraElement(1, longName, 0, 1, 0, 0, 0, 0, 0));
    IAMCutListElement* e = nullptr;
    ASSERT_EQ(list->GetClipList()->GetFirstElement(&e), S_OK);
    IAMFileCutListElement* file = nullptr;
    // Moves from one interface of the element to another; the new pointer has its own reference,
    // hence the two releases below.
    ASSERT_EQ(e->QueryInterface(IID_IAMFileCutListElement, reinterpret_cast<void**>(&file)), S_OK);
    LPWSTR name = nullptr;
    ASSERT_EQ(file->GetFileName(&name), S_OK);
    EXPECT_EQ(std::u16string(name).size(), 307u);
    // GetFileName allocated the block with CoTaskMemAlloc and left it to the caller.
    CoTaskMemFree(name);
    file->Release();
    e->Release();
    list->ExternalRelease();
}

} // namespace
