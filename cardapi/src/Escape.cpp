/*
 * Talks to the display drivers through GDI's ExtEscape, on device contexts that the constructor
 * opens and the destructor gives back. The constructor also probes the primary driver, and the
 * result, OldDriver_, decides how several methods get their answer: a newer driver is asked
 * through Query, while for an older one the same record is composed from Control calls. Control
 * calls go either to the primary context or to the one picked by Selected, which DeviceRecord sets
 * for its own calls and puts back to 0.
 */
#include "Escape.h"

#include <cstring>

namespace {

constexpr int kQueryEscape = 0x8007;
constexpr int kControlEscape = 0x8009;
// GDI's QUERYESCSUPPORT: the input is an escape number, and an answer of 0 means the driver does
// not handle it.
constexpr int kQueryEscSupport = 8;

using EnumDisplayDevicesRoutine = BOOL (*)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);

// Copies the bytes because a BYTE buffer need not be aligned for a DWORD read.
DWORD WordAt(const BYTE* p, int offset) {
    DWORD v = 0;
    std::memcpy(&v, p + offset, 4);
    return v;
}

void PutAt(BYTE* p, int offset, DWORD v) {
    std::memcpy(p + offset, &v, 4);
}

} // namespace

CVTEscape::CVTEscape() {
    HMODULE user = LoadLibraryA("User32.dll");
    auto enumerate = user ? reinterpret_cast<EnumDisplayDevicesRoutine>(
                                reinterpret_cast<void*>(GetProcAddress(user, "EnumDisplayDevicesA")))
                          : nullptr;
    if (!enumerate) {
        desktop_ = GetDesktopWindow();
        DeviceDCs[0] = GetDC(desktop_);
        DeviceCount_ = 1;
    } else {
        // i counts the devices asked about and DeviceCount_ those kept, so skipped ones leave no
        // gap: with device 1 a mirroring driver, devices 0 and 2 land at indexes 0 and 1.
        for (DWORD i = 0; DeviceCount_ < 10; ++i) {
            DISPLAY_DEVICEA device{};
            // The size of the structure up to and including StateFlags: 4 + 32 + 128 + 4 bytes.
            device.cb = 168;
            if (!enumerate(nullptr, i, &device, 0))
                break;
            if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
                continue;
            HDC dc = CreateDCA(nullptr, device.DeviceName, nullptr, nullptr);
            if (!dc)
                continue;
            // Tells the destructor to use DeleteDC; a context from GetDC must go back through
            // ReleaseDC.
            created_[DeviceCount_] = true;
            std::memcpy(names_[DeviceCount_], device.DeviceName, sizeof names_[0]);
            names_[DeviceCount_][sizeof names_[0] - 1] = '\0';
            DeviceDCs[DeviceCount_++] = dc;
        }
        if (DeviceCount_ == 0) {
            desktop_ = GetDesktopWindow();
            DeviceDCs[0] = GetDC(desktop_);
            DeviceCount_ = 1;
        }
    }
    if (user)
        FreeLibrary(user);
    PrimaryDC = DeviceDCs[0];
    DWORD query = kQueryEscape;
    // A newer driver answers with a low word of 0xC4D8, the same word that heads the function
    // numbers given to Query. Any other answer, 0 included, counts as an older driver.
    const int answer = ExtEscape(PrimaryDC, kQueryEscSupport, 4, reinterpret_cast<LPCSTR>(&query), 0, nullptr);
    OldDriver_ = (static_cast<DWORD>(answer) & 0xFFFF) != 0xC4D8;
}

CVTEscape::~CVTEscape() {
    for (int i = 0; i < DeviceCount_; ++i) {
        if (created_[i])
            DeleteDC(DeviceDCs[i]);
        else if (DeviceDCs[i])
            ReleaseDC(desktop_, DeviceDCs[i]);
    }
}

HDC CVTEscape::SelectedDC() const {
    return Selected >= 0 && Selected < DeviceCount_ ? DeviceDCs[Selected] : PrimaryDC;
}

