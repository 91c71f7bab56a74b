// The driver's life, its channels and the answers every channel gives; the card API binding; the stored
// settings and how they are read.
#include "VcapFixture.h"

#include "testing/BuildPath.h"
#include "win32/module.h"

#include <filesystem>

namespace {

using namespace vcaptest;

TEST_F(VcapTest, ChannelsOpenOnceEachAndAnswerTheDriverQueries) {
    HDRVR capture = OpenChannel(VIDEO_IN);
    ASSERT_NE(capture, nullptr);
    HDRVR input = OpenChannel(VIDEO_EXTERNALIN);
    ASSERT_NE(input, nullptr);
    HDRVR output = OpenChannel(VIDEO_EXTERNALOUT);
    ASSERT_NE(output, nullptr);

    DWORD error = 0;
    // The three channels opened above stay open here, so a second VIDEO_IN is refused, and so is
    // VIDEO_OUT, although this test never opened it.
    EXPECT_EQ(OpenChannel(VIDEO_IN, &error), nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(DV_ERR_ALLOCATED));
    EXPECT_EQ(OpenChannel(VIDEO_OUT, &error), nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(DV_ERR_ALLOCATED));

    DWORD version = 0;
    EXPECT_EQ(Send(capture, DVM_GETVIDEOAPIVER, reinterpret_cast<LPARAM>(&version)), 0);
    EXPECT_EQ(version, 4u);
    // A query without a place for the version is refused by its parameter and must not be written
    // through.
    EXPECT_EQ(Send(capture, DVM_GETVIDEOAPIVER, 0), DV_ERR_PARAM1);

    char text[64] = {};
    // The record holds number, buffer and buffer length. Only the number changes for the second
    // query, so its refusal can come from nothing but 17.
    VIDEO_GETERRORTEXT_PARMS errorText{16, text, sizeof text};
    EXPECT_EQ(Send(capture, DVM_GETERRORTEXT, reinterpret_cast<LPARAM>(&errorText)), 0);
    EXPECT_STREQ(text, "Controlador Vorkel VidCap");
    errorText.dwErrorNumber = 17;
    EXPECT_EQ(Send(capture, DVM_GETERRORTEXT, reinterpret_cast<LPARAM>(&errorText)), DV_ERR_PARAM1);

    struct CapsCase {
        HDRVR channel;
        // The order is that of CHANNEL_CAPS: flags, four source multiples, then four destination
        // multiples for x, y, width and height. With 4, 2, 40 and 30 a 160 by 120 destination
        // fits, being 4 times 40 by 4 times 30. Capture and output differ in the flags alone.
        CHANNEL_CAPS expected;
    } cases[] = {
        {input, {0, 1, 1, 1, 1, 1, 1, 1, 1}},
        {output, {11, 1, 1, 1, 1, 4, 2, 40, 30}},
        {capture, {0, 1, 1, 1, 1, 4, 2, 40, 30}},
    };
    for (const auto& c : cases) {
        CHANNEL_CAPS caps{};
        ASSERT_EQ(Send(c.channel, DVM_GET_CHANNEL_CAPS, reinterpret_cast<LPARAM>(&caps), sizeof caps), 0);
        EXPECT_EQ(std::memcmp(&caps, &c.expected, sizeof caps), 0) << caps.dwFlags << " " << caps.dwDstRectXMod;
    }

    for (HDRVR channel : {input, output, capture})
        EXPECT_EQ(Send(channel, DVM_DIALOG, 0, VIDEO_DLG_QUERY), 0);
    EXPECT_EQ(Send(capture, DVM_CONFIGURESTORAGE), DV_ERR_NOTSUPPORTED);
    EXPECT_EQ(Send(capture, 0x5000), DV_ERR_NOTSUPPORTED);

    // Configure messages belong to the capture input only.
    BITMAPINFOHEADER format{};
    // The record is complete and points at a real header, so the refusals below are owed to the
    // channel and not to a bad parameter.
    VIDEOCONFIGPARMS parms{nullptr, &format, sizeof format, nullptr, 0};
    EXPECT_EQ(Send(input, DVM_FORMAT, VIDEO_CONFIGURE_GET, reinterpret_cast<LPARAM>(&parms)), DV_ERR_NOTSUPPORTED);
    EXPECT_EQ(Send(output, DVM_PALETTE, VIDEO_CONFIGURE_GET, reinterpret_cast<LPARAM>(&parms)), DV_ERR_NOTSUPPORTED);
    EXPECT_EQ(Send(capture, DVM_UPDATE), DV_ERR_NOTSUPPORTED);
    EXPECT_EQ(Send(input, DVM_FRAME), DV_ERR_NOTSUPPORTED);

    // The last close frees the channels; a closed channel is gone for the capture layer.
    Close(input);
    EXPECT_EQ(SendDriverMessage(input, DVM_GETVIDEOAPIVER, reinterpret_cast<LPARAM>(&version), 0), 0);
    // Only the external input was closed, while capture and output are still open: a channel can
    // be taken again without closing the others.
    EXPECT_NE(OpenChannel(VIDEO_EXTERNALIN), nullptr);
}

// DRV_LOAD straight through the driver's entry, as the capture layer sends it.
class DriverLoad : public VcapTest {
protected:
    // Returns the driver's own answer to DRV_LOAD, or -1 when the library cannot be loaded, a
    // value that matches neither the 1 nor the 0 the tests expect. It leaves module_ and proc_
    // set, whatever the answer, for the test and TearDown to use.
    LRESULT Load() {
        module_ = LoadLibraryA("C:\\WINDOWS\\SYSTEM32\\VTVCAP32.dll");
        EXPECT_NE(module_, nullptr);
        if (!module_)
            return -1;
        // The step through void* keeps compilers from warning about a cast between unlike function
        // types.
        proc_ = reinterpret_cast<DRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(module_, "DriverProc")));
        EXPECT_NE(proc_, nullptr);
        // As a local it lives until the driver's answer has been computed, so it covers the whole
        // DRV_LOAD call.
        TimePump pump;
        return proc_(0, nullptr, DRV_LOAD, 0, 0);
    }
    // DRV_FREE has to go out before FreeLibrary, because proc_ points into the library's code. The
    // fixture's own teardown comes last, when the driver is out of its environment.
    void TearDown() override {
        if (proc_) {
            TimePump pump;
            proc_(0, nullptr, DRV_FREE, 0, 0);
        }
        if (module_)
            FreeLibrary(module_);
        VcapTest::TearDown();
    }
    static void SetDriverPath(const char* text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\VTPath", &key), ERROR_SUCCESS);
        // The size of a REG_SZ value counts its closing zero, hence the 1 added to strlen. A null
        // text removes the value instead, so the driver finds no DrvPath at all.
        if (text)
            RegSetValueExA(key, "DrvPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1));
        else
            RegDeleteValueA(key, "DrvPath");
        RegCloseKey(key);
    }
    HMODULE module_ = nullptr;
    // Also tells TearDown whether a DRV_FREE is still owed: a test that has sent the last one
    // itself sets this to null.
    DRIVERPROC proc_ = nullptr;
};

