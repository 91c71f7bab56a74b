// Property exchange: the archive form over bytes and the property-bag form.
#include "mfc/CPropExchange.h"

#include "mfc/CFontHolder.h"
#include "mfc/CPictureHolder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Loading starts from the default and takes the stored number if there is one; saving writes
// dwVersionLoaded as passed in. Either way m_dwVersion is set for the exchanges that follow. In
// the archive form values have no names, so this call must sit at the same place on load and save.
BOOL CPropExchange::ExchangeVersion(DWORD& dwVersionLoaded, DWORD dwVersionDefault, BOOL) {
    DWORD version = m_bLoading ? dwVersionDefault : dwVersionLoaded;
    BOOL ok = ExchangeProp("_Version", VT_UI4, &version, &dwVersionDefault);
    dwVersionLoaded = version;
    m_dwVersion = version;
    return ok;
}

namespace {

// The value of a FONTDESC-like record, as both forms keep it.
struct FontRecord {
    std::string name;
    // In CY units, ten-thousandths of a point: 12 points is 120000.
    LONGLONG size = 0;
    SHORT weight = FW_NORMAL;
    SHORT charset = DEFAULT_CHARSET;
    BYTE flags = 0;

    // Takes a snapshot through the font's getters. Fields start with usable values, and the name's
    // BSTR belongs to this code, so it is freed after conversion.
    static FontRecord Of(LPFONT font) {
        FontRecord r;
        BSTR name = nullptr;
        CY size{};
        BOOL italic = FALSE, underline = FALSE, strike = FALSE;
        font->get_Name(&name);
        r.name = telvio::com::BstrToAnsi(name);
        SysFreeString(name);
        font->get_Size(&size);
        r.size = size.int64;
        font->get_Weight(&r.weight);
        font->get_Charset(&r.charset);
        font->get_Italic(&italic);
        font->get_Underline(&underline);
        font->get_Strikethrough(&strike);
        // Italic is 1, underline 2 and strikethrough 4, so italic with strikethrough gives 5.
        // Boldness is carried by the weight.
        r.flags = static_cast<BYTE>((italic ? 1 : 0) | (underline ? 2 : 0) | (strike ? 4 : 0));
        return r;
    }

    void ApplyTo(CFontHolder& font) const {
        // The descriptor only points at this buffer, so it has to live until InitializeFont
        // returns.
        std::u16string wide = telvio::com::AnsiToWide(name);
        FONTDESC desc = {sizeof(FONTDESC), wide.data(),     {}, weight, charset, (flags & 1) != 0,
                         (flags & 2) != 0, (flags & 4) != 0};
        // cySize is left zero in the initialiser above and set here through its 64-bit member.
        desc.cySize.int64 = size;
        font.InitializeFont(&desc);
    }
};

// Copies a property's default into its variable, by the variable's type.
void CopyDefault(VARTYPE vt, void* pv, const void* def) {
    switch (vt) {
    case VT_I2:
        std::memcpy(pv, def, 2);
        break;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
        std::memcpy(pv, def, 4);
        break;
    case VT_R8:
        std::memcpy(pv, def, 8);
        break;
    case VT_BOOL:
        *static_cast<BOOL*>(pv) = *static_cast<const BOOL*>(def);
        break;
    // For VT_BSTR both pointers are to CString objects, not BSTRs, so the string must be assigned
    // rather than copied as bytes.
    case VT_BSTR:
        *static_cast<CString*>(pv) = *static_cast<const CString*>(def);
        break;
    default:
        break;
    }
}

// Stores values one after another without names or type tags, so loading must make the same calls
// in the same order as saving. The byte vector is borrowed and must outlive this object. Saving
// appends; loading moves pos_ forward, and ended_ marks that the data can no longer be followed.
class ArchivePropExchange final : public CPropExchange {
public:
    ArchivePropExchange(BOOL loading, std::vector<BYTE>* bytes) : CPropExchange(loading), bytes_(bytes) {}

