// VARIANT: copying, clearing and the conversions between the types in use, en-US forms for text.
#include "com/oleauto.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Gatekeeper for the public functions below. VT_EMPTY and VT_NULL have no storage to point at, so
// they are refused with VT_BYREF; VT_VARIANT is the reverse and is accepted only by reference,
// since a variant cannot hold another one by value.
bool IsKnownType(VARTYPE vt) {
    switch (vt & VT_TYPEMASK) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        break;
    default:
        return false;
    }
    if (vt & VT_ARRAY)
        return false; // safe arrays are not provided
    VARTYPE base = vt & VT_TYPEMASK;
    if (vt & VT_BYREF)
        return base != VT_EMPTY && base != VT_NULL;
    return base != VT_VARIANT;
}

// The value a conversion starts from.
struct Value {
    // The kind decides which field below counts. integer holds Integer, Boolean as -1 or 0, the
    // code of an Error, and Currency in ten-thousandths; real holds Real and Date.
    enum Kind { Empty, Null, Integer, Real, Boolean, Currency, Date, String, Error, Object } kind = Empty;
    LONGLONG integer = 0;
    double real = 0;
    std::u16string text;
    IUnknown* object = nullptr; // not owned
    bool isDispatch = false;
    bool isSingle = false;
};

// Reduces a variant to one of the kinds above, so that Convert needs no case for each pair of
// types. A reference to a variant is followed recursively. Text is copied, but an object pointer
// is borrowed without AddRef, so the source must stay alive until the conversion is done.
HRESULT Read(const VARIANT& v, Value* out) {
    VARTYPE vt = v.vt;
    if (vt == (VT_BYREF | VT_VARIANT))
        return v.pvarVal ? Read(*v.pvarVal, out) : E_INVALIDARG;
    bool ref = (vt & VT_BYREF) != 0;
    // The typed pointer members share their storage with byref, so this one test covers each
    // dereference below.
    if (ref && !v.byref)
        return E_INVALIDARG;
    auto integer = [&](LONGLONG x) {
        out->kind = Value::Integer;
        out->integer = x;
        return S_OK;
    };
    switch (vt & ~VT_BYREF) {
    case VT_EMPTY:
        out->kind = Value::Empty;
        return S_OK;
    case VT_NULL:
        out->kind = Value::Null;
        return S_OK;
    case VT_I1:
        return integer(ref ? *v.pcVal : v.cVal);
    case VT_UI1:
        return integer(ref ? *v.pbVal : v.bVal);
    case VT_I2:
        return integer(ref ? *v.piVal : v.iVal);
    case VT_UI2:
        return integer(ref ? *v.puiVal : v.uiVal);
    case VT_I4:
        return integer(ref ? *v.plVal : v.lVal);
    case VT_UI4:
        return integer(ref ? *v.pulVal : v.ulVal);
    case VT_INT:
        return integer(ref ? *v.pintVal : v.intVal);
    case VT_UINT:
        return integer(ref ? *v.puintVal : v.uintVal);
    case VT_R4:
        out->kind = Value::Real;
        out->isSingle = true;
        out->real = ref ? *v.pfltVal : v.fltVal;
        return S_OK;
    case VT_R8:
        out->kind = Value::Real;
        out->real = ref ? *v.pdblVal : v.dblVal;
        return S_OK;
    case VT_DATE:
        out->kind = Value::Date;
        out->real = ref ? *v.pdate : v.date;
        return S_OK;
    case VT_CY:
        out->kind = Value::Currency;
        out->integer = (ref ? *v.pcyVal : v.cyVal).int64;
        return S_OK;
    case VT_BOOL:
        out->kind = Value::Boolean;
        // Any nonzero flag is normalised to -1, the numeric value of VARIANT_TRUE, so a flag of 1
        // also converts to the number -1.
        out->integer = (ref ? *v.pboolVal : v.boolVal) ? -1 : 0;
        return S_OK;
    case VT_ERROR:
        out->kind = Value::Error;
        out->integer = ref ? *v.pscode : v.scode;
        return S_OK;
    case VT_BSTR: {
        BSTR s = ref ? *v.pbstrVal : v.bstrVal;
        out->kind = Value::String;
        // A null BSTR counts as empty text: SysStringLen gives 0 for it, and the literal only
        // supplies a valid pointer.
        out->text.assign(s ? s : u"", SysStringLen(s));
        return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
        out->kind = Value::Object;
        out->isDispatch = (vt & ~VT_BYREF) == VT_DISPATCH;
        out->object = ref ? (out->isDispatch ? static_cast<IUnknown*>(*v.ppdispVal) : *v.ppunkVal)
                          : (out->isDispatch ? static_cast<IUnknown*>(v.pdispVal) : v.punkVal);
        return S_OK;
    default:
        return DISP_E_BADVARTYPE;
    }
}

// Numbers in the en-US form: spaces around, a sign, digits with "," group separators, a "." fraction and an
// exponent.
bool ParseNumber(const std::u16string& text, double* out) {
    // The text is checked here and rebuilt as plain ASCII for from_chars, which knows neither
    // separators nor outer blanks. " -1,234.5e2 " becomes "-1234.5e2" and gives -123450. Commas
    // are dropped wherever they follow a digit in the integer part; the size of the groups is not
    // checked.
    std::string clean;
    std::size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        --n;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        clean.push_back(static_cast<char>(text[i++]));
    bool digits = false, point = false, exponent = false;
    for (; i < n; ++i) {
        char16_t c = text[i];
        if (c >= '0' && c <= '9') {
            clean.push_back(static_cast<char>(c));
            digits = true;
        } else if (c == ',' && digits && !point && !exponent) {
            // group separator
        } else if (c == '.' && !point && !exponent) {
            clean.push_back('.');
            point = true;
        } else if ((c == 'e' || c == 'E') && digits && !exponent) {
            clean.push_back('e');
            exponent = true;
            if (i + 1 < n && (text[i + 1] == '+' || text[i + 1] == '-'))
                clean.push_back(static_cast<char>(text[++i]));
            // An exponent needs something after its letter and optional sign, so "1e" and "1e+"
            // are refused here.
            if (i + 1 >= n)
                return false;
        } else {
            return false;
        }
    }
    // Catches empty text, a lone sign and a lone point; ".5" and "5." pass.
    if (!digits)
        return false;
    const char* begin = clean.c_str();
    // from_chars accepts a leading minus but no plus.
    if (*begin == '+')
        ++begin;
    auto [end, ec] = std::from_chars(begin, clean.c_str() + clean.size(), *out);
    if (ec == std::errc::result_out_of_range) {
        *out = std::numeric_limits<double>::infinity();
        return true;
    }
    return ec == std::errc() && end == clean.c_str() + clean.size();
}

// Only ASCII letters of a are folded, so b must be given in lower case.
bool EqualsIgnoringCase(const std::u16string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char16_t>(a[i] - 'A' + 'a') : a[i];
        if (c != static_cast<char16_t>(b[i]))
            return false;
    }
    return true;
}

