// Attributes reach the board's decoder through the control driver; the tables keep them and their defaults.
#include "CardApiFixture.h"

#include "windows.h"

namespace {

using namespace cardapi_test;
using telvio::sim::Machine;

// Reads the registry directly, so the tests can compare what is stored with what the library
// reports. A missing key or value gives 0xFFFFFFFF, which no expected value here equals.
DWORD RegistryDword(const char* path, const char* name) {
    HKEY key = nullptr;
    DWORD v = 0xFFFFFFFF, size = 4;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(key);
    }
    return v;
}

constexpr const char* kIntakaDefaults = "Software\\Vorkel\\Veltrane\\0\\Intaka\\DefaultValues";

// One context runs through the whole test and each step builds on the state left by the one
// before, so moving steps changes what they prove.
TEST_F(CardApi, PictureAttributesReachTheDecoderAndDefaultsStay) {
    Load();
    VTHANDLE h = 0;
    ASSERT_EQ(api_.Open(0, 0, &h), VTAPI_OK);
    auto& board = *Machine::Get()->GetBoard();
    // The context starts with the registry defaults: 32768 is the decoder's middle (register value 0).
    LONG v = -1;
    EXPECT_EQ(api_.GetDefault(h, VTATTR_BRIGHTNESS, &v), VTAPI_OK);
    EXPECT_EQ(v, 32768);
    EXPECT_EQ(board.DecoderRegisterForTesting(17), 0x00);

    struct Case {
        DWORD id;
        int decoderRegister;
        LONG value;
        int expected;
    };
    // The expected byte is the distance from 32768 in steps of 256, kept as a two's complement
    // byte. 0xC000 gives (0xC000 - 0x8000) / 256 = 0x40, and 0x4000 gives -0x40, which is 0xC0.
    const Case cases[] = {
        {VTATTR_BRIGHTNESS, 17, 0xC000, 0x40},
        {0, 17, 0x4000, 0xC0}, // the scaler's alias of brightness
        {VTATTR_SATURATION, 21, 0xA000, 0x20},
        {VTATTR_HUE, 22, 0x9000, 0x10},
        {3, 16, 0x8800, 0x08}, // contrast through its alias
    };
    // The register shows that the value reached the decoder, and the read-back shows that the
    // table kept it. The second case moves register 17 from 0x40 to 0xC0, so its alias has to
    // write for real to pass.
    for (const Case& c : cases) {
        EXPECT_EQ(api_.SetAttribute(h, c.id, c.value), VTAPI_OK) << c.id;
        EXPECT_EQ(board.DecoderRegisterForTesting(c.decoderRegister), c.expected) << c.id;
        EXPECT_EQ(api_.GetAttribute(h, c.id, &v), VTAPI_OK);
        EXPECT_EQ(v, c.value) << c.id;
    }
    EXPECT_EQ(api_.GetDefault(h, VTATTR_BRIGHTNESS, &v), VTAPI_OK);
    EXPECT_EQ(v, 32768) << "the default is not the current value";
    EXPECT_EQ(RegistryDword(kIntakaDefaults, "Brightness"), 32768u) << "setting writes nothing to the registry";

    // Identifiers the set does not support, and indexes outside the tables.
    for (DWORD bad : {112u, 119u, 100u, 140u, 199u, 200u, 608u, 999u})
        EXPECT_EQ(api_.SetAttribute(h, bad, 1), VTAPI_BAD_ATTRIBUTE) << bad;
    EXPECT_EQ(api_.GetAttribute(h, VTATTR_VIDEO_INPUT + 40, &v), VTAPI_BAD_ATTRIBUTE) << "slot 40 is outside the table";
    // Setting this identifier succeeds although reading it fails and leaves 0, so a successful set
    // alone does not prove that a value was stored.
    EXPECT_EQ(api_.SetAttribute(h, VTATTR_ALIAS_NONE, 5), VTAPI_OK);
    EXPECT_EQ(api_.GetAttribute(h, VTATTR_ALIAS_NONE, &v), VTAPI_FAILED);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(api_.SetAttribute(h, VTATTR_DECODER_OPTION, 2), VTAPI_BAD_ATTRIBUTE);
    // Written through the alias and read through the plain identifier, which shows that both lead
    // to the same stored value.
    EXPECT_EQ(api_.SetAttribute(h, VTATTR_ALIAS_FIELD_MODE, 3), VTAPI_OK) << "field mode is stored only";
    EXPECT_EQ(api_.GetAttribute(h, VTATTR_FIELD_MODE, &v), VTAPI_OK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(api_.SetAttribute(h, VTATTR_TUNER_BAND, 1), VTAPI_OK);
    EXPECT_EQ(api_.GetAttribute(h, VTATTR_ALIAS_STANDARD, &v), VTAPI_OK) << "the standard through its alias";
    EXPECT_EQ(v, 0);

    // Starts at -1 so that a call which leaves it untouched cannot pass for 0, the NTSC answer.
    LONG standard = -1;
    EXPECT_EQ(api_.Get<LONG (*)(LONG, DWORD, LONG*)>("VTIntakaGetStandardState")(0, 128, &standard), VTAPI_OK);
    EXPECT_EQ(standard, 0) << "the NTSC camera on the input";
    EXPECT_EQ(api_.Get<LONG (*)(LONG, DWORD, LONG*)>("VTIntakaGetStandardState")(3, 128, &standard),
              VTAPI_OUT_OF_RANGE);

    // The input: composite to S-video reaches the decoder's input selection.
    board.ClearI2cTransfersForTesting();
    EXPECT_EQ(api_.SetAttribute(h, VTATTR_INPUT_CHANNEL, 1), VTAPI_OK);
    // Masking the low bit counts transfers at both 0xD8 and 0xD9, so a result of 0 means that
    // nothing at all went to the decoder. The list is read anew on every call.
    auto decoderWrites = [&board] {
        int n = 0;
        for (const auto& t : board.I2cTransfersForTesting())
            n += (t.address & 0xFE) == 0xD8 ? 1 : 0;
        return n;
    };
    EXPECT_GT(decoderWrites(), 0) << "the decoder was written";
    EXPECT_EQ(board.SelectedInputForTesting(), telvio::sim::VideoSource::SVideo);
    // Without this, the transfers of the first switch would be counted against the repeated one.
    board.ClearI2cTransfersForTesting();
    EXPECT_EQ(api_.SetAttribute(h, VTATTR_INPUT_CHANNEL, 1), VTAPI_OK);
    EXPECT_EQ(decoderWrites(), 0) << "the same input again sends nothing to the decoder";
    EXPECT_EQ(api_.SetAttribute(h, VTATTR_INPUT_CHANNEL, 2), VTAPI_OK);
    EXPECT_EQ(board.SelectedInputForTesting(), telvio::sim::VideoSource::Tuner);

    EXPECT_EQ(api_.Release(h), VTAPI_OK);
}

TEST_F(CardApi, TrackingSpeedIsKeptAndWrittenUnderBoardZero) {
    Load();
    VTHANDLE h = 0;
    ASSERT_EQ(api_.Open(0, 0, &h), VTAPI_OK);
    // These pointers are fetched once and hold only while the library stays loaded, which here is
    // until TearDown.
    auto set = api_.Get<LONG (*)(VTHANDLE, DWORD)>("VTSetTrackingSpeed");
    auto get = api_.Get<LONG (*)(VTHANDLE, LONG*)>("VTGetTrackingSpeed");
    LONG speed = -1;
    EXPECT_EQ(get(h, &speed), VTAPI_OK);
    EXPECT_EQ(speed, 50) << "the installed default";
    EXPECT_EQ(set(h, 24), VTAPI_OK);
    EXPECT_EQ(get(0, &speed), VTAPI_OK) << "no context means board 0";
    EXPECT_EQ(speed, 24);
    EXPECT_EQ(RegistryDword(kIntakaDefaults, "Tracking"), 24u);
    // A value other than 24 is needed, or the registry check below would pass on what the earlier
    // call had stored.
    EXPECT_EQ(set(0, 75), VTAPI_OK);
    EXPECT_EQ(RegistryDword(kIntakaDefaults, "Tracking"), 75u);
    LONG v = 0;
    // Unlike SetAttribute, which leaves the default alone, setting the tracking speed changes the
    // default as well.
    EXPECT_EQ(api_.GetDefault(h, VTATTR_TRACKING, &v), VTAPI_OK);
    EXPECT_EQ(v, 75);
    EXPECT_EQ(api_.Release(h), VTAPI_OK);
}

} // namespace