    BOOL ExchangeProp(LPCSTR, VARTYPE vt, void* pv, const void* pvDefault) override {
        if (!m_bLoading) {
            switch (vt) {
            case VT_I2:
                Put(pv, 2);
                break;
            case VT_I4:
            case VT_UI4:
            case VT_R4:
                Put(pv, 4);
                break;
            case VT_R8:
                Put(pv, 8);
                break;
            // A BOOL takes a single byte, 0 or 1, not the four it has in memory.
            case VT_BOOL: {
                BYTE b = *static_cast<BOOL*>(pv) ? 1 : 0;
                Put(&b, 1);
                break;
            }
            case VT_BSTR:
                PutString(*static_cast<CString*>(pv));
                break;
            default:
                return FALSE;
            }
            return TRUE;
        }
        bool ok = false;
        switch (vt) {
        case VT_I2:
            ok = Get(pv, 2);
            break;
        case VT_I4:
        case VT_UI4:
        case VT_R4:
            ok = Get(pv, 4);
            break;
        case VT_R8:
            ok = Get(pv, 8);
            break;
        case VT_BOOL: {
            BYTE b = 0;
            ok = Get(&b, 1);
            if (ok)
                *static_cast<BOOL*>(pv) = b ? TRUE : FALSE;
            break;
        }
        case VT_BSTR:
            ok = GetString(*static_cast<CString*>(pv));
            break;
        default:
            return FALSE;
        }
        // The result is false even when the default was used, so callers can tell a stored value
        // from a default. Without a default the variable keeps what it had.
        if (!ok && pvDefault)
            CopyDefault(vt, pv, pvDefault);
        return ok;
    }

    BOOL ExchangeFontProp(LPCSTR, CFontHolder& font, const FONTDESC* desc, LPFONTDISP ambient) override {
        if (!m_bLoading) {
            // The marker byte is 0x00 when a font follows and 0xFF when there is none. A font
            // named "Arial" takes 20 bytes: 1 for the marker, 6 for the name with its length, 8
            // for the size, 2 each for weight and charset, and 1 for the flags.
            BYTE flag = font.m_pFont ? 0x00 : 0xFF;
            Put(&flag, 1);
            if (font.m_pFont) {
                FontRecord r = FontRecord::Of(font.m_pFont);
                PutString(r.name.c_str());
                Put(&r.size, 8);
                Put(&r.weight, 2);
                Put(&r.charset, 2);
                Put(&r.flags, 1);
            }
            return TRUE;
        }
        BYTE flag = 0xFF;
        FontRecord r;
        CString name;
        // The fields go into a local record first, so a record cut short never reaches the font
        // half filled. The && chain keeps the reads in the order they were written.
        if (Get(&flag, 1) && flag == 0x00 && GetString(name) && Get(&r.size, 8) && Get(&r.weight, 2) &&
            Get(&r.charset, 2) && Get(&r.flags, 1)) {
            r.name = static_cast<LPCSTR>(name);
            r.ApplyTo(font);
            return TRUE;
        }
        font.InitializeFont(desc, ambient);
        // A stored "no font" marker is a successful load even though the default font is used.
        // Running out of bytes, or any other marker, is a failure.
        return flag == 0xFF && !ended_;
    }