TEST_F(DriverLoad, LoadsOverTheInstalledCardApiAndAnswersTheLifeMessages) {
    EXPECT_EQ(Load(), 1);
    EXPECT_EQ(proc_(0, nullptr, DRV_ENABLE, 0, 0), 1);
    EXPECT_EQ(proc_(0, nullptr, DRV_INSTALL, 0, 0), 1);
    EXPECT_EQ(proc_(0, nullptr, DRV_CONFIGURE, 0, 0), 0);
    EXPECT_EQ(proc_(0, nullptr, DRV_QUERYCONFIGURE, 0, 0), 0);
    EXPECT_EQ(proc_(0, nullptr, DRV_OPEN, 0, 0), 1) << "an open for configuration";
    // The type is 'vidc', a codec's, not a capture driver's, so this open is answered 0, where an
    // open without any record gets 1.
    VIDEO_OPEN_PARMS other{
        sizeof(VIDEO_OPEN_PARMS), mmioFOURCC('v', 'i', 'd', 'c'), 0, 4, VIDEO_IN, 0, nullptr, nullptr, 0};
    EXPECT_EQ(proc_(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&other)), 0);
    // The first argument is the identifier that the open for configuration returned above.
    EXPECT_EQ(proc_(1, nullptr, DRV_CLOSE, 0, 0), 1);
    // The hidden window that releases the card at log-off exists while the driver is loaded.
    EXPECT_NE(FindWindowA("vidlogoffApp", nullptr), nullptr);
    {
        TimePump pump;
        EXPECT_EQ(proc_(0, nullptr, DRV_FREE, 0, 0), 1);
    }
    // Keeps TearDown from sending a second DRV_FREE. module_ stays set, so the library is still
    // mapped at the next check: the window went away through DRV_FREE, not through unloading.
    proc_ = nullptr;
    EXPECT_EQ(FindWindowA("vidlogoffApp", nullptr), nullptr);
}

