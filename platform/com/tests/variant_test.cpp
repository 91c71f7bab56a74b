/*
 * Pins down how VARIANT values are converted, copied and cleared: numbers to text, text and
 * booleans to numbers, the special types, values held by reference, and COM objects. The first two
 * tests run tables of cases through VariantChangeType; the others mostly build a variant by hand,
 * setting vt and then the member that belongs to it. The last test needs the test server installed
 * and COM initialised, and ends on a reference count that shows whether copies and clears balance.
 */
#include "ComTestSupport.h"

#include "com/dispatch.h"
#include "com/oleauto.h"

#include <gtest/gtest.h>

#include <cfloat>

using comtest::Var;

namespace {

// Gives a marker for any other type, so that a comparison fails with a readable text and bstrVal
// is not read while the variant holds something else.
std::string Text(const VARIANT& v) {
    return v.vt == VT_BSTR ? telvio::com::BstrToAnsi(v.bstrVal) : "<not a string>";
}

} // namespace

TEST(ComVariant, ConvertsNumbersToTextInTheEnglishForm) {
    // vt is the type the value passes through on its way to text. A double shows at most 15
    // significant digits, hence the fifteen 3s, and 0.1f must print from single precision, since
    // widened to a double it would show 0.100000001490116. Dates count days from 30 December 1899:
    // 45000.75 carries three quarters of a day, 6 PM; 0.5 has no date part and 2 no time part, and
    // the missing part is left out.
    struct {
        VARTYPE vt;
        double value;
        const char* text;
    } cases[] = {
        {VT_I4, -42, "-42"},
        {VT_UI4, 4000000000.0, "4000000000"},
        {VT_I2, 7, "7"},
        {VT_R8, 0.1, "0.1"},
        {VT_R8, 1234567.5, "1234567.5"},
        {VT_R8, 1e20, "1E+20"},
        {VT_R8, 1e-5, "1E-05"},
        {VT_R4, 0.1f, "0.1"},
        {VT_R8, 1.0 / 3, "0.333333333333333"},
        {VT_CY, 12.34, "12.34"},
        {VT_CY, -5, "-5"},
        {VT_DATE, 45000.75, "3/15/2023 6:00:00 PM"},
        {VT_DATE, 0.5, "12:00:00 PM"},
        {VT_DATE, 2, "1/1/1900"},
    };
    for (const auto& c : cases) {
        Var source, result;
        source.vt = VT_R8;
        source.dblVal = c.value;
        // Every case starts as a double and is changed in place to the type under test, which
        // saves setting a different member for each type.
        if (c.vt != VT_R8) {
            ASSERT_EQ(VariantChangeType(&source, &source, 0, c.vt), S_OK) << c.text;
        }
        ASSERT_EQ(VariantChangeType(&result, &source, 0, VT_BSTR), S_OK) << c.text;
        EXPECT_EQ(Text(result), c.text);
    }
}