    BOOL ExchangePictureProp(LPCSTR, CPictureHolder& picture) override {
        if (!m_bLoading) {
            std::vector<BYTE> file = PictureFile(picture);
            // Pictures that are not bitmaps, and bitmaps that cannot be saved, come back as an
            // empty file and are stored as "no picture".
            BYTE flag = file.empty() ? 0xFF : 0x00;
            Put(&flag, 1);
            if (!file.empty()) {
                DWORD size = static_cast<DWORD>(file.size());
                Put(&size, 4);
                Put(file.data(), size);
            }
            return TRUE;
        }
        BYTE flag = 0xFF;
        DWORD size = 0;
        if (!Get(&flag, 1) || flag == 0xFF) {
            picture.CreateEmpty();
            // True for a stored "no picture" marker, false if the marker itself could not be read.
            return !ended_;
        }
        std::vector<BYTE> file;
        // The length is compared with what is left before anything is copied. pos_ never passes
        // the end, so the subtraction cannot wrap.
        if (Get(&size, 4) && size <= bytes_->size() - pos_) {
            file.assign(bytes_->begin() + static_cast<std::ptrdiff_t>(pos_),
                        bytes_->begin() + static_cast<std::ptrdiff_t>(pos_ + size));
            pos_ += size;
        } else {
            // The next value's position is unknown now, so the following reads are made to fail
            // and fall back to their defaults.
            ended_ = true;
        }
        // When the length was bad, file is empty, no bitmap results and the picture is set to
        // empty below.
        HBITMAP bitmap = BitmapFromFile(file);
        if (!bitmap || !picture.CreateFromBitmap(bitmap, nullptr, TRUE)) {
            // Ownership passes to the picture only on success, so a refused bitmap is deleted
            // here.
            if (bitmap)
                DeleteObject(bitmap);
            picture.CreateEmpty();
            return FALSE;
        }
        return TRUE;
    }

private:
    static std::vector<BYTE> PictureFile(CPictureHolder& picture) {
        std::vector<BYTE> file;
        if (!picture.m_pPict || picture.GetType() != PICTYPE_BITMAP)
            return file;
        IStream* stream = nullptr;
        // With TRUE the stream owns its memory block and frees it on the final Release.
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
            return file;
        LONG size = 0;
        if (SUCCEEDED(picture.m_pPict->SaveAsFile(stream, TRUE, &size)) && size > 0) {
            LARGE_INTEGER zero{};
            // Saving leaves the stream position after the written data, so it is rewound before
            // reading.
            stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            file.resize(static_cast<std::size_t>(size));
            ULONG read = 0;
            stream->Read(file.data(), static_cast<ULONG>(size), &read);
            // Keeps only the bytes actually read; a failed read gives an empty file, which means
            // no picture.
            file.resize(read);
        }
        stream->Release();
        return file;
    }

    // A BMP file: the 14-byte file header, the information header (with its colour table) and the bits.
    static HBITMAP BitmapFromFile(const std::vector<BYTE>& file) {
        // The smallest accepted size is 54 bytes: 14 of file header and 40 of information header.
        if (file.size() < 14 + sizeof(BITMAPINFOHEADER) || file[0] != 'B' || file[1] != 'M')
            return nullptr;
        DWORD offBits = 0;
        // The offset of the bits sits at byte 10, which is not aligned for a DWORD, so it is
        // copied out.
        std::memcpy(&offBits, &file[10], 4);
        BITMAPINFOHEADER header;
        std::memcpy(&header, &file[14], sizeof header);
        if (offBits >= file.size() || header.biSize < sizeof header || 14 + header.biSize > file.size())
            return nullptr;
        // Everything between the file header and the bits, colour table included. With 256 colours
        // the bits start at 14 + 40 + 1024 = 1078, and this block is 1064 bytes.
        std::vector<BYTE> info(file.begin() + 14, file.begin() + offBits);
        HDC screen = GetDC(nullptr);
        // Creates a bitmap matching the screen's format; the caller owns it.
        HBITMAP bitmap = CreateDIBitmap(screen, &header, CBM_INIT, &file[offBits],
                                        reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
        return bitmap;
    }

    // Appends the value's bytes as they lie in memory, without padding or alignment.
    void Put(const void* data, std::size_t size) {
        auto* p = static_cast<const BYTE*>(data);
        bytes_->insert(bytes_->end(), p, p + size);
    }
    // Reads all of size or nothing. Once a read falls short, ended_ makes later ones fail too,
    // even if they would fit, so they cannot pick up bytes belonging to another value.
    bool Get(void* data, std::size_t size) {
        if (ended_ || bytes_->size() - pos_ < size) {
            ended_ = true;
            return false;
        }
        std::memcpy(data, bytes_->data() + pos_, size);
        pos_ += size;
        return true;
    }
    void PutString(const CString& text) {
        DWORD length = static_cast<DWORD>(text.GetLength());
        // The length prefix grows with the string: one byte up to 254, then 0xFF and a WORD, then
        // 0xFF, 0xFFFF and a DWORD. A length of 300 is written FF 2C 01. The WORD form stops at
        // 65533, because 0xFFFE marks a UTF-16 string and 0xFFFF announces the DWORD.
        if (length < 0xFF) {
            BYTE b = static_cast<BYTE>(length);
            Put(&b, 1);
        } else if (length < 0xFFFE) {
            BYTE b = 0xFF;
            WORD w = static_cast<WORD>(length);
            Put(&b, 1);
            Put(&w, 2);
        } else {
            BYTE b = 0xFF;
            WORD w = 0xFFFF;
            Put(&b, 1);
            Put(&w, 2);
            Put(&length, 4);
        }
        Put(static_cast<LPCSTR>(text), length);
    }
    // Undoes PutString, widening the length step by step as the markers ask. The text is assigned
    // only after the whole string is known to be present, so on failure it keeps its old value.
    bool GetString(CString& text) {
        BYTE b = 0;
        if (!Get(&b, 1))
            return false;
        DWORD length = b;
        if (b == 0xFF) {
            WORD w = 0;
            if (!Get(&w, 2))
                return false;
            length = w;
            if (w == 0xFFFE) { // UTF-16 strings are not written by controls
                ended_ = true;
                return false;
            }
            if (w == 0xFFFF && !Get(&length, 4))
                return false;
        }
        if (bytes_->size() - pos_ < length) {
            ended_ = true;
            return false;
        }
        // The stored characters have no terminator, so the length is passed explicitly.
        text = CString(reinterpret_cast<LPCSTR>(bytes_->data() + pos_), static_cast<int>(length));
        pos_ += length;
        return true;
    }

    std::vector<BYTE>* bytes_;
    std::size_t pos_ = 0;
    bool ended_ = false;
};

// Stores each value under its name, so the order of calls does not matter and a property that
// cannot be read affects only itself. The bag pointer is held without a reference, so the caller
// must keep the bag alive. The saveAll argument has no effect.
class BagPropExchange final : public CPropExchange {
public:
    BagPropExchange(BOOL loading, IPropertyBag* bag, BOOL saveAll) : CPropExchange(loading), bag_(bag) {
        (void)saveAll;
    }