TEST_F(DriverLoad, RefusesToLoadWithoutAUsableDriverPath) {
    // Among the refused values are a path without a drive, one that climbs with dots (it would
    // resolve to C:\Program Files\x) and a well-formed path to a folder that does not exist.
    struct Case {
        const char* value; // null: no value at all
    } cases[] = {{nullptr},
                 {""},
                 {"Program Files\\Vorkel\\Drivers"},
                 {"C:\\Program Files\\Vorkel\\Drivers\\..\\..\\x"},
                 {"C:\\NoSuchFolder"}};
    for (const auto& c : cases) {
        SetDriverPath(c.value);
        EXPECT_EQ(Load(), 0) << (c.value ? c.value : "(none)");
        // A refused load is followed by DRV_FREE as well, so each case starts from a freed driver.
        if (proc_) {
            TimePump pump;
            proc_(0, nullptr, DRV_FREE, 0, 0);
        }
    }
    SetDriverPath("C:\\Program Files\\Vorkel\\Drivers\\");
    EXPECT_EQ(Load(), 1) << "a closing backslash is the same folder";
    {
        TimePump pump;
        EXPECT_EQ(proc_(0, nullptr, DRV_FREE, 0, 0), 1);
    }
    EXPECT_EQ(Load(), 1) << "a load after a free finds the codec released";
}

TEST_F(DriverLoad, RefusesACardApiThatLacksARequiredNameAndLoadsOnceItIsWholeAgain) {
    const std::string link = HostPath("drive_c/Program Files/Vorkel/Drivers/VTAPI.dll");
    // The target must be read before the link is replaced; afterwards it would name the partial
    // API, and the test could not put the whole one back.
    const std::string whole = std::filesystem::read_symlink(link).string();
    ASSERT_EQ(telvio::win32::InstallModuleLink("C:\\Program Files\\Vorkel\\Drivers\\VTAPI.dll", PARTIAL_API_PATH),
              telvio::win32::LinkResult::Replaced);
    EXPECT_EQ(Load(), 0);
    {
        TimePump pump;
        EXPECT_EQ(proc_(0, nullptr, DRV_FREE, 0, 0), 1);
    }
    FreeLibrary(module_);
    // The same process, the installation mended: the driver binds the whole card API, not the one it refused.
    ASSERT_EQ(telvio::win32::InstallModuleLink("C:\\Program Files\\Vorkel\\Drivers\\VTAPI.dll", whole),
              telvio::win32::LinkResult::Replaced);
    EXPECT_EQ(Load(), 1);
}

TEST_F(VcapTest, OpeningWithoutASecondLoadReusesTheLoadedDriver) {
    HDRVR capture = OpenChannel(VIDEO_IN);
    ASSERT_NE(capture, nullptr);
    HDRVR input = OpenChannel(VIDEO_EXTERNALIN);
    ASSERT_NE(input, nullptr);
    // Equal module handles show that both channels are served by one loaded copy of the driver.
    EXPECT_EQ(GetDriverModuleHandle(capture), GetDriverModuleHandle(input));
}