TEST(ComVariant, ConvertsTextAndBooleansToNumbers) {
    // Outer spaces and the thousands comma are accepted in " -1,234 ". 32768 is one above the
    // largest 16-bit signed value, so it overflows, while text that is not wholly a number is a
    // type mismatch.
    struct {
        const char* text;
        VARTYPE vt;
        HRESULT hr;
        LONGLONG value; // for integers; reals compare as value
    } cases[] = {
        {"42", VT_I4, S_OK, 42},
        {" -1,234 ", VT_I4, S_OK, -1234},
        {"2.5", VT_I4, S_OK, 2}, // half to even
        {"3.5", VT_I2, S_OK, 4},
        {"1e3", VT_UI2, S_OK, 1000},
        {"32768", VT_I2, DISP_E_OVERFLOW, 0},
        {"-1", VT_UI1, DISP_E_OVERFLOW, 0},
        {"4294967295", VT_UI4, S_OK, 4294967295LL},
        {"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"1.5.2", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {"True", VT_BOOL, S_OK, VARIANT_TRUE},
        {"false", VT_BOOL, S_OK, VARIANT_FALSE},
        {"0.0", VT_BOOL, S_OK, VARIANT_FALSE},
        {"-3", VT_BOOL, S_OK, VARIANT_TRUE},
        {"maybe", VT_BOOL, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        Var source(c.text), result;
        ASSERT_EQ(VariantChangeType(&result, &source, 0, c.vt), c.hr) << c.text;
        // A failed conversion must leave result as the empty variant it was created as, and there
        // is then no value to compare.
        if (FAILED(c.hr)) {
            EXPECT_EQ(result.vt, VT_EMPTY) << c.text;
            continue;
        }
        EXPECT_EQ(result.vt, c.vt);
        // Reading the result back as a double lets one comparison serve all the target types; for
        // VT_BOOL a true value comes back as -1, the number behind VARIANT_TRUE.
        Var wide;
        ASSERT_EQ(VariantChangeType(&wide, &result, 0, VT_R8), S_OK);
        EXPECT_EQ(static_cast<LONGLONG>(wide.dblVal), c.value) << c.text;
    }

    // VARIANT_TRUE is -1, all bits set. As an unsigned byte it becomes 0xFF without an overflow,
    // although the text "-1" overflows for the same type in the table above.
    Var yes;
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    Var n;
    ASSERT_EQ(VariantChangeType(&n, &yes, 0, VT_I4), S_OK);
    EXPECT_EQ(n.lVal, -1);
    ASSERT_EQ(VariantChangeType(&n, &yes, 0, VT_UI1), S_OK);
    EXPECT_EQ(n.bVal, 0xFF);
    ASSERT_EQ(VariantChangeType(&n, &yes, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(n), "-1");
    // The word appears only with VARIANT_ALPHABOOL; without the flag the text is the number.
    ASSERT_EQ(VariantChangeType(&n, &yes, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(Text(n), "True");
    Var big;
    big.vt = VT_R8;
    big.dblVal = DBL_MAX;
    // DBL_MAX is a valid double but far beyond both a float and the currency type, a 64-bit
    // integer scaled by 10,000.
    EXPECT_EQ(VariantChangeType(&n, &big, 0, VT_R4), DISP_E_OVERFLOW);
    EXPECT_EQ(VariantChangeType(&n, &big, 0, VT_CY), DISP_E_OVERFLOW);
}

TEST(ComVariant, EmptyNullErrorsAndReferences) {
    Var empty, out;
    // An empty variant converts to zero or to empty text; a null one is refused unless the target
    // is VT_NULL itself.
    ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 0);
    ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(out), "");
    Var null;
    null.vt = VT_NULL;
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_NULL), S_OK);
    Var error;
    error.vt = VT_ERROR;
    error.scode = DISP_E_PARAMNOTFOUND;
    EXPECT_EQ(VariantChangeType(&out, &error, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    // A by-reference type cannot be a target, and that is reported ahead of the mismatch the error
    // value would give.
    EXPECT_EQ(VariantChangeType(&out, &error, 0, VT_BOOL | VT_BYREF), DISP_E_BADVARTYPE);
    Var bad;
    bad.vt = 0x7F;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    // Put back to a valid type before bad goes out of scope.
    bad.vt = VT_EMPTY;

    // By reference: converted and copied from the referenced value, which stays the owner's.
    LONG number = 17;
    Var ref;
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &number;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(out), "17");
    BSTR owned = telvio::com::AnsiToBstr("kept");
    Var strRef;
    strRef.vt = VT_BSTR | VT_BYREF;
    strRef.pbstrVal = &owned;
    Var copy;
    ASSERT_EQ(VariantCopyInd(&copy, &strRef), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    // A different pointer shows that the text was duplicated, so copy and owned are each freed on
    // their own.
    EXPECT_NE(copy.bstrVal, owned);
    EXPECT_EQ(Text(copy), "kept");
    ASSERT_EQ(VariantCopy(&out, &strRef), S_OK); // the reference itself
    EXPECT_EQ(out.pbstrVal, &owned);
    // If this clear freed the string, the SysFreeString below would free it a second time.
    EXPECT_EQ(VariantClear(&out), S_OK); // frees nothing it does not own
    SysFreeString(owned);
    // In place.
    Var inPlace("123");
    // Source and destination are one variant, so the text has to be read before the number takes
    // its place.
    ASSERT_EQ(VariantChangeType(&inPlace, &inPlace, 0, VT_I2), S_OK);
    EXPECT_EQ(inPlace.vt, VT_I2);
    EXPECT_EQ(inPlace.iVal, 123);
}

TEST(ComVariant, CopiesAndClearsOwnedValues) {
    comtest::InstallTestServer();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IDispatch* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    {
        Var a, b;
        a.vt = VT_DISPATCH;
        a.pdispVal = object;
        // a needs a reference of its own; without this, clearing a would give up the one object
        // holds from CoCreateInstance.
        object->AddRef();
        ASSERT_EQ(VariantCopy(&b, &a), S_OK); // adds a reference
        // The object's value property stands for it in a conversion.
        Var seven(7);
        ASSERT_EQ(telvio::com::InvokeDispatch(object, kDispValue, DISPATCH_PROPERTYPUT, nullptr, &seven, 1), S_OK);
        Var text;
        ASSERT_EQ(VariantChangeType(&text, &b, 0, VT_BSTR), S_OK);
        EXPECT_EQ(Text(text), "7");
        // VARIANT_NOVALUEPROP keeps the conversion from asking the object for its value, which
        // leaves nothing to turn into a number.
        EXPECT_EQ(VariantChangeType(&text, &b, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
        Var unknown;
        // Takes the third reference, beside those held by a and b.
        ASSERT_EQ(VariantChangeType(&unknown, &b, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(unknown.vt, VT_UNKNOWN);
    } // three references released; the object's own one is left
    // Release returns the remaining count, so 0 means no copy leaked a reference. It comes before
    // CoUninitialize, while COM is still up.
    EXPECT_EQ(object->Release(), 0u);
    CoUninitialize();
}