    BOOL ExchangeProp(LPCSTR name, VARTYPE vt, void* pv, const void* pvDefault) override {
        std::u16string wide = telvio::com::AnsiToWide(name);
        VARIANT v;
        VariantInit(&v);
        if (!m_bLoading) {
            switch (vt) {
            case VT_I2:
                v.vt = VT_I2;
                v.iVal = *static_cast<SHORT*>(pv);
                break;
            case VT_I4:
                v.vt = VT_I4;
                v.lVal = *static_cast<LONG*>(pv);
                break;
            case VT_UI4:
                // Kept as a long of the same bits, which every bag stores.
                v.vt = VT_I4;
                // A value of 0x8000000F is kept as -2147483633, and loading casts it back to the
                // same bits.
                v.lVal = static_cast<LONG>(*static_cast<ULONG*>(pv));
                break;
            case VT_BOOL:
                v.vt = VT_BOOL;
                v.boolVal = *static_cast<BOOL*>(pv) ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case VT_R4:
                v.vt = VT_R4;
                v.fltVal = *static_cast<float*>(pv);
                break;
            case VT_R8:
                v.vt = VT_R8;
                v.dblVal = *static_cast<double*>(pv);
                break;
            case VT_BSTR:
                v.vt = VT_BSTR;
                v.bstrVal = telvio::com::AnsiToBstr(*static_cast<CString*>(pv));
                break;
            default:
                return FALSE;
            }
            HRESULT hr = bag_->Write(wide.c_str(), &v);
            // Frees the BSTR made for a string value; the bag has had its chance to copy it.
            VariantClear(&v);
            return SUCCEEDED(hr);
        }
        VARTYPE asked = vt == VT_UI4 ? static_cast<VARTYPE>(VT_I4) : vt;
        // The type set before Read tells the bag which type is wanted.
        v.vt = asked;
        HRESULT hr = bag_->Read(wide.c_str(), &v, nullptr);
        // A bag may still answer in another type, such as the text "12" for a long, so the value
        // is converted in place.
        if (SUCCEEDED(hr) && v.vt != asked)
            hr = VariantChangeType(&v, &v, 0, asked);
        // A missing or unconvertible value takes the default if one was given, but still reports
        // FALSE.
        if (FAILED(hr)) {
            VariantClear(&v);
            if (pvDefault)
                CopyDefault(vt, pv, pvDefault);
            return FALSE;
        }
        switch (vt) {
        case VT_I2:
            *static_cast<SHORT*>(pv) = v.iVal;
            break;
        case VT_I4:
            *static_cast<LONG*>(pv) = v.lVal;
            break;
        case VT_UI4:
            *static_cast<ULONG*>(pv) = static_cast<ULONG>(v.lVal);
            break;
        case VT_BOOL:
            *static_cast<BOOL*>(pv) = v.boolVal ? TRUE : FALSE;
            break;
        case VT_R4:
            *static_cast<float*>(pv) = v.fltVal;
            break;
        case VT_R8:
            *static_cast<double*>(pv) = v.dblVal;
            break;
        case VT_BSTR:
            *static_cast<CString*>(pv) = telvio::com::BstrToAnsi(v.bstrVal).c_str();
            break;
        default:
            break;
        }
        VariantClear(&v);
        return TRUE;
    }