std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Limiting the digits hides the binary remainder: at 15 digits 0.1 + 0.2 prints as "0.3". Large
// and small magnitudes switch to exponent form, where to_chars writes "1e+20" and the loop below
// makes it "1E+20".
std::u16string FormatReal(double x, int precision) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, precision);
    std::string s(buf, ec == std::errc() ? end : buf);
    for (char& c : s)
        if (c == 'e')
            c = 'E';
    return Widen(s);
}

std::u16string FormatCurrency(LONGLONG amount) {
    bool negative = amount < 0;
    // Negating in unsigned arithmetic keeps the smallest LONGLONG defined, whose magnitude does
    // not fit the signed type.
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(amount) : amount;
    std::string s = std::to_string(magnitude / 10000);
    unsigned long long fraction = magnitude % 10000;
    if (fraction) {
        // Adding 10000 keeps the leading zeros of the fraction. For an amount of 10500 the
        // fraction is 500, 10500 without its first digit is "0500", and trimming the end leaves
        // "05", so the text is "1.05".
        std::string f = std::to_string(fraction + 10000).substr(1);
        while (f.back() == '0')
            f.pop_back();
        s += "." + f;
    }
    return Widen(negative ? "-" + s : s);
}

// Civil date from a day count (days since 1970-01-01).
void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years that start in March the leap day comes
    // last and does not shift the months before it.
    z += 719468;
    // An era is 400 years, or 146097 days. The adjustment makes the division round down for
    // negative counts, so doe stays in 0..146096: z = -1 gives era -1 and doe 146096.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March = 0. For 1900-01-01, z is 693901 after the shift, era 4, doe
    // 109513, yoe 299 and doy 306; mp is then 10, which gives day 1 and month 1, and the year 1899
    // moves on to 1900 because January and February belong to the next civil year.
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = year + (*m <= 2);
}

