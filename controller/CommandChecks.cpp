// The checks of the display hardware (the maker's driver through its escape) and of the processor (the
// CPU-information library), whose results decide whether the program runs and whether time shift is offered.
#include "Command.h"

#include "VideoPlaybackDevice.h"

#include "cpuinfo/cpuinfo.h"

#include <gdi/wingdi.h>
#include <user/winuser.h>
#include <win32/module.h>

#include <algorithm>

namespace {

// The flag with which Windows marks a mirroring pseudo device, which has no display hardware of
// its own.
constexpr DWORD kMirroringDriver = 0x8;
// The size of DISPLAY_DEVICEA up to and including StateFlags: 4 + 32 + 128 + 4 = 168 bytes. The
// later members of the structure are not requested.
constexpr DWORD kDisplayDeviceSize = 168;

using EnumDisplayDevicesFn = BOOL (*)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);

// The function is looked up at run time, and null comes back both for a missing module and for a
// missing export. Callers have to test the pointer, and it is valid only while the module stays
// loaded.
EnumDisplayDevicesFn FindEnumeration(HMODULE user) {
    return user ? reinterpret_cast<EnumDisplayDevicesFn>(
                      reinterpret_cast<void*>(::GetProcAddress(user, "EnumDisplayDevicesA")))
                : nullptr;
}

// One function of the driver's control escape; false when the driver refused it.
bool Control(HDC dc, DWORD function, DWORD* out, int words) {
    // The request names the function and the reply size in bytes, so two words ask for 8.
    const DWORD in[3] = {function, 12, static_cast<DWORD>(words * 4)};
    // Cleared first, so that words the driver does not fill read as 0.
    std::fill(out, out + words, 0u);
    return ::ExtEscape(dc, static_cast<int>(CCommand::kDisplayEscape), sizeof in, reinterpret_cast<LPCSTR>(in),
                       words * 4, reinterpret_cast<LPSTR>(out)) > 0;
}

} // namespace

// Returns null if the function, the display or its device context is not available. The caller
// owns the context and must release it with DeleteDC.
HDC CCommand::CreateDisplayDC(DWORD index) {
    HMODULE user = ::LoadLibraryA("User32.dll");
    EnumDisplayDevicesFn enumerate = FindEnumeration(user);
    HDC dc = nullptr;
    DISPLAY_DEVICEA device{};
    device.cb = kDisplayDeviceSize;
    if (enumerate && enumerate(nullptr, index, &device, 0))
        dc = ::CreateDCA(nullptr, device.DeviceName, nullptr, nullptr);
    if (user)
        ::FreeLibrary(user);
    return dc;
}

// Goes through the displays and is satisfied by a single one that qualifies. The capability flags
// are only set here, never cleared. DetectCPU must have run before, because the time shift
// decision uses the processor name and clock it stores.
bool CCommand::IsHardwareInsufficient() {
    bool insufficient = true;
    HMODULE user = ::LoadLibraryA("User32.dll");
    EnumDisplayDevicesFn enumerate = FindEnumeration(user);
    // The loop ends when Windows has no display for the index. Without the enumeration function it
    // does not run at all, and the hardware counts as insufficient.
    for (DWORD index = 0; enumerate; ++index) {
        DISPLAY_DEVICEA device{};
        device.cb = kDisplayDeviceSize;
        if (!enumerate(nullptr, index, &device, 0))
            break;
        if (device.StateFlags & kMirroringDriver)
            continue;
        HDC dc = CreateDisplayDC(index);
        if (!dc)
            continue;
        DWORD driver[2], chip[4], features[2];
        // The order matters: each reply is examined only after its own call has succeeded, so the
        // arrays are never read unfilled. The last test accepts bit 3 in either feature word.
        const bool qualifies =
            Control(dc, 0, driver, 2) && driver[1] == kDriverSignature && driver[0] >= kMinimumDriverVersion &&
            Control(dc, 1, chip, 4) &&
            (chip[0] == kFirstFamilyChips[0] || chip[0] == kFirstFamilyChips[1] || chip[0] == kSecondFamilyChip) &&
            Control(dc, 2, features, 2) && ((features[0] | features[1]) & 0x8) != 0;
        if (qualifies) {
            // Looks at bits 5 to 7 alone: 0xA0 shifted right by 5 gives 5 and matches, while 0xC0
            // gives 6 and does not.
            if (((chip[3] >> 5) & 0x7) == 5)
                m_bDisplayFeature = 1;
            if (chip[0] == kFirstFamilyChips[0] || chip[0] == kFirstFamilyChips[1])
                m_bFirstFamilyChip = 1;
            // The chip alone is not enough for this family; chip[1] must reach 128 and bit 7 of
            // the first feature word must be set. Only then is time shift considered, and the
            // processor has the last word.
            if (chip[0] == kSecondFamilyChip && chip[1] >= 128 && (features[0] & 0x80) != 0) {
                m_bSecondFamilyChip = 1;
                m_bTimeShiftCapable = IsTimeShiftProcessor(m_strCPUName, m_nCPUSpeed) ? 1 : 0;
            }
            insufficient = false;
        }
        ::DeleteDC(dc);
    }
    if (user)
        ::FreeLibrary(user);
    m_bInsufficientHardware = insufficient;
    return insufficient;
}