bool CVTEscape::Query(HDC dc, DWORD function, const DWORD* parameter, void* out, int outSize) {
    DWORD in[2] = {function, parameter ? *parameter : 0};
    return ExtEscape(dc, kQueryEscape, parameter ? 8 : 4, reinterpret_cast<LPCSTR>(in), outSize,
                     static_cast<LPSTR>(out)) != 0;
}

// The input is three header words, the sub-function, the input size in bytes and the output size,
// followed by the parameters. Three parameters give 12 + 4 * 3 = 24 bytes, the same as the six
// words sent.
bool CVTEscape::Control(HDC dc, DWORD sub, const std::vector<DWORD>& parameters, void* out, int outSize) {
    std::vector<DWORD> in{sub, static_cast<DWORD>(12 + 4 * parameters.size()), static_cast<DWORD>(outSize)};
    in.insert(in.end(), parameters.begin(), parameters.end());
    return ExtEscape(dc, kControlEscape, static_cast<int>(in.size() * 4), reinterpret_cast<LPCSTR>(in.data()), outSize,
                     static_cast<LPSTR>(out)) > 0;
}

bool CVTEscape::EscapeSupported() {
    DWORD out[2] = {};
    return Control(PrimaryDC, 0, {}, out, 8) && out[0] != 0;
}

// The driver's own count may differ from the number of contexts opened, DeviceCount_. On failure
// it is -1, so loops up to the count do not run.
int CVTEscape::DeviceCount() {
    if (OldDriver_)
        return DeviceCount_;
    DWORD count = 0;
    return Query(PrimaryDC, 0xC4D8ACDF, nullptr, &count, 4) ? static_cast<int>(count) : -1;
}

int CVTEscape::FirstCaptureDevice() {
    if (OldDriver_)
        return 0;
    const int count = DeviceCount();
    for (int i = 0; i < count; ++i) {
        BYTE record[kDeviceRecordSize];
        if (DeviceRecord(i, record) && WordAt(record, 0) != 0)
            return i;
    }
    return -1;
}

// The caller's buffer must hold kDeviceRecordSize bytes; it is cleared first, so fields left
// unfilled read 0. A newer driver gets the index even when it is out of range, then on the primary
// context.
bool CVTEscape::DeviceRecord(int device, BYTE* record) {
    std::memset(record, 0, kDeviceRecordSize);
    if (!OldDriver_) {
        HDC dc = device >= 0 && device < DeviceCount_ ? DeviceDCs[device] : PrimaryDC;
        DWORD index = static_cast<DWORD>(device);
        const bool ok = Query(dc, 0xC4D8ACE2, &index, record, kDeviceRecordSize);
        PutAt(record, 32, 0); // word 8
        Selected = 0;
        return ok;
    }
    // An older driver: the record is composed from its device information and mode sub-functions.
    Selected = device;
    DWORD w0 = 0, w1 = 0;
    BYTE info7[52] = {}, info1[68] = {};
    DWORD mode[7] = {};
    // Missing features or mode words do not fail the record: their fields become 0. Only
    // sub-functions 7 and 1 are required.
    const bool features = FeatureWords(&w0, &w1);
    const bool ok = Control(SelectedDC(), 7, {}, info7, 52) && Control(SelectedDC(), 1, {}, info1, 68);
    Control(SelectedDC(), 3, {}, mode, 28);
    Selected = 0;
    if (!ok)
        return false;
    const DWORD flags = features ? (w0 | w1) : 0;
    PutAt(record, 0, 1);
    PutAt(record, 4, WordAt(info1, 0));
    PutAt(record, 8, WordAt(info1, 4));
    PutAt(record, 12, WordAt(info1, 12));
    PutAt(record, 24, WordAt(info1, 56));
    PutAt(record, 28, WordAt(info1, 52));
    PutAt(record, 36, WordAt(info1, 60));
    // Moves older flag bits to their places in the newer record: 0x09 becomes 0x10 | 0x40 = 0x50.
    // DeviceOfBoard tests the 0x40, which comes from the older 0x08.
    PutAt(record, 40,
          ((flags & 0x01) ? 0x10 : 0) | ((flags & 0x20) ? 0x20 : 0) | ((flags & 0x08) ? 0x40 : 0) |
              ((flags & 0x10) ? 0x80 : 0));
    PutAt(record, 44, WordAt(info7, 0));
    PutAt(record, 48, WordAt(info7, 8));
    PutAt(record, 64, mode[2]);
    PutAt(record, 68, mode[2]);
    PutAt(record, 72, mode[3]);
    PutAt(record, 76, mode[4]);
    std::memcpy(record + 84, info1 + 16, 31);
    return true;
}

