/*
 * Checks that a variant takes its type tag from the constructor used, survives copying, and
 * converts or changes owner correctly. Text enters and leaves as code page 1252 but is held as a
 * UTF-16 BSTR. A failed conversion throws a COleException pointer that the handler must release.
 */
#include "mfc/COleException.h"
#include "mfc/COleVariant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(COleVariantTest, HoldsTypedValuesAndAnsiTextAsBstr) {
    struct Case {
        COleVariant value;
        VARTYPE vt;
    };
    const Case cases[] = {
        {COleVariant(), VT_EMPTY},
        {COleVariant(static_cast<BYTE>(7)), VT_UI1},
        {COleVariant(static_cast<SHORT>(-3)), VT_I2},
        {COleVariant(static_cast<SHORT>(1), VT_BOOL), VT_BOOL},
        {COleVariant(static_cast<LONG>(70000)), VT_I4},
        {COleVariant(2.5f), VT_R4},
        {COleVariant(2.5), VT_R8},
        {COleVariant(COleDateTime(2026, 12, 16, 0, 0, 0)), VT_DATE},
        {COleVariant("Caf\xE9 \x80"), VT_BSTR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.vt, c.vt);
        const COleVariant copy(c.value);
        EXPECT_TRUE(copy == c.value) << c.vt;
    }
    const COleVariant text("Caf\xE9 \x80");
    // The length counts UTF-16 units: "Caf", the accented e, a space and the euro sign make 6.
    ASSERT_EQ(SysStringLen(text.bstrVal), 6u);
    EXPECT_EQ(text.bstrVal[3], u'\u00E9');
    // Byte 0x80 is the euro sign in code page 1252, so widening bytes unchanged would give the
    // wrong character.
    EXPECT_EQ(text.bstrVal[5], u'\u20AC');
    EXPECT_EQ(std::string(text.GetString()), "Caf\xE9 \x80");
    // VARIANT_TRUE is -1, so the constructor must turn the 1 into it rather than store it as
    // given.
    EXPECT_TRUE(COleVariant(static_cast<SHORT>(1), VT_BOOL).boolVal == VARIANT_TRUE);
    // Equality includes the type: VT_I4 and VT_I2 differ even when both hold 1.
    EXPECT_FALSE(COleVariant(static_cast<LONG>(1)) == COleVariant(static_cast<SHORT>(1)));
}

TEST(COleVariantTest, ChangeTypeConvertsOrThrows) {
    COleVariant number(static_cast<LONG>(42));
    number.ChangeType(VT_BSTR);
    EXPECT_EQ(std::string(number.GetString()), "42");
    number.ChangeType(VT_R8);
    EXPECT_EQ(number.dblVal, 42.0);

    COleVariant word("not a number");
    try {
        word.ChangeType(VT_I4);
        ADD_FAILURE() << "converted text that is no number";
    } catch (COleException* e) {
        EXPECT_EQ(e->m_sc, DISP_E_TYPEMISMATCH);
        e->Delete();
    }

    COleVariant target;
    // With a source argument the conversion reads that variant and writes the result here, so an
    // empty target is fine.
    target.ChangeType(VT_I2, COleVariant("12"));
    EXPECT_EQ(target.vt, VT_I2);
    EXPECT_EQ(target.iVal, 12);

    VARIANT raw = target.Detach();
    EXPECT_EQ(target.vt, VT_EMPTY);
    COleVariant owner;
    owner.Attach(raw);
    EXPECT_EQ(owner.iVal, 12);
    // Attach takes over the value and empties the source, which leaves one owner to clear it.
    EXPECT_EQ(raw.vt, VT_EMPTY);
    owner = "replaced";
    EXPECT_EQ(std::string(owner.GetString()), "replaced");
    owner.Clear();
    EXPECT_EQ(owner.vt, VT_EMPTY);
}

} // namespace