    BOOL ExchangeFontProp(LPCSTR name, CFontHolder& font, const FONTDESC* desc, LPFONTDISP ambient) override {
        CString text;
        if (!m_bLoading) {
            // With no font nothing is written, so a later load does not find the name and uses the
            // default font.
            if (!font.m_pFont)
                return TRUE;
            FontRecord r = FontRecord::Of(font.m_pFont);
            // The whole font becomes one string of name, size, weight, charset and flags: italic
            // Arial at 12 points is "Arial;120000;400;0;1" with normal weight and charset 0.
            text.Format("%s;%lld;%d;%d;%d", r.name.c_str(), static_cast<long long>(r.size), r.weight, r.charset,
                        r.flags);
            return ExchangeProp(name, VT_BSTR, &text, nullptr);
        }
        if (ExchangeProp(name, VT_BSTR, &text, nullptr)) {
            FontRecord r;
            std::string s = static_cast<LPCSTR>(text);
            std::size_t semi = s.find(';');
            long long size = 0;
            int weight = 0, charset = 0, flags = 0;
            // All four numbers must parse; otherwise the text is disregarded and the default font
            // is used, with FALSE as the result.
            if (semi != std::string::npos &&
                std::sscanf(s.c_str() + semi + 1, "%lld;%d;%d;%d", &size, &weight, &charset, &flags) == 4) {
                r.name = s.substr(0, semi);
                r.size = size;
                r.weight = static_cast<SHORT>(weight);
                r.charset = static_cast<SHORT>(charset);
                r.flags = static_cast<BYTE>(flags);
                r.ApplyTo(font);
                return TRUE;
            }
        }
        font.InitializeFont(desc, ambient);
        return FALSE;
    }

