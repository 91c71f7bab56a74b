// The install step registers VTMJPG.ax: its class and the filter data graph building reads (merit above the
// preferred merit, the two pins and their types).
#include "DecoderFixture.h"

#include "ClassesRegistry.h"

namespace {

using namespace vtmjpgtest;

using vtfilterstest::ReadDword;
using vtfilterstest::ReadString;

class Registration : public DecoderTest {};

TEST_F(Registration, SetupRegistersTheDecoderAboveThePreferredMeritWithItsTwoPins) {
    // The same class id ends the Instance key further down, so the two strings must change
    // together.
    const std::string clsid = "CLSID\\{AC696C40-49DB-11D0-ADE4-00A024C5FC5F}";
    EXPECT_EQ(ReadString(clsid, nullptr), "Veltrane MJPEG Video Decoder");
    EXPECT_EQ(ReadString(clsid + "\\InprocServer32", "ThreadingModel"), "Both");
    // Only the file name is looked for, so the check holds for whatever folder the registered path
    // names.
    EXPECT_NE(ReadString(clsid + "\\InprocServer32", nullptr).find("VTMJPG.ax"), std::string::npos);
    const std::string instance =
        "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{AC696C40-49DB-11D0-ADE4-00A024C5FC5F}";
    EXPECT_EQ(ReadString(instance, "FriendlyName"), "Veltrane MJPEG Video Decoder");
    // DirectShow's MERIT_PREFERRED is 0x00800000, so 0x00900000 makes graph building try this
    // decoder ahead of filters registered at that merit.
    EXPECT_EQ(ReadDword(instance, "Merit"), 0x00900000u);
    // The pin's name is part of the key, so renaming a pin moves its values away from where these
    // checks read; 0 is PINDIR_INPUT, and the output pin below has 1.
    EXPECT_EQ(ReadDword(instance + "\\Pins\\XForm In", "Direction"), 0u);
    EXPECT_EQ(ReadString(instance + "\\Pins\\XForm In\\Types\\0", "MajorType"),
              "{73646976-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(ReadString(instance + "\\Pins\\XForm In\\Types\\0", "SubType"), "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(ReadDword(instance + "\\Pins\\XForm Out", "Direction"), 1u);
    EXPECT_EQ(ReadString(instance + "\\Pins\\XForm Out\\Types\\0", "MajorType"),
              "{8B127D60-93A7-11CF-83FF-444553540000}");
    EXPECT_EQ(ReadString(instance + "\\Pins\\XForm Out\\Types\\0", "SubType"),
              "{9AE63282-93A8-11CF-83FF-444553540000}");
}

} // namespace