namespace {

// Null data deletes the value, which must then exist. Type and size are stored as given, so
// malformed values can be planted. The backslash belongs to the value's name and is not a subkey.
// Call this while the library is not loaded, since the tests expect the volume to be picked up at
// load.
void WriteVolume(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kIntakaDefaults, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    if (data)
        EXPECT_EQ(RegSetValueExA(key, "TVTuner\\AudioVolume", 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    else
        EXPECT_EQ(RegDeleteValueA(key, "TVTuner\\AudioVolume"), ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace

// The install step gives the audio processor a volume that is heard; a stored volume that cannot be one is
// replaced by that level, and the log says so, rather than leaving the card silent.
TEST_F(CardApi, VolumeDefaultIsHeardAndABadOneFallsBackWithAWord) {
    // Picks the export for the current or the default volume. A failed call is reported and the -1
    // then fails the caller's comparison too.
    auto volume = [this](bool current) {
        LONG v = -1;
        EXPECT_EQ(api_.Get<LONG (*)(LONG, DWORD, LONG*)>(current ? "VT_MSPGetAttribute" : "VT_MSPGetDefaultAttribute")(
                      0, VTATTR_AUDIO_VOLUME, &v),
                  VTAPI_OK);
        return v;
    };
    // Checked before Load, so the numbers are those of the installation: 65536 * 3 / 4 = 49152.
    EXPECT_EQ(RegistryDword(kIntakaDefaults, "TVTuner\\AudioVolume"), 49152u) << "three quarters of the range";
    EXPECT_EQ(RegistryDword(kIntakaDefaults, "TVTuner\\AudioBalance"), 32768u) << "the middle";
    Load();
    EXPECT_EQ(volume(false), 49152);
    EXPECT_EQ(volume(true), 49152);
    EXPECT_EQ(ErrorLog().find("AudioVolume"), std::string::npos) << ErrorLog();
    api_.Free();

    // The table below keeps pointers to these locals, so they must live as long as the loop that
    // uses it.
    const DWORD loud = 70000, one = 1;
    const LONG negative = -1;
    const WORD shortValue = 30000;
    // As numbers, 40000 and the 30000 above would be within range; they must be refused for their
    // type or size alone.
    const char text[] = "40000";
    struct Case {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
        const char* logged;
    };
    // The missing case comes first, while the installed value is still there to be deleted. The
    // later ones write the value again.
    const Case cases[] = {
        {"missing", REG_DWORD, nullptr, 0, "missing"},
        {"a string", REG_SZ, text, sizeof text, "not a 4-byte DWORD"},
        {"two bytes", REG_BINARY, &shortValue, sizeof shortValue, "not a 4-byte DWORD"},
        {"above the range", REG_DWORD, &loud, 4, "outside 0..65535"},
        {"negative", REG_DWORD, &negative, 4, "outside 0..65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteVolume(c.type, c.data, c.size);
        Load();
        EXPECT_EQ(volume(false), 49152);
        EXPECT_EQ(volume(true), 49152);
        const std::string log = ErrorLog();
        // For the first case the text sought is "VTAPI: WARNING=>TVTuner\AudioVolume of board 0,
        // Intaka: missing, volume 49152 used".
        EXPECT_NE(log.find("VTAPI: WARNING=>TVTuner\\AudioVolume of board 0, Intaka: " + std::string(c.logged) +
                           ", volume 49152 used"),
                  std::string::npos)
            << log;
        // The library has to go before the next value is written, so that the next Load reads the
        // registry again.
        api_.Free();
    }
    // A value the user chose is kept, however quiet.
    WriteVolume(REG_DWORD, &one, 4);
    Load();
    EXPECT_EQ(volume(false), 1);
    // The loads above logged this very text, so the check relies on the log holding only what the
    // latest load wrote.
    EXPECT_EQ(ErrorLog().find("AudioVolume of board 0, Intaka"), std::string::npos);
}