    // Pictures are not kept in a bag: saving writes nothing, and loading sets an empty picture.
    // Both report success.
    BOOL ExchangePictureProp(LPCSTR, CPictureHolder& picture) override {
        if (m_bLoading)
            picture.CreateEmpty();
        return TRUE;
    }

private:
    IPropertyBag* bag_;
};

} // namespace

namespace telvio::mfc {

// The vector is used in place: saving appends to it and loading starts at its first byte. It must
// outlive the returned object.
std::unique_ptr<CPropExchange> CreateArchivePropExchange(BOOL bLoading, std::vector<BYTE>* bytes) {
    return std::make_unique<ArchivePropExchange>(bLoading, bytes);
}

std::unique_ptr<CPropExchange> CreateBagPropExchange(BOOL bLoading, IPropertyBag* bag, BOOL bSaveAll) {
    return std::make_unique<BagPropExchange>(bLoading, bag, bSaveAll);
}

} // namespace telvio::mfc

// The PX_ functions pair a variable with the VARTYPE that fixes its size and stored form. In the
// overloads without a default, a failed load leaves the variable as it was, so it should be
// initialised beforehand.
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue) {
    return pPX->ExchangeProp(pszPropName, VT_BOOL, &bValue, nullptr);
}
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue, BOOL bDefault) {
    return pPX->ExchangeProp(pszPropName, VT_BOOL, &bValue, &bDefault);
}
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, short& sValue) {
    return pPX->ExchangeProp(pszPropName, VT_I2, &sValue, nullptr);
}
BOOL PX_Short(CPropExchange* pPX, LPCSTR pszPropName, short& sValue, short sDefault) {
    return pPX->ExchangeProp(pszPropName, VT_I2, &sValue, &sDefault);
}
// Uses the signed type of the same width: 65535 is stored as -1 in a bag and loads back as 65535.
BOOL PX_UShort(CPropExchange* pPX, LPCSTR pszPropName, USHORT& usValue) {
    return pPX->ExchangeProp(pszPropName, VT_I2, &usValue, nullptr);
}
BOOL PX_UShort(CPropExchange* pPX, LPCSTR pszPropName, USHORT& usValue, USHORT usDefault) {
    return pPX->ExchangeProp(pszPropName, VT_I2, &usValue, &usDefault);
}
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue) {
    return pPX->ExchangeProp(pszPropName, VT_I4, &lValue, nullptr);
}
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue, LONG lDefault) {
    return pPX->ExchangeProp(pszPropName, VT_I4, &lValue, &lDefault);
}
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue) {
    return pPX->ExchangeProp(pszPropName, VT_UI4, &ulValue, nullptr);
}
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue, ULONG ulDefault) {
    return pPX->ExchangeProp(pszPropName, VT_UI4, &ulValue, &ulDefault);
}
// Colours travel as unsigned 32-bit values, so the high bit that marks system colours is
// preserved.
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue) {
    return pPX->ExchangeProp(pszPropName, VT_UI4, &clrValue, nullptr);
}
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue, OLE_COLOR clrDefault) {
    return pPX->ExchangeProp(pszPropName, VT_UI4, &clrValue, &clrDefault);
}
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue) {
    return pPX->ExchangeProp(pszPropName, VT_BSTR, &strValue, nullptr);
}
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue, LPCSTR lpszDefault) {
    // The exchange expects the default of a VT_BSTR property to be a CString, so the C string is
    // wrapped for the length of the call.
    CString def(lpszDefault);
    return pPX->ExchangeProp(pszPropName, VT_BSTR, &strValue, &def);
}
BOOL PX_Float(CPropExchange* pPX, LPCSTR pszPropName, float& floatValue) {
    return pPX->ExchangeProp(pszPropName, VT_R4, &floatValue, nullptr);
}
BOOL PX_Float(CPropExchange* pPX, LPCSTR pszPropName, float& floatValue, float floatDefault) {
    return pPX->ExchangeProp(pszPropName, VT_R4, &floatValue, &floatDefault);
}
BOOL PX_Double(CPropExchange* pPX, LPCSTR pszPropName, double& doubleValue) {
    return pPX->ExchangeProp(pszPropName, VT_R8, &doubleValue, nullptr);
}
BOOL PX_Double(CPropExchange* pPX, LPCSTR pszPropName, double& doubleValue, double doubleDefault) {
    return pPX->ExchangeProp(pszPropName, VT_R8, &doubleValue, &doubleDefault);
}
// If no stored font can be used, the font is initialised from pFontDesc and the ambient font.
BOOL PX_Font(CPropExchange* pPX, LPCSTR pszPropName, CFontHolder& font, const FONTDESC* pFontDesc,
             LPFONTDISP pFontDispAmbient) {
    return pPX->ExchangeFontProp(pszPropName, font, pFontDesc, pFontDispAmbient);
}
BOOL PX_Picture(CPropExchange* pPX, LPCSTR pszPropName, CPictureHolder& pict) {
    return pPX->ExchangePictureProp(pszPropName, pict);
}