// The stored settings as the first open reads and applies them.
TEST_F(VcapTest, ReadsThePictureSettingsDigitByDigit) {
    // Readable means decimal digits only and a value from 0 to 1000. A sign, a letter or 1001
    // makes the whole text count for nothing; "12a" is not taken as 12.
    struct Case {
        const char* text;
        bool readable; // else the card's default
        DWORD value;
    } cases[] = {{"1000", true, 1000}, {"1001", false, 0}, {"12a", false, 0}, {"0", true, 0},
                 {"", true, 0},        {"500", true, 500}, {"-1", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(SetSetting("Hue", c.text));
        HDRVR capture = OpenChannel(VIDEO_IN);
        ASSERT_NE(capture, nullptr);
        // A stored value is scaled to the card's range with truncation: 500 gives 500 * 65536 /
        // 1001 = 32735. The default goes to the stored scale and back, losing precision on the
        // way: a default of 32768 would become 500 and return as 32735, so comparing with the raw
        // default would fail.
        const LONG expected =
            c.readable
                ? static_cast<LONG>(static_cast<unsigned long long>(c.value) * 65536 / 1001)
                : static_cast<LONG>((static_cast<unsigned long long>(DefaultAttribute(VTATTR_HUE)) * 1001 / 65536) *
                                    65536 / 1001);
        EXPECT_EQ(Attribute(VTATTR_HUE), expected);
        // Without this close the next round's open would be refused as already allocated, and its
        // setting would not be read.
        Close(capture);
    }
}

TEST_F(VcapTest, StoredSizesAndFormatsBecomeTheCurrentFormat) {
    // Each setting falls back by itself: an unknown format name gives 8 bits and keeps the stored
    // 80 by 60, and a width of 2000 gives 80 while the stored height of 240 stands.
    struct Case {
        const char* format;
        const char* width;
        const char* height;
        LONG expectedWidth, expectedHeight;
        WORD bits;
        DWORD compression;
    } cases[] = {
        {"24bitsRGB", "320", "240", 320, 240, 24, BI_RGB},
        {"16bitsRGB", "160", "120", 160, 120, 16, BI_RGB},
        {"8bitsPalletized", "80", "60", 80, 60, 8, BI_RGB},
        {"Gibberish", "80", "60", 80, 60, 8, BI_RGB},
        {"24bitsRGB", "2000", "240", 80, 240, 24, BI_RGB}, // beyond 1000: the default width
        {"YUY2", "80", "60", 352, 240, 16, mmioFOURCC('Y', 'U', 'Y', '2')},
    };
    // These two hold for all rows but matter to the YUY2 one, whose size does not follow the
    // stored width and height: 80 by 60 is stored, 352 by 240 comes out.
    SetSetting("YUY2Format", "YUY2HalfSize");
    SetSetting("VideoStandard", "NTSC");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.width + "x" + c.height);
        SetSetting("ColorFormat", c.format);
        SetSetting("DisplayWidth", c.width);
        SetSetting("DisplayHeight", c.height);
        HDRVR capture = OpenChannel(VIDEO_IN);
        ASSERT_NE(capture, nullptr);
        BITMAPINFOHEADER format{};
        ASSERT_EQ(GetFormat(capture, &format), 0);
        EXPECT_EQ(format.biWidth, c.expectedWidth);
        EXPECT_EQ(format.biHeight, c.expectedHeight);
        EXPECT_EQ(format.biBitCount, c.bits);
        EXPECT_EQ(format.biCompression, c.compression);
        Close(capture);
    }
}

TEST_F(VcapTest, RemoveDeletesTheStoredPictureAndFormatSettingsOnly) {
    // All five names get a value first, so a name found missing later was deleted and one that
    // still reads "1" was spared.
    for (const char* name : {"Hue", "ColorFormat", "MjpegQuality", "DencStatus", "YUY2Format"})
        ASSERT_TRUE(SetSetting(name, "1"));
    HMODULE module = LoadLibraryA("C:\\WINDOWS\\SYSTEM32\\VTVCAP32.dll");
    ASSERT_NE(module, nullptr);
    auto proc = reinterpret_cast<DRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DriverProc")));
    // Sent without a DRV_LOAD before it: removal has to work on a driver that is merely mapped.
    EXPECT_EQ(proc(0, nullptr, DRV_REMOVE, 0, 0), 1);
    FreeLibrary(module);
    EXPECT_EQ(Setting("Hue"), "<missing>");
    EXPECT_EQ(Setting("ColorFormat"), "<missing>");
    EXPECT_EQ(Setting("MjpegQuality"), "<missing>");
    EXPECT_EQ(Setting("DencStatus"), "1");
    EXPECT_EQ(Setting("YUY2Format"), "1");
}

} // namespace

