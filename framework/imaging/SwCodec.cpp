/*
 * Binds the driver's codec library at run time and forwards compression and decompression calls to
 * it. Construction finds the folder in the registry, loads the library, resolves its functions and
 * creates one codec; destruction undoes this in reverse. Each forwarded call first tests for a
 * handle of the right kind, then takes any result but 0 as a failure, which is traced and thrown.
 * The compression value is the exception: it is written straight into the compressor's memory.
 */
#include "imaging/SwCodec.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include "win32/module.h"
#include "win32/registry.h"
#include "win32/token32.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Ordered from the lowest quality to the highest, so a higher quality picks a smaller value.
const DWORD kCompressionTable[] = {80000, 60000, 30000, 15000, 3000};
constexpr int kCompressionEntries = sizeof kCompressionTable / sizeof kCompressionTable[0];
// Byte position inside the state block that belongs to the loaded library. It holds only for a
// library with that same layout.
constexpr size_t kCompressionValueOffset = 452;

// Gives null for a name the library does not export, which InitSwc tests. The cast checks nothing,
// so T must match the function's real signature.
template <class T> T Entry(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

[[noreturn]] void Fail(const char* trace) {
    TRACE_ERROR("%s", trace);
    throw CSwCodecException();
}

} // namespace

// Exactly one of the two handles is requested, so the calls of the other kind fail on their handle
// test.
CSwCodec::CSwCodec(int mode) {
    if (!InitSwc())
        Fail("CSwCodec::CSwCodec -> Failed to init software codec");
    if (mode == kCompressor) {
        m_pCreateCompressor(&m_hCompressor);
    } else if (mode == kDecompressor) {
        m_pCreateDeCompressor(&m_hDecompressor);
    } else {
        // The destructor does not run when a constructor throws, so the library reference is given
        // back here.
        FiniSwc();
        Fail("CSwCodec::CSwCodec -> Failed to create codec");
    }
}

// The codec goes before the library, because the kill functions are code inside it.
CSwCodec::~CSwCodec() {
    if (m_hDecompressor)
        m_pKillDeCompressor(m_hDecompressor);
    if (m_hCompressor)
        m_pKillCompressor(m_hCompressor);
    FiniSwc();
}

// Returns true only with the library loaded and all its functions found. On false, m_hLibrary is
// null and no reference is kept.
bool CSwCodec::InitSwc() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\VTPath", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char folder[261] = {};
    // One byte less than the zeroed buffer, so the text ends in a zero even if the registry value
    // was stored without one. A longer value makes the query fail, and with it the load.
    DWORD size = 260;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(key, "DrvPath", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ)
        return false;
    const std::string path = std::string(folder) + "\\" + "VTIcmExt.DLL";
    // The flag makes Windows look for the library's own dependencies in the library's folder
    // instead of the program's.
    m_hLibrary = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_hLibrary)
        return false;
    // Both halves are resolved whichever mode was asked for, and a single missing name rejects the
    // library.
    m_pCreateCompressor = Entry<CreateFn>(m_hLibrary, "CreateCompressor");
    m_pQueryCompression = Entry<ImageFn>(m_hLibrary, "QueryCompression");
    m_pPrepareToCompress = Entry<ImageFn>(m_hLibrary, "PrepareToCompress");
    m_pStopCompressing = Entry<StopFn>(m_hLibrary, "StopCompressing");
    m_pCompressImage = Entry<ImageFn>(m_hLibrary, "CompressImage");
    m_pKillCompressor = Entry<KillFn>(m_hLibrary, "KillCompressor");
    m_pCreateDeCompressor = Entry<CreateFn>(m_hLibrary, "CreateDeCompressor");
    m_pQueryDeCompression = Entry<ImageFn>(m_hLibrary, "QueryDeCompression");
    m_pPrepareToDeCompress = Entry<ImageFn>(m_hLibrary, "PrepareToDeCompress");
    m_pStopDeCompressing = Entry<StopFn>(m_hLibrary, "StopDeCompressing");
    m_pDeCompressImage = Entry<ImageFn>(m_hLibrary, "DeCompressImage");
    m_pKillDeCompressor = Entry<KillFn>(m_hLibrary, "KillDeCompressor");
    if (m_pCreateCompressor && m_pQueryCompression && m_pPrepareToCompress && m_pStopCompressing && m_pCompressImage &&
        m_pKillCompressor && m_pCreateDeCompressor && m_pQueryDeCompression && m_pPrepareToDeCompress &&
        m_pStopDeCompressing && m_pDeCompressImage && m_pKillDeCompressor) {
        // One more reference to the first library that serves, for the life of the process: unloading it (and the
        // JPEG library under it) after each picture and loading it again for the next cost more than the coding.
        static const HMODULE kept = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        (void)kept;
        return true;
    }
    FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
    return false;
}