bool CVTEscape::ModeRecord(DWORD* words) {
    std::memset(words, 0, 36);
    if (!OldDriver_)
        return Query(PrimaryDC, 0xC4D8ACED, nullptr, words, 36);
    DWORD old[7] = {};
    if (!Control(SelectedDC(), 3, {}, old, 28))
        return false;
    for (int i = 0; i < 5; ++i)
        words[i] = old[i];
    words[5] = 0;
    words[6] = 1;
    // Bit 1 is added to a nonzero word only, so 4 becomes 6 and 0 stays 0.
    words[7] = old[5] != 0 ? (old[5] | 2) : 0;
    words[8] = old[6];
    return true;
}

bool CVTEscape::FeatureWords(DWORD* w0, DWORD* w1) {
    DWORD out[2] = {};
    if (!Control(SelectedDC(), 2, {}, out, 8))
        return false;
    *w0 = out[0];
    *w1 = out[1];
    return true;
}

bool CVTEscape::BoardInformation(DWORD* word) {
    if (OldDriver_) {
        DWORD out[16] = {};
        if (!Control(SelectedDC(), 11, {}, out, 64))
            return false;
        *word = out[0];
        return true;
    }
    return Query(PrimaryDC, 0xC4D8ACE4, nullptr, word, 4);
}

bool CVTEscape::DeviceWord(DWORD* word) {
    return Query(PrimaryDC, 0xC4D8ACBE, nullptr, word, 4);
}

bool CVTEscape::Revision(DWORD* word) {
    return Query(PrimaryDC, 0xC4D8ACB8, nullptr, word, 4);
}

bool CVTEscape::ColorKeySupported(DWORD* word) {
    DWORD parameter = 128;
    return Query(PrimaryDC, 0xC4D8ACD2, &parameter, word, 4);
}

// Works with both kinds of driver because ModeRecord brings the mode words into one layout first.
// If that fails, words is left unwritten.
bool CVTEscape::ClockRecord(DWORD* words) {
    DWORD mode[9];
    if (!ModeRecord(mode))
        return false;
    std::memset(words, 0, 36);
    return Control(SelectedDC(), 0x20000008, {mode[2], mode[3], mode[4]}, words, 36);
}

bool CVTEscape::SetClockOption(DWORD value) {
    DWORD out[6] = {};
    return Control(PrimaryDC, 0x80000001, {1, value, 0, 0, 0, 0}, out, 24) && out[0] != 0;
}

bool CVTEscape::EncoderProperty(DWORD index, DWORD* value) {
    return Control(PrimaryDC, 0x60000001, {index}, value, 4);
}

bool CVTEscape::SetEncoderProperty(DWORD property, DWORD value) {
    // Receives the driver's answer but is not looked at; success is the escape's own result.
    DWORD out = 0;
    return Control(PrimaryDC, 0x60000002, {property, value}, &out, 4);
}

bool CVTEscape::EnableEncoder(bool enable) {
    DWORD out = 0;
    return Control(PrimaryDC, 0x60000006, {enable ? 1u : 0u}, &out, 4);
}