// "M/d/yyyy h:mm:ss AM", the date alone at midnight and the time alone on day 0, as en-US shows it.
HRESULT FormatDate(double date, std::u16string* out) {
    // The upper bound is exclusive, so any time on day 2958465, 12/31/9999, is still accepted. NaN
    // and infinities are refused before the casts below.
    if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0)
        return DISP_E_OVERFLOW;
    // Negative dates count the day backwards and the time forwards.
    double day = std::trunc(date);
    // The time is the distance from the whole day, whatever the sign: -1.25 is day -1 at 6:00:00
    // AM, shown as "12/29/1899 6:00:00 AM".
    double fraction = std::fabs(date - day);
    long long seconds = std::llround(fraction * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        day += date < 0 ? -1 : 1;
    }
    std::string text;
    // Date 0 has neither a day nor a time to show and still prints its date, "12/30/1899", so the
    // result is never empty.
    if (day != 0 || seconds == 0) {
        long long y;
        unsigned m, d;
        // Automation days count from 1899-12-30, which lies 25569 days before 1970-01-01. Day 2
        // therefore passes -25567 and gives 1/1/1900.
        CivilFromDays(static_cast<long long>(day) - 25569, &y, &m, &d);
        text = std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y);
    }
    if (seconds) {
        long long h = seconds / 3600, mi = seconds / 60 % 60, s = seconds % 60;
        char buf[32];
        // Hours 0 and 12 both show as 12: 0.5 gives "12:00:00 PM", and half an hour after midnight
        // gives "12:30:00 AM".
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld %s", h % 12 == 0 ? 12 : h % 12, mi, s, h < 12 ? "AM" : "PM");
        text += text.empty() ? buf : std::string(" ") + buf;
    }
    *out = Widen(text);
    return S_OK;
}