bool CCommand::IsTimeShiftProcessor(const CString& name, unsigned mhz) {
    // Either the name or the clock suffices. An Intel Celeron passes at 500 MHz but not at 466,
    // and 490 itself is enough.
    return name == "Intel Pentium III" || name == "AMD K7" || name == "Future Intel or AMD" || mhz >= 490;
}

bool CCommand::IsPixelDepthSupported() {
    HWND desktop = ::GetDesktopWindow();
    HDC dc = ::GetDC(desktop);
    const int bits = dc ? ::GetDeviceCaps(dc, BITSPIXEL) : 0;
    if (dc)
        ::ReleaseDC(desktop, dc);
    // Depths of 8 and 24 bits are refused, while 16 and 32 pass. If no device context is obtained
    // the depth is 0, which passes too.
    return bits != 8 && bits != 24;
}

CString CCommand::CPUName(unsigned vendor, unsigned family, unsigned model) {
    const bool intel = vendor == telvio::cpuinfo::kVendorIntel;
    const bool amd = vendor == telvio::cpuinfo::kVendorAmd;
    if (!intel && !amd)
        return "Unknown";
    // Tested before the vendors are told apart, so family 15 gives the same name for both. The
    // branches below see only families under 7 or above 15.
    if (family >= 7 && family <= 15)
        return "Future Intel or AMD";
    if (intel) {
        if (family == 4)
            return "Intel 486";
        if (family == 5 && model >= 1 && model <= 3)
            return "Intel Pentium";
        if (family == 5 && model == 4)
            return "Intel Pentium MMX";
        if (family == 6 && model == 1)
            return "Intel Pentium Pro";
        if (family == 6 && (model == 3 || model == 5))
            return "Intel Pentium II";
        if (family == 6 && model == 6)
            return "Intel Celeron";
        if (family == 6 && (model == 7 || model == 8 || model == 10))
            return "Intel Pentium III";
        return "Intel Unknown";
    }
    // Only AMD gets this far, since the Intel branch always returns.
    if (family == 4)
        return "AMD 486";
    if (family == 5 && model <= 3)
        return "AMD K5";
    if (family == 5 && (model == 6 || model == 7))
        return "AMD K6";
    if (family == 5 && model == 8)
        return "AMD K6-2";
    if (family == 5 && model >= 9 && model <= 15)
        return "AMD K6-3";
    if (family == 6)
        return "AMD K7";
    return "AMD Unknown";
}

unsigned CCommand::CorrectedClock(const CString& name, unsigned mhz) {
    // Only the AMD K7 clock is scaled, and the cast drops the fraction: 533 becomes 501.
    return name == "AMD K7" ? static_cast<unsigned>(mhz * 0.94) : mhz;
}

// Returns false, with the stored name and clock untouched, when the library or one of its three
// functions is missing.
bool CCommand::DetectCPU() {
    HMODULE library = ::LoadLibraryA("cpuinf32.dll");
    if (!library)
        return false;
    auto speed = reinterpret_cast<CpuSpeedFunction>(reinterpret_cast<void*>(::GetProcAddress(library, "cpuspeed")));
    auto vendor =
        reinterpret_cast<CpuVendorFunction>(reinterpret_cast<void*>(::GetProcAddress(library, "wincpuvendor")));
    auto signature =
        reinterpret_cast<CpuIdExtFunction>(reinterpret_cast<void*>(::GetProcAddress(library, "wincpuidext")));
    if (!speed || !vendor || !signature) {
        ::FreeLibrary(library);
        return false;
    }
    const unsigned mhz = speed(0).normalisedMhz;
    const unsigned code = vendor() & 0xFFFF;
    const unsigned id = signature() & 0xFFFF;
    // The signature holds the family in bits 8 to 11 and the model in bits 4 to 7. For example,
    // 0x0683 gives family 6 and model 8, an Intel Pentium III if the vendor is Intel. The name has
    // to be set before the clock, whose correction depends on it.
    m_strCPUName = CPUName(code, (id >> 8) & 0xF, (id >> 4) & 0xF);
    m_nCPUSpeed = CorrectedClock(m_strCPUName, mhz);
    ::FreeLibrary(library);
    return true;
}

void CCommand::EnableTvOut(bool enable) {
    if (m_pPlaybackDevice)
        m_pPlaybackDevice->EnableTVOut(enable);
}