// Clearing the handle makes a second call do nothing. The function pointers are not cleared and
// must not be called afterwards.
void CSwCodec::FiniSwc() {
    if (m_hLibrary)
        FreeLibrary(m_hLibrary);
    m_hLibrary = nullptr;
}

// in and out are passed through as they are; the caller owns both and fills their data tokens
// beforehand.
void CSwCodec::QueryCompression(SwCodecImage* in, SwCodecImage* out) {
    if (!m_hCompressor)
        Fail("CSwCodec::QueryCompression() -> Handle is NULL");
    if (m_pQueryCompression(m_hCompressor, in, out) != 0)
        Fail("CSwCodec::QueryCompression() -> QueryCompression failed");
}

void CSwCodec::PrepareToCompress(SwCodecImage* in, SwCodecImage* out) {
    if (!m_hCompressor)
        Fail("CSwCodec::PrepareToCompress() -> Handle to SwCodec is NULL");
    if (m_pPrepareToCompress(m_hCompressor, in, out) != 0)
        Fail("CSwCodec::PrepareToCompress() -> PrepareToCompress failed");
}

void CSwCodec::CompressImage(SwCodecImage* in, SwCodecImage* out) {
    if (!m_hCompressor)
        Fail("CSwCodec::CompressImage() -> Handle to SwCodec is NULL");
    if (m_pCompressImage(m_hCompressor, in, out) != 0)
        Fail("CSwCodec::CompressImage() -> CompressImage failed");
}

// Takes only the handle: it ends the work of the compressor but does not destroy it, which is left
// to the destructor.
void CSwCodec::StopCompressing() {
    if (!m_hCompressor)
        Fail("CSwCodec::StopCompressing() -> Handle to SwCodec is NULL");
    if (m_pStopCompressing(m_hCompressor) != 0)
        Fail("CSwCodec::StopCompressing() -> StopCompressing failed");
}

// The decompression calls mirror the compression ones but test the other handle, so an object
// built as a compressor throws here.
void CSwCodec::QueryDeCompression(SwCodecImage* in, SwCodecImage* out) {
    if (!m_hDecompressor)
        Fail("CSwCodec::QueryDeCompression() -> Decompressor handle NULL");
    if (m_pQueryDeCompression(m_hDecompressor, in, out) != 0)
        Fail("CSwCodec::QueryDeCompression() -> QueryDeCompression failed");
}

void CSwCodec::PrepareToDeCompress(SwCodecImage* in, SwCodecImage* out) {
    if (!m_hDecompressor)
        Fail("CSwCodec::PrepareToDeCompress() -> Decompressor handle NULL");
    if (m_pPrepareToDeCompress(m_hDecompressor, in, out) != 0)
        Fail("CSwCodec::PrepareToDeCompress() -> PrepareToDeCompress failed");
}

void CSwCodec::DeCompressImage(SwCodecImage* in, SwCodecImage* out) {
    if (!m_hDecompressor)
        Fail("CSwCodec::DeCompressImage() -> Decompressor handle NULL");
    if (m_pDeCompressImage(m_hDecompressor, in, out) != 0)
        Fail("CSwCodec::DeCompressImage() -> DeCompressImage failed");
}

void CSwCodec::StopDeCompressing() {
    if (!m_hDecompressor)
        Fail("CSwCodec::StopDeCompressing() -> Decompressor handle NULL");
    if (m_pStopDeCompressing(m_hDecompressor) != 0)
        Fail("CSwCodec::StopDecompressing() -> StopDecompressing failed");
}

// The handle is a 32-bit token, not an address, and must be resolved before the state behind it
// can be written.
void CSwCodec::SetCompressionValue(DWORD value) {
    auto* state = telvio::win32::Token32::ResolveAs<BYTE>(m_hCompressor);
    if (!state)
        Fail("CSwCodec::SetCompressionValue() -> Handle to SwCodec is NULL");
    // Overwrites bytes 452 to 455 of the state and nothing else.
    std::memcpy(state + kCompressionValueOffset, &value, sizeof value);
}

// For example, 0.5 x 5 is 2.5, whose whole part 2 selects 30000. A quality of 1.0 gives 5, is held
// to 4 and selects 3000; a negative one selects 80000, as does one that is not a number.
DWORD CSwCodec::CompressionValueForQuality(double quality) {
    // Held to the table: a quality of 1.0 would index one past its end, and a bad value must not read
    // outside it either.
    int index = std::isfinite(quality) ? static_cast<int>(std::floor(quality * 5)) : 0;
    if (index < 0)
        index = 0;
    if (index >= kCompressionEntries)
        index = kCompressionEntries - 1;
    return kCompressionTable[index];
}