// The common path for numeric targets. Null, Error and Object have no numeric value and fail with
// a type mismatch, as does text that ParseNumber refuses.
HRESULT ToReal(const Value& v, double* out) {
    switch (v.kind) {
    case Value::Empty:
        *out = 0;
        return S_OK;
    case Value::Integer:
    case Value::Boolean:
        *out = static_cast<double>(v.integer);
        return S_OK;
    case Value::Currency:
        *out = static_cast<double>(v.integer) / 10000.0;
        return S_OK;
    case Value::Real:
    case Value::Date:
        *out = v.real;
        return S_OK;
    case Value::String:
        return ParseNumber(v.text, out) ? S_OK : DISP_E_TYPEMISMATCH;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Integers from reals round half to even, as automation does.
HRESULT ToInteger(const Value& v, LONGLONG low, LONGLONG high, LONGLONG* out) {
    // These kinds stay in integer arithmetic and need no rounding; Empty counts as 0.
    if (v.kind == Value::Integer || v.kind == Value::Boolean || v.kind == Value::Empty) {
        LONGLONG x = v.kind == Value::Empty ? 0 : v.integer;
        // VARIANT_TRUE in an unsigned type is all bits set.
        if (v.kind == Value::Boolean && x < 0 && low == 0)
            x = high;
        if (x < low || x > high)
            return DISP_E_OVERFLOW;
        *out = x;
        return S_OK;
    }
    double x;
    if (v.kind == Value::Currency) {
        x = static_cast<double>(v.integer) / 10000.0;
    } else {
        HRESULT hr = ToReal(v, &x);
        if (FAILED(hr))
            return hr;
    }
    // Rounds by the current floating-point mode, by default to nearest even: 2.5 gives 2 and 3.5
    // gives 4.
    x = std::nearbyint(x);
    // Written as a negated range test so that NaN, for which every comparison is false, is refused
    // too. Rounding comes first, so 255.4 fits a VT_UI1 and 255.5 overflows.
    if (!(x >= static_cast<double>(low) && x <= static_cast<double>(high)))
        return DISP_E_OVERFLOW;
    *out = static_cast<LONGLONG>(x);
    return S_OK;
}

HRESULT ToString(const Value& v, USHORT flags, std::u16string* out) {
    switch (v.kind) {
    case Value::Empty:
        out->clear();
        return S_OK;
    case Value::Integer:
        *out = Widen(std::to_string(v.integer));
        return S_OK;
    case Value::Boolean:
        *out = (flags & VARIANT_ALPHABOOL) || (flags & VARIANT_LOCALBOOL) ? (v.integer ? u"True" : u"False")
                                                                          : (v.integer ? u"-1" : u"0");
        return S_OK;
    case Value::Real:
        *out = FormatReal(v.real, v.isSingle ? 7 : 15);
        return S_OK;
    case Value::Currency:
        *out = FormatCurrency(v.integer);
        return S_OK;
    case Value::Date:
        return FormatDate(v.real, out);
    case Value::String:
        *out = v.text;
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ToBool(const Value& v, VARIANT_BOOL* out) {
    // The words are tried first. Other text goes on to ToReal, so "2" is true, "0" is false and
    // "abc" is a type mismatch.
    if (v.kind == Value::String) {
        if (EqualsIgnoringCase(v.text, "true") || EqualsIgnoringCase(v.text, "#true#")) {
            *out = VARIANT_TRUE;
            return S_OK;
        }
        if (EqualsIgnoringCase(v.text, "false") || EqualsIgnoringCase(v.text, "#false#")) {
            *out = VARIANT_FALSE;
            return S_OK;
        }
    }
    if (v.kind == Value::Integer || v.kind == Value::Boolean || v.kind == Value::Currency) {
        *out = v.integer ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    double x;
    HRESULT hr = ToReal(v, &x);
    if (FAILED(hr))
        return hr;
    *out = x != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Builds the target value in out, which must not own anything yet because it is overwritten
// without a clear. vt is set last, so after a failure out is still VT_EMPTY, whatever its value
// field holds, and clearing it releases nothing.
HRESULT Convert(const Value& v, USHORT flags, VARTYPE vt, VARIANT* out) {
    VariantInit(out);
    // Null and Error convert only to their own type, so they are settled before the switch, which
    // then refuses VT_NULL and VT_ERROR for the remaining kinds.
    if (v.kind == Value::Null)
        return vt == VT_NULL ? (out->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
    if (v.kind == Value::Error)
        return vt == VT_ERROR ? (out->vt = VT_ERROR, out->scode = static_cast<SCODE>(v.integer), S_OK)
                              : DISP_E_TYPEMISMATCH;
    LONGLONG x = 0;
    HRESULT hr = S_OK;
    auto integer = [&](LONGLONG low, LONGLONG high) { return ToInteger(v, low, high, &x); };
    switch (vt) {
    case VT_EMPTY:
        return S_OK;
    case VT_NULL:
        return DISP_E_TYPEMISMATCH;
    case VT_ERROR:
        return DISP_E_TYPEMISMATCH;
    case VT_I1:
        hr = integer(-128, 127);
        out->cVal = static_cast<CHAR>(x);
        break;
    case VT_UI1:
        hr = integer(0, 255);
        out->bVal = static_cast<BYTE>(x);
        break;
    case VT_I2:
        hr = integer(-32768, 32767);
        out->iVal = static_cast<SHORT>(x);
        break;
    case VT_UI2:
        hr = integer(0, 65535);
        out->uiVal = static_cast<USHORT>(x);
        break;
    case VT_I4:
    case VT_INT:
        // VT_INT and VT_I4 have the same size and share the union's storage, so writing lVal
        // serves both; the unsigned pair below works alike through ulVal.
        hr = integer(INT32_MIN, INT32_MAX);
        out->lVal = static_cast<LONG>(x);
        break;
    case VT_UI4:
    case VT_UINT:
        hr = integer(0, UINT32_MAX);
        out->ulVal = static_cast<ULONG>(x);
        break;
    case VT_R4: {
        double d;
        hr = ToReal(v, &d);
        // Checked as a double, since a magnitude beyond the float range cannot be narrowed: 1e39
        // is an overflow.
        if (SUCCEEDED(hr) && std::fabs(d) > std::numeric_limits<float>::max())
            hr = DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(d);
        break;
    }
    case VT_R8:
    case VT_DATE: {
        if (vt == VT_DATE && v.kind == Value::String)
            return DISP_E_TYPEMISMATCH; // dates are not read from text
        double d;
        hr = ToReal(v, &d);
        if (SUCCEEDED(hr) && !std::isfinite(d))
            hr = DISP_E_OVERFLOW;
        if (SUCCEEDED(hr) && vt == VT_DATE && (d < -657434.0 || d >= 2958466.0))
            hr = DISP_E_OVERFLOW;
        out->dblVal = d;
        break;
    }
    case VT_CY: {
        // Currency to currency bypasses double, whose 53-bit mantissa would lose the last digits
        // of large amounts.
        if (v.kind == Value::Currency) {
            out->cyVal.int64 = v.integer;
            break;
        }
        double d;
        hr = ToReal(v, &d);
        d = std::nearbyint(d * 10000.0);
        // d is now in ten-thousandths, so 1.5 is 15000. The upper bound is exclusive because the
        // literal rounds to 2 to the power 63, one more than LONGLONG can hold; NaN fails the test
        // as well.
        if (SUCCEEDED(hr) && !(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
            hr = DISP_E_OVERFLOW;
        out->cyVal.int64 = SUCCEEDED(hr) ? static_cast<LONGLONG>(d) : 0;
        break;
    }
    case VT_BOOL:
        hr = ToBool(v, &out->boolVal);
        break;
    case VT_BSTR: {
        std::u16string text;
        hr = ToString(v, flags, &text);
        if (SUCCEEDED(hr)) {
            out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!out->bstrVal)
                hr = E_OUTOFMEMORY;
        }
        break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        if (v.kind != Value::Object)
            return DISP_E_TYPEMISMATCH;
        // A null object pointer is a valid value and converts to a null pointer of either
        // interface type.
        if (!v.object) {
            out->punkVal = nullptr;
            break;
        }
        void* itf = nullptr;
        // Even for the same type the interface is queried again, which gives out a reference of
        // its own; the one in v is only borrowed.
        if (FAILED(v.object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &itf)))
            return DISP_E_TYPEMISMATCH;
        out->punkVal = static_cast<IUnknown*>(itf);
        break;
    }
    default:
        return DISP_E_BADVARTYPE;
    }
    if (FAILED(hr))
        return hr;
    out->vt = vt;
    return S_OK;
}

} // namespace

// Overwrites without releasing, so it is meant for storage that holds no value yet. A variant that
// owns a string or an object goes through VariantClear.
void VariantInit(VARIANTARG* pvarg) {
    if (pvarg) {
        std::memset(pvarg, 0, sizeof *pvarg);
        pvarg->vt = VT_EMPTY;
    }
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    if (!IsKnownType(pvarg->vt))
        return DISP_E_BADVARTYPE;
    // The switch compares the whole tag, so a VT_BYREF variant reaches the default case: what it
    // points to belongs to someone else and is not freed. An unknown type was refused above with
    // the variant left unchanged.
    switch (pvarg->vt) {
    case VT_BSTR:
        SysFreeString(pvarg->bstrVal);
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (pvarg->punkVal)
            pvarg->punkVal->Release();
        break;
    default:
        break;
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    if (!IsKnownType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    // The new value is completed in a local before the destination is touched, so an allocation
    // failure leaves the destination as it was. It also covers a source string or object that is
    // kept alive only by the destination.
    VARIANT copy = *pvargSrc;
    if (copy.vt == VT_BSTR && copy.bstrVal) {
        // Copying by byte length keeps embedded zeros and an odd last byte, which a copy by
        // characters would lose.
        copy.bstrVal =
            SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal), SysStringByteLen(pvargSrc->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal) {
        copy.punkVal->AddRef();
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination holds an unknown type and was not cleared, so the string or reference
        // just acquired has to be given back.
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (!pvarDest || !pvargSrc)
        return E_INVALIDARG;
    if (!(pvargSrc->vt & VT_BYREF))
        return VariantCopy(pvarDest, pvargSrc);
    if (!IsKnownType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    if (!pvargSrc->byref)
        return E_INVALIDARG;
    // The inner variant may itself be a value or a reference; the recursion handles both.
    if (pvargSrc->vt == (VT_BYREF | VT_VARIANT))
        return VariantCopyInd(pvarDest, pvargSrc->pvarVal);
    VARIANT value;
    VariantInit(&value);
    value.vt = pvargSrc->vt & ~VT_BYREF;
    switch (value.vt) {
    // From here the value is fetched by its size alone. Signed, unsigned and floating types of one
    // width share the same union bytes, so copying the bits is enough and the tag in value.vt
    // gives them their meaning.
    case VT_I1:
    case VT_UI1:
        value.bVal = *pvargSrc->pbVal;
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        value.iVal = *pvargSrc->piVal;
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
        std::memcpy(&value.lVal, pvargSrc->byref, 4);
        break;
    case VT_R8:
    case VT_DATE:
    case VT_CY:
        std::memcpy(&value.llVal, pvargSrc->byref, 8);
        break;
    case VT_BSTR:
        value.bstrVal = *pvargSrc->pbstrVal;
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        value.punkVal = *pvargSrc->ppunkVal;
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    // value borrows the referenced string or object; VariantCopy makes them the destination's own.
    if (pvarDest == pvargSrc) {
        // In-place dereference. The destination is a VT_BYREF variant and owns nothing, so it can
        // be overwritten without a clear, and on failure it keeps its reference.
        VARIANT result;
        VariantInit(&result);
        HRESULT hr = VariantCopy(&result, &value);
        if (SUCCEEDED(hr))
            *pvarDest = result;
        return hr;
    }
    return VariantCopy(pvarDest, &value);
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt) {
    (void)lcid; // en-US is the one locale there is
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    // The target must be a plain value type. VT_BYREF is refused because the result has no storage
    // outside the variant to refer to.
    if (!IsKnownType(pvarSrc->vt) || (vt & (VT_BYREF | VT_ARRAY)) || !IsKnownType(vt) || vt == VT_VARIANT)
        return DISP_E_BADVARTYPE;
    Value value;
    HRESULT hr = Read(*pvarSrc, &value);
    if (FAILED(hr))
        return hr;
    VARIANT result;
    VariantInit(&result);
    // An object other than the wanted kind stands for its value property.
    VARIANT property;
    VariantInit(&property);
    // Conversions to VT_DISPATCH and VT_UNKNOWN keep the object itself, and VT_EMPTY needs no
    // value from it. The other targets read DISPID_VALUE through IDispatch, unless the caller
    // forbids that with VARIANT_NOVALUEPROP.
    if (value.kind == Value::Object && vt != VT_DISPATCH && vt != VT_UNKNOWN && vt != VT_EMPTY) {
        IDispatch* dispatch = nullptr;
        if ((wFlags & VARIANT_NOVALUEPROP) || !value.object ||
            FAILED(value.object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
            return DISP_E_TYPEMISMATCH;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &property,
                              nullptr, nullptr);
        dispatch->Release();
        if (FAILED(hr))
            return DISP_E_TYPEMISMATCH;
        // The value property is followed one level only. Another object is released and reported
        // as a mismatch, which also ends objects whose value property returns themselves.
        if (property.vt == VT_DISPATCH || property.vt == VT_UNKNOWN) {
            VariantClear(&property);
            return DISP_E_TYPEMISMATCH;
        }
        // Starts from a fresh Value, since Read sets only the fields of the new kind and the old
        // object pointer and flags would remain.
        value = Value();
        hr = Read(property, &value);
    }
    if (SUCCEEDED(hr))
        hr = Convert(value, wFlags, vt, &result);
    // Cleared only after Convert, because value may still borrow an object from property. When no
    // property was read this clears an empty variant.
    VariantClear(&property);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // The source may be the destination: it is read completely before the destination is cleared.
    hr = VariantClear(pvargDest);
    // A destination of unknown type cannot be cleared. It is left as it was, and the converted
    // result, which may own a string or a reference, is released instead.
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
