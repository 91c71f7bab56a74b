// Choosing and adding a file's source filter (protocol, extension and check-byte keys), and rendering a file.
#include "FilterGraph.h"

#include "FilterRegistry.h"
#include "GraphPins.h"
#include "SystemClock.h"
#include "com/oleauto.h"
#include "dshow/amfilter.h"
#include "dshow/ctlutil.h"
#include "dshow/evcode.h"
#include "dshow/uuids.h"
#include "user/winuser.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/timeapi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using namespace telvio::dshow;

namespace {

// Picks a source filter for a file, adds it to the graph and renders its outputs.
// ChooseSourceFilter looks in the registry, first by file extension and then by comparing the
// start of the file with registered check bytes, and falls back to the plain file reader.
// AddSourceFilter creates the chosen filter, adds it and loads the file; RenderFile builds on that
// and renders each output pin. The helpers up front read registry strings and parse the check-byte
// text. A step that fails after the filter was added takes it out again.
std::string Narrow(LPCWSTR s) {
    return s ? telvio::com::WideToAnsi(std::u16string_view(s)) : std::string();
}

// A missing key, a missing value and a value that is not a string all give an empty string, so
// callers need to test only for that.
std::string RegString(HKEY root, const std::string& path, const char* value) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char buf[1024];
    // One byte is held back from the size, as registry strings need not end in a zero; the
    // terminator written after the read then has room.
    DWORD type = 0, size = sizeof buf - 1;
    std::string out;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        buf[size < sizeof buf ? size : sizeof buf - 1] = 0;
        out = buf;
    }
    RegCloseKey(key);
    return out;
}

// Gives 0 to 15, or -1 for a character that is no hex digit: 'b' is 1 + 10 = 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Spaces are dropped before pairing, so "0A 1B" and "0A1B" both give 10 and 27. An odd number of
// digits fails. Empty text succeeds with no bytes, and the caller's length check has to deal with
// that.
bool ParseHex(const std::string& text, std::vector<BYTE>* out) {
    out->clear();
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = HexValue(digits[i]), lo = HexValue(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

// Empty parts are kept, which the check-byte format relies on: "0,2,,ABCD" gives four fields, the
// third being an empty mask. Dropping it would shift the bytes into the mask's place.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos)
            break;
        start = p + 1;
    }
    return parts;
}

// One check-byte value: groups of offset, count, mask, bytes; all groups must match.
bool CheckBytesMatch(const std::string& value, const std::vector<BYTE>& head, LONGLONG fileSize) {
    std::vector<std::string> f = Split(value, ',');
    if (f.size() < 4 || f.size() % 4)
        return false;
    for (size_t i = 0; i < f.size(); i += 4) {
        long long offset = std::strtoll(f[i].c_str(), nullptr, 10);
        LONG count = std::strtol(f[i + 1].c_str(), nullptr, 10);
        // Text that is no number parses as 0 and is refused here along with negative counts.
        if (count <= 0 || count > 4096)
            return false;
        // A negative offset counts from the end of the file: -128 in a file of 1000 bytes becomes
        // 872.
        if (offset < 0)
            offset += fileSize;
        std::vector<BYTE> mask, bytes;
        if (!ParseHex(f[i + 3], &bytes) || static_cast<LONG>(bytes.size()) != count)
            return false;
        // The mask may be left out, but one that is given must have exactly count bytes, or the
        // loop below would index past its end.
        if (!f[i + 2].empty() && (!ParseHex(f[i + 2], &mask) || static_cast<LONG>(mask.size()) != count))
            return false;
        // The range must lie within the bytes that were read. With 10 bytes read, offset 8 and
        // count 4 would end at 12, so the value does not match.
        if (offset < 0 || offset + count > static_cast<long long>(head.size()))
            return false;
        for (LONG k = 0; k < count; ++k) {
            BYTE m = mask.empty() ? 0xFF : mask[static_cast<size_t>(k)];
            // Only bits set in the mask are compared: a file byte 0x47 matches 0x40 under mask
            // 0xF0. Without a mask all eight bits count.
            if ((head[static_cast<size_t>(offset + k)] & m) != (bytes[static_cast<size_t>(k)] & m))
                return false;
        }
    }
    return true;
}

} // namespace