namespace {

using namespace vcaptest;

// The private extension of the format record: a 40-byte header followed by the settings fields.
struct Extension {
    BITMAPINFOHEADER header;
    DWORD fields[26]; // offsets 40 to 143
    // Takes the offset from the start of the record, header included: 40 is fields[0], 44 is
    // fields[1], 60 is fields[5]. Offsets must be multiples of 4 from 40 to 140; nothing checks
    // them.
    DWORD& At(int offset) { return fields[(offset - 40) / 4]; }
};
// 40 bytes of header and 26 fields of 4 bytes make 144, which holds only without padding between
// them.
static_assert(sizeof(Extension) == 144, "the long form");

// Builds a record that asks for a 160 by 120, 24-bit format and nothing more: 0xFFFFFFFF in a
// field means leave that setting alone. biSize stays 40, so the extension's length is told only by
// the size given to SetFormat.
Extension Unchanged(DWORD signature) {
    Extension e{};
    e.header.biSize = 40;
    e.header.biWidth = 160;
    e.header.biHeight = 120;
    e.header.biPlanes = 1;
    e.header.biBitCount = 24;
    for (DWORD& f : e.fields)
        f = 0xFFFFFFFF;
    // Must follow the loop, which fills this field too.
    e.At(40) = signature;
    return e;
}

TEST_F(VcapTest, TheFormatExtensionSetsWhatItNamesAndLeavesTheRest) {
    HDRVR capture = OpenChannel(VIDEO_IN);
    ASSERT_NE(capture, nullptr);
    const LONG hue = Attribute(VTATTR_HUE), brightness = Attribute(VTATTR_BRIGHTNESS),
               input = Attribute(VTATTR_INPUT_CHANNEL);
    Extension all = Unchanged(0x00170672);
    // The short form: 96 bytes carry the header and the first 14 fields, up to offset 95.
    ASSERT_EQ(SetFormat(capture, &all, 96), 0);
    EXPECT_EQ(Attribute(VTATTR_HUE), hue);
    EXPECT_EQ(Attribute(VTATTR_BRIGHTNESS), brightness);
    EXPECT_EQ(Attribute(VTATTR_INPUT_CHANNEL), input);
    BITMAPINFOHEADER format{};
    ASSERT_EQ(GetFormat(capture, &format), 0);
    EXPECT_EQ(format.biSize, 40u) << "the record's size is written back as a header's";
    EXPECT_EQ(format.biWidth, 160);
    // A row of 160 pixels takes 480 bytes, already a multiple of 4, so no row padding enters the
    // size of 57600.
    EXPECT_EQ(format.biSizeImage, 160u * 120 * 3);

    // Picture attributes travel unscaled to the card.
    Extension some = Unchanged(0x00170672);
    // Offset 60 is the brightness. It is the one setting named here, so the hue must keep the
    // value read at the start.
    some.At(60) = 12345;
    ASSERT_EQ(SetFormat(capture, &some, 144), 0);
    EXPECT_EQ(Attribute(VTATTR_BRIGHTNESS), 12345);
    EXPECT_EQ(Attribute(VTATTR_HUE), hue);

    // The detection query answers in the record and changes nothing else.
    for (DWORD request : {0u, 1u, 0x41u, 200u}) {
        // Built anew for every request, since the answer overwrites the request at offset 44.
        Extension query = Unchanged(0xD2041998);
        query.At(44) = request;
        // Differs from the current 24 bits on purpose: if the query were taken as a format, the
        // check below would read 8.
        query.header.biBitCount = 8;
        ASSERT_EQ(SetFormat(capture, &query, 96), 0);
        const DWORD answer = query.At(44);
        // An answer is 0 to 3, alone or with 64 or 128 added, but not both: 67 passes, while 4 and
        // 195 fail.
        EXPECT_TRUE(answer <= 3 || (answer >= 64 && answer <= 67) || (answer >= 128 && answer <= 131)) << answer;
        ASSERT_EQ(GetFormat(capture, &format), 0);
        EXPECT_EQ(format.biBitCount, 24) << "the query sets no format";
    }
    Extension none = Unchanged(0xD2041998);
    ASSERT_EQ(SetFormat(capture, &none, 96), 0);
    // Offset 44 still held the filler, so the driver must leave it as it was.
    EXPECT_EQ(none.At(44), 0xFFFFFFFFu) << "no request, no answer";
}

} // namespace
