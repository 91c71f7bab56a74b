/*
 * Checks the text side of the COM layer: GUIDs to and from their braced form, length-counted
 * BSTRs, and conversion between UTF-16 and code page 1252. The tests call the functions directly
 * and share no state. Memory a test is given goes back in the same test, through CoTaskMemFree for
 * the StringFromCLSID text and SysFreeString for a BSTR.
 */
#include "com/objbase.h"
#include "com/oleauto.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ComGuid, TextFormsRoundTrip) {
    const GUID g = {0x3BBAB0F0, 0x9393, 0x11CF, {0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
    EXPECT_EQ(telvio::com::GuidToString(g), "{3BBAB0F0-9393-11CF-83FF-444553540000}");
    // 39 is 32 hex digits, 4 hyphens, 2 braces and the null. With room for 38 the call returns 0
    // instead of a shortened text.
    OLECHAR wide[39];
    EXPECT_EQ(StringFromGUID2(g, wide, 39), 39);
    EXPECT_EQ(std::u16string(wide), u"{3BBAB0F0-9393-11CF-83FF-444553540000}");
    EXPECT_EQ(StringFromGUID2(g, wide, 38), 0);
    LPOLESTR task = nullptr;
    ASSERT_EQ(StringFromCLSID(g, &task), S_OK);
    CLSID back;
    EXPECT_EQ(CLSIDFromString(task, &back), S_OK);
    EXPECT_EQ(back, g);
    CoTaskMemFree(task);
    IID iid;
    EXPECT_EQ(IIDFromString(u"{3bbab0f0-9393-11cf-83ff-444553540000}", &iid), S_OK); // either case
    EXPECT_EQ(iid, g);

    // Each text breaks the form in one way: a digit short, a digit over, a G among the hex digits,
    // a plus for a hyphen, no braces, nothing at all.
    for (const char16_t* bad : {u"{3BBAB0F0-9393-11CF-83FF-44455354000}", u"{3BBAB0F0-9393-11CF-83FF-4445535400000}",
                                u"{3BBAB0F0-9393-11CF-83FF-44455354000G}", u"{3BBAB0F0+9393-11CF-83FF-444553540000}",
                                u"3BBAB0F0-9393-11CF-83FF-444553540000", u""}) {
        EXPECT_EQ(IIDFromString(bad, &iid), E_INVALIDARG)
            << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    }
    // The same malformed text that IIDFromString refuses with E_INVALIDARG has its own error code
    // here.
    EXPECT_EQ(CLSIDFromString(u"{3BBAB0F0-9393-11CF-83FF-44455354000G}", &back), CO_E_CLASSSTRING);
}

TEST(ComStrings, BstrKeepsItsLengthAndTerminator) {
    BSTR s = SysAllocString(u"Tuner");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(SysStringByteLen(s), 10u);
    EXPECT_EQ(s[5], 0);
    // Reallocation from the string's own text.
    ASSERT_TRUE(SysReAllocString(&s, s + 2));
    // s + 2 skips "Tu" and points into the block being replaced, so "ner" survives only if it is
    // copied before the old block goes.
    EXPECT_EQ(std::u16string(s), u"ner");
    ASSERT_TRUE(SysReAllocStringLen(&s, u"a\0b", 3));
    EXPECT_EQ(SysStringLen(s), 3u); // embedded nulls are kept
    EXPECT_EQ(std::u16string(s, 3), std::u16string(u"a\0b", 3));
    SysFreeString(s);

    BSTR bytes = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    // Three bytes hold one whole two-byte character, 3 / 2 = 1; only the byte length still counts
    // the odd byte.
    EXPECT_EQ(SysStringLen(bytes), 1u);
    // Five bytes are compared: the three of data and a two-byte null, which has to follow even an
    // odd length.
    EXPECT_EQ(std::memcmp(bytes, "abc\0\0", 5), 0);
    SysFreeString(bytes);
    BSTR blank = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(blank), 4u);
    EXPECT_EQ(blank[0], 0);
    SysFreeString(blank);

    // A null BSTR counts as an empty string: its length is 0 and freeing it does nothing.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(ComStrings, AnsiIsCodePage1252) {
    struct {
        const char* ansi;
        std::u16string wide;
    } cases[] = {
        {"Kanal 1", u"Kanal 1"},
        {"\x80 \x8A\x9F", u"\u20AC \u0160\u0178"},
        {"\xE9t\xE9 \xA0\xFF", u"\u00E9t\u00E9 \u00A0\u00FF"},
        {"\x81\x8D", u"\u0081\u008D"}, // the holes of the code page keep their value
    };
    // Each pair is checked in both directions, so a byte must come back from its wide character
    // unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(telvio::com::AnsiToWide(c.ansi), c.wide) << c.ansi;
        EXPECT_EQ(telvio::com::WideToAnsi(c.wide), c.ansi) << c.ansi;
    }
    // What the code page lacks becomes one '?' per character.
    EXPECT_EQ(telvio::com::WideToAnsi(u"\u0416x\U0001F600"), "?x?");
    BSTR b = telvio::com::AnsiToBstr("Caf\xE9");
    EXPECT_EQ(std::u16string(b), u"Caf\u00E9");
    EXPECT_EQ(telvio::com::BstrToAnsi(b), "Caf\xE9");
    SysFreeString(b);
    EXPECT_EQ(telvio::com::BstrToAnsi(nullptr), "");
}