// The outputs start as the file reader with a plain byte stream, and that is what the caller gets
// with S_OK when nothing more exact is found. An extension entry wins without the file being
// opened, so an unreadable file is reported from here only when the search reaches the check
// bytes.
HRESULT CFilterGraph::ChooseSourceFilter(LPCWSTR file, CLSID* clsid, GUID* major, GUID* sub) {
    *clsid = CLSID_AsyncReader;
    *major = MEDIATYPE_Stream;
    *sub = GUID_NULL;
    std::string path = Narrow(file);
    // By extension.
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("\\/");
    // The dot must come after the last slash, or it belongs to a folder: "a.b/c" has no extension.
    // The key keeps the dot, as in ".avi".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string key = "Media Type\\Extensions\\" + path.substr(dot);
        std::string source = RegString(HKEY_CLASSES_ROOT, key, "Source Filter");
        GUID g;
        if (!source.empty() && telvio::com::GuidFromString(source, &g)) {
            *clsid = g;
            std::string mt = RegString(HKEY_CLASSES_ROOT, key, "Media Type");
            std::string st = RegString(HKEY_CLASSES_ROOT, key, "Subtype");
            if (!mt.empty())
                telvio::com::GuidFromString(mt, major);
            if (!st.empty())
                telvio::com::GuidFromString(st, sub);
            return S_OK;
        }
    }
    // By the check bytes of the registered types.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    std::vector<BYTE> head(65536);
    DWORD got = 0;
    ReadFile(h, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    // Shrinking to the count actually read makes the vector's size the limit that CheckBytesMatch
    // tests against.
    head.resize(got);
    DWORD high = 0;
    DWORD low = GetFileSize(h, &high);
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32:
    // high 1 and low 5 give 4294967301.
    LONGLONG size = (static_cast<LONGLONG>(high) << 32) | low;
    CloseHandle(h);
    HKEY types;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Media Type", 0, KEY_READ, &types) != ERROR_SUCCESS)
        return S_OK;
    for (DWORD i = 0;; ++i) {
        char majorName[260];
        DWORD len = sizeof majorName;
        if (RegEnumKeyExA(types, i, majorName, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        GUID majorGuid;
        // Subkeys that are no GUID, such as the Extensions key used above, are passed over.
        if (!telvio::com::GuidFromString(majorName, &majorGuid))
            continue;
        HKEY mk;
        if (RegOpenKeyExA(types, majorName, 0, KEY_READ, &mk) != ERROR_SUCCESS)
            continue;
        for (DWORD j = 0;; ++j) {
            char subName[260];
            DWORD slen = sizeof subName;
            if (RegEnumKeyExA(mk, j, subName, &slen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            GUID subGuid;
            if (!telvio::com::GuidFromString(subName, &subGuid))
                continue;
            HKEY sk;
            if (RegOpenKeyExA(mk, subName, 0, KEY_READ, &sk) != ERROR_SUCCESS)
                continue;
            // The filter's name and the check values can turn up in any order, so all values are
            // read before deciding.
            bool matched = false;
            std::string source;
            for (DWORD v = 0;; ++v) {
                char valueName[64];
                // The call overwrites the lengths with what it returned, so they are set afresh
                // for every value.
                DWORD vlen = sizeof valueName;
                char data[1024];
                DWORD dlen = sizeof data - 1, type = 0;
                if (RegEnumValueA(sk, v, valueName, &vlen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dlen) !=
                    ERROR_SUCCESS)
                    break;
                if (type != REG_SZ)
                    continue;
                data[dlen < sizeof data ? dlen : sizeof data - 1] = 0;
                std::string name(valueName, vlen);
                if (name == "Source Filter")
                    source = data;
                else if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) &&
                         CheckBytesMatch(data, head, size))
                    matched = true;
            }
            RegCloseKey(sk);
            GUID sourceGuid;
            // A match without a usable source filter does not end the search. Otherwise the first
            // match in registry order wins, and the open keys are closed on the way out.
            if (matched && telvio::com::GuidFromString(source, &sourceGuid)) {
                *clsid = sourceGuid;
                *major = majorGuid;
                *sub = subGuid;
                RegCloseKey(mk);
                RegCloseKey(types);
                return S_OK;
            }
        }
        RegCloseKey(mk);
    }
    RegCloseKey(types);
    return S_OK;
}

// On success the caller owns the reference from CoCreateInstance, next to the one the graph holds.
STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
    if (!lpcwstrFileName || !ppFilter)
        return E_POINTER;
    *ppFilter = nullptr;
    CAutoLock lock(&m_lock);
    CLSID clsid;
    GUID major, sub;
    HRESULT hr = ChooseSourceFilter(lpcwstrFileName, &clsid, &major, &sub);
    if (FAILED(hr))
        return hr;
    IBaseFilter* filter = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr))
        return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    IFileSourceFilter* source = nullptr;
    // The file interface is fetched before the filter joins the graph, so failing here needs no
    // removal.
    hr = filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source));
    if (FAILED(hr)) {
        filter->Release();
        return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    }
    hr = AddFilter(filter, lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
    if (FAILED(hr)) {
        source->Release();
        filter->Release();
        return hr;
    }
    AM_MEDIA_TYPE mt{};
    mt.majortype = major;
    mt.subtype = sub;
    hr = source->Load(lpcwstrFileName, IsEqualGUID(major, GUID_NULL) ? nullptr : &mt);
    source->Release();
    if (FAILED(hr)) {
        // The filter already belongs to the graph, so it must be removed before the local
        // reference goes.
        RemoveFilter(filter);
        filter->Release();
        return hr;
    }
    *ppFilter = filter;
    return S_OK;
}