bool CVTEscape::EncoderOutputWord(DWORD* value) {
    return Control(PrimaryDC, 0x6000000B, {}, value, 4);
}

bool CVTEscape::SetEncoderOutputWord(DWORD value) {
    DWORD out = 0;
    return Control(PrimaryDC, 0x6000000C, {value}, &out, 4);
}

bool CVTEscape::SecondOutputPresent(DWORD* value) {
    return Control(SelectedDC(), 0x7000000C, {}, value, 4);
}

// Cleared first, so a driver without this sub-function leaves word 0 at 0.
bool CVTEscape::MultiHeadRecord(DWORD* words) {
    std::memset(words, 0, 36);
    return Control(SelectedDC(), 0x70000010, {}, words, 36);
}

bool CVTEscape::SecondStateRecord(DWORD* words) {
    std::memset(words, 0, 24);
    return Control(SelectedDC(), 0x70000005, {}, words, 24);
}

bool CVTEscape::SecondPresence(DWORD* present, DWORD* active) {
    DWORD out[2] = {};
    const bool ok = Control(SelectedDC(), 0x70000008, {}, out, 8);
    *present = ok ? out[0] : 0;
    *active = ok ? out[1] : 0;
    return ok;
}

bool CVTEscape::SecondBlocked(DWORD* word) {
    return Control(SelectedDC(), 0x7000000A, {}, word, 4);
}

bool CVTEscape::SecondOutputState(DWORD* word) {
    return Control(SelectedDC(), 0x1000000C, {}, word, 4);
}

bool CVTEscape::AllocateSecondOutput(DWORD* handle) {
    *handle = 0;
    return Control(SelectedDC(), 0x1000000B, {5}, handle, 4);
}

bool CVTEscape::FreeSecondOutput(DWORD handle) {
    DWORD out = 0;
    return Control(SelectedDC(), 0x1000000D, {handle}, &out, 4);
}

bool CVTEscape::ConfigureSecondOutput(const std::vector<DWORD>& words, DWORD* answer) {
    answer[0] = answer[1] = 0;
    return Control(SelectedDC(), 0x10000000, words, answer, 8);
}

bool CVTEscape::SecondOutputWindow(const std::vector<DWORD>& words, DWORD* answer) {
    *answer = 0;
    return Control(SelectedDC(), 0x10000001, words, answer, 4);
}

bool CVTEscape::SwitchSecondOutputMode(DWORD a, DWORD b) {
    DWORD out = 0;
    return Control(SelectedDC(), 0x70000007, {a, b}, &out, 4);
}

bool CVTEscape::SecondDisplayLineOffset(DWORD* offset) {
    // Word 17 lies just past the 68 bytes of the device information, so the answer is asked 72 bytes long.
    DWORD info[18] = {};
    *offset = 0;
    if (!Control(SelectedDC(), 1, {}, info, sizeof info))
        return false;
    *offset = info[17];
    return true;
}

// Boards are numbered in device order, counting only devices with both bits set, as found++ runs
// only after those tests pass. If devices 1 and 2 qualify, board 1 is device 2. The bound
// DeviceCount_ keeps the result valid for DeviceName.
int CVTEscape::DeviceOfBoard(int board) {
    const int devices = DeviceCount();
    int found = 0;
    for (int i = 0; i < devices && i < DeviceCount_; ++i) {
        BYTE record[kDeviceRecordSize];
        DWORD word0 = 0, flags = 0;
        if (!DeviceRecord(i, record))
            continue;
        std::memcpy(&word0, record, 4);
        std::memcpy(&flags, record + 40, 4);
        if ((word0 & 1) != 0 && (flags & 0x40) != 0 && found++ == board)
            return i;
    }
    return -1;
}

// Takes -1 from DeviceOfBoard unchecked and gives an empty string. Otherwise the pointer leads
// into this object and lasts no longer than it does.
const char* CVTEscape::DeviceName(int device) const {
    return device >= 0 && device < DeviceCount_ ? names_[device] : "";
}