// Succeeds if at least one output renders. Two outputs of which one fails give
// VFW_S_PARTIAL_RENDER, as does an output that itself rendered only in part. If none renders, the
// source is removed again.
STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) {
    if (!lpcwstrFile)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    IBaseFilter* source = nullptr;
    HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, &source);
    if (FAILED(hr))
        return hr;
    std::vector<IPin*> outputs = PinsOf(source, PINDIR_OUTPUT, true);
    int rendered = 0, partial = 0;
    HRESULT firstError = VFW_E_CANNOT_RENDER;
    for (IPin* op : outputs) {
        HRESULT r = RenderInternal(op, 0);
        if (SUCCEEDED(r)) {
            ++rendered;
            if (r != S_OK)
                ++partial;
        } else if (firstError == VFW_E_CANNOT_RENDER) {
            firstError = r;
        }
    }
    size_t total = outputs.size();
    ReleaseAll(outputs);
    if (rendered == 0) {
        RemoveFilter(source);
        source->Release();
        return firstError == VFW_E_ALREADY_CONNECTED ? VFW_E_CANNOT_RENDER : firstError;
    }
    source->Release();
    return rendered == static_cast<int>(total) && partial == 0 ? S_OK : VFW_S_PARTIAL_RENDER;
}

STDMETHODIMP CFilterGraph::RenderFile(BSTR strFilename) {
    return RenderFile(static_cast<LPCWSTR>(strFilename), nullptr);
}

STDMETHODIMP CFilterGraph::AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) {
    if (!ppUnk)
        return E_POINTER;
    *ppUnk = nullptr;
    IBaseFilter* f = nullptr;
    HRESULT hr = AddSourceFilter(static_cast<LPCWSTR>(strFilename), nullptr, &f);
    if (FAILED(hr))
        return hr;
    // A filter without IDispatch is still in the graph, so the call reports success either way.
    hr = f->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(ppUnk));
    f->Release();
    return FAILED(hr) ? S_OK : hr;
}
