/*
 * Manages the current recording settings, the output file name and the named presets, all kept in
 * the registry through bindings. At start-up the default preset is written first, then the presets
 * are loaded into a map, and then the current settings are matched against them to find a preset
 * name. Changes to single settings pass through Apply, which repeats that match, so the name
 * empties as soon as the settings fit no preset. Inserting and deleting change the map and
 * announce it by message. On destruction the presets key is deleted and written anew from the map.
 */
#include "RecordSettings.h"

#include "ModifyingRecordPresetMsg.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr const char* kKey = "Software\\Vorkel\\Telvio\\Record\\";
constexpr const char* kPresetsKey = "Software\\Vorkel\\Telvio\\Record\\Presets";
constexpr UINT kDefaultPresetString = 90;
constexpr UINT kReplaceText = 1575, kReplaceTitle = 1576;
// More sizes than any capture format offers: a table whose steps would list more is cut there.
constexpr size_t kMaxSizes = 4096;

// The name with its extension (from the last "." of the file part on) replaced; a name without one gets it.
CString WithExtension(const CString& name, const char* extension) {
    // ReverseFind gives -1 when nothing is found. In "C:\my.dir\clip" the last dot lies before the
    // last backslash, so it belongs to the folder and the extension is appended; "C:\clip.avi"
    // loses its ".avi" first.
    const int dot = name.ReverseFind('.');
    const int slash = name.ReverseFind('\\');
    const CString base = dot > slash ? name.Left(dot) : name;
    return base + extension;
}

} // namespace

CRecordSettings::CRecordSettings(const CString& defaultFolder, int videoType)
    : m_currentSettings(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Current Settings", CRecordPreset(videoType)),
      m_strFileName(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "FileName", defaultFolder + "\\" + "Telvio.avi") {
    {
        // The default preset always exists and always carries the start-up type; its other fields are kept.
        CPresetBinding defaultPreset(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPresetsKey, DefaultPresetName(),
                                     CRecordPreset(videoType));
        static_cast<CRecordPreset&>(defaultPreset).SetVideoType(videoType);
        try {
            defaultPreset.Save(false);
        } catch (const CRegistryPersistenceException&) {
        }
    }
    // The stored name may carry the extension of another type: with MPEG current, a name ending in
    // ".avi" becomes ".mpg".
    const CString fileName = m_strFileName;
    m_strFileName = WithRecordExtension(fileName, Current().GetVideoType());
    try {
        m_strFileName.Save(false);
    } catch (const CRegistryPersistenceException&) {
    }
    // The presets must be in the map before the name is looked up, or no match could be found.
    LoadPresets();
    UpdateCurrentPresetName();
}

// The bindings of the current settings and of the file name are members, so they go after this
// body has run.
CRecordSettings::~CRecordSettings() {
    SavePresets();
}

CString CRecordSettings::WithRecordExtension(const CString& name, int videoType) {
    return WithExtension(name, videoType == CRecordPreset::kMPEG ? ".mpg" : ".avi");
}

CString CRecordSettings::DefaultPresetName() {
    CResourceManager strings(1);
    CString name;
    name.LoadString(kDefaultPresetString);
    return name;
}

void CRecordSettings::Save() {
    // A failed write is traced by the binding, which writes again when it goes.
    try {
        // Both writes share one try: if the first throws, the file name is left to its own
        // binding's later write.
        m_currentSettings.Save(false);
        m_strFileName.Save(false);
    } catch (const CRegistryPersistenceException&) {
    }
}

// Reads the user's presets, or the machine's when the user has no such key. Failures that end the
// reading are thrown and caught within this function, so that one place traces them and the key is
// closed on every path.
void CRecordSettings::LoadPresets() {
    HKEY key = nullptr;
    try {
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kPresetsKey, 0, KEY_READ, &key) != ERROR_SUCCESS &&
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPresetsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            // Keeps the close at the end from being given a handle that was never opened.
            key = nullptr;
            throw CRecordSettingsException();
        }
        DWORD count = 0;
        if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                             nullptr, nullptr) != ERROR_SUCCESS)
            throw CRecordSettingsException();
        for (DWORD index = 0; index < count; ++index) {
            char name[260] = {};
            BYTE data[RegistryStoredForm<CRecordPreset>::kSize];
            // Both lengths are overwritten by the call with what it found, so they have to be set
            // to the full buffer sizes again for each value.
            DWORD nameLength = sizeof name;
            DWORD type = 0;
            DWORD size = sizeof data;
            // A name or value too long for its buffer comes back as an error and is skipped below,
            // so a preset is never decoded from partial data.
            const LONG read = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &size);
            if (read == ERROR_NO_MORE_ITEMS)
                break;
            // A value that is no preset is traced and passed over: the presets after it are still read, since the
            // save at the end writes back only what was read.
            if (read != ERROR_SUCCESS || type != REG_BINARY || size != sizeof data) {
                TRACE_ERROR("CRecordSettings::LoadPresets -> Error reading registry\n");
                continue;
            }
            CRecordPreset preset;
            RegistryStoredForm<CRecordPreset>::Decode(data, preset);
            m_presets[name] =
                std::make_unique<CPresetBinding>(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPresetsKey, name, preset);
        }
    } catch (const CRecordSettingsException&) {
        TRACE_ERROR("CRecordSettings::LoadPresets -> Error reading registry\n");
    }
    if (key)
        RegCloseKey(key);
}

void CRecordSettings::SavePresets() {
    HKEY user = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &user) == ERROR_SUCCESS) {
        // Deleting the whole key is what removes deleted presets from the registry. It must come
        // before the bindings go, because their writes create the content anew; the other way
        // round all presets would be lost.
        RegDeleteKeyA(user, "Presets");
        RegCloseKey(user);
    }
    // Each binding writes its preset as it goes, in name order.
    for (auto& entry : m_presets)
        entry.second.reset();
    m_presets.clear();
}

// When several presets equal the current settings, the first in name order gives the name.
void CRecordSettings::UpdateCurrentPresetName() {
    for (const auto& [name, preset] : m_presets) {
        if (static_cast<const CRecordPreset&>(*preset) == Current()) {
            m_strCurrentPresetName = name;
            return;
        }
    }
    m_strCurrentPresetName.Empty();
}

bool CRecordSettings::SetCurrentPreset(const CString& name) {
    // The name is taken even if no such preset exists; the settings then stay as they were. It is
    // set directly rather than by matching, so of two identical presets the chosen one keeps its
    // name.
    m_strCurrentPresetName = name;
    const auto found = m_presets.find(name);
    if (found == m_presets.end())
        return false;
    static_cast<CRecordPreset&>(m_currentSettings) = *found->second;
    return true;
}

bool CRecordSettings::InsertPreset(const CString& name) {
    m_strCurrentPresetName = name;
    const auto existing = m_presets.find(name);
    // Asked before anything is written, so that a declined replacement leaves the stored preset as it was.
    if (existing != m_presets.end()) {
        CMessageOkDlg ask(nullptr, kReplaceTitle, kReplaceText, false);
        if (ask.DoModal() != IDOK)
            return false;
    }
    auto binding =
        std::make_unique<CPresetBinding>(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kPresetsKey, name, Current());
    // A new binding can take up a preset already stored under this name, as the default preset
    // does at start-up; the assignment makes it hold the current settings in either case.
    static_cast<CRecordPreset&>(*binding) = Current();
    try {
        binding->Save(false);
    } catch (const CRegistryPersistenceException&) {
        // Traced by the binding; the preset is written again when the presets are saved.
    }
    if (existing != m_presets.end()) {
        // The replaced binding must not write its old preset over the new one as it goes.
        static_cast<CRecordPreset&>(*existing->second) = Current();
        // The move destroys the replaced binding, which is the moment it writes; the line before
        // has already given it the new values.
        existing->second = std::move(binding);
    } else {
        m_presets[name] = std::move(binding);
    }
    // Sent once the map holds the preset, so a receiver that looks it up finds it. The message
    // lives on the stack and is valid only during the dispatch.
    CModifyingRecordPresetMsg message(CModifyingRecordPresetMsg::kInserted, name);
    Dispatch(&message);
    return true;
}

void CRecordSettings::DeletePreset() {
    // Copied before the name is emptied, since the lookup and the message both need it.
    const CString name = m_strCurrentPresetName;
    m_strCurrentPresetName.Empty();
    const auto found = m_presets.find(name);
    if (found == m_presets.end())
        return;
    // Takes the preset out of the map only; its value leaves the registry when SavePresets deletes
    // the key. The current settings are not changed.
    m_presets.erase(found);
    CModifyingRecordPresetMsg message(CModifyingRecordPresetMsg::kDeleted, name);
    Dispatch(&message);
}

// The change runs before this returns, so the lambdas below can capture their arguments by
// reference.
template <class Change> void CRecordSettings::Apply(Change change) {
    change(static_cast<CRecordPreset&>(m_currentSettings));
    UpdateCurrentPresetName();
}

void CRecordSettings::SetRecordVideoAudio(BYTE video, BYTE audio) {
    Apply([&](CRecordPreset& p) { p.SetRecordVideoAudio(video, audio); });
}
void CRecordSettings::SetVideoSize(CSize size) {
    Apply([&](CRecordPreset& p) { p.SetVideoSize(size); });
}
void CRecordSettings::SetAudioChannels(int channels) {
    Apply([&](CRecordPreset& p) { p.SetAudioChannels(channels); });
}
void CRecordSettings::SetFrameRate(float rate) {
    Apply([&](CRecordPreset& p) { p.SetFrameRate(rate); });
}
void CRecordSettings::SetVideoQuality(int quality) {
    Apply([&](CRecordPreset& p) { p.SetVideoQuality(quality); });
}
void CRecordSettings::SetBitsPerAudioSample(int bits) {
    Apply([&](CRecordPreset& p) { p.SetBitsPerAudioSample(bits); });
}
void CRecordSettings::SetAudioSamplingRate(int rate) {
    Apply([&](CRecordPreset& p) { p.SetAudioSamplingRate(rate); });
}
void CRecordSettings::SetRecordFrameSequence(int sequence) {
    Apply([&](CRecordPreset& p) { p.SetRecordFrameSequence(sequence); });
}
void CRecordSettings::SetVideoDataRate(int rate) {
    Apply([&](CRecordPreset& p) { p.SetVideoDataRate(rate); });
}
void CRecordSettings::SetAudioDataRate(int index) {
    Apply([&](CRecordPreset& p) { p.SetAudioDataRate(index); });
}
void CRecordSettings::SetMotionEstimation(int value) {
    Apply([&](CRecordPreset& p) { p.SetMotionEstimation(value); });
}
void CRecordSettings::SetNumberOfPFrame(int count) {
    Apply([&](CRecordPreset& p) { p.SetNumberOfPFrame(count); });
}
void CRecordSettings::SetNumberOfBFrame(int count) {
    Apply([&](CRecordPreset& p) { p.SetNumberOfBFrame(count); });
}

void CRecordSettings::SetVideoType(int type) {
    Apply([&](CRecordPreset& p) { p.SetVideoType(type); });
    // The sizes on offer depend on the type, so the unchanged standard is set again to rebuild the
    // list and refit the picture size.
    SetVideoStandard(Current().GetVideoStandard());
}

void CRecordSettings::SetVideoStandard(int standard) {
    Apply([&](CRecordPreset& p) { p.SetVideoStandard(standard); });

    m_sizes.clear();
    // Looks up the formats of the current type, so the type must already be set when this runs.
    const auto [first, last] = m_captureFormats.equal_range(Current().GetVideoType());
    for (auto entry = first; entry != last; ++entry) {
        const VIDEO_STREAM_CONFIG_CAPS& caps = entry->second;
        // A step below zero would never leave the range: only forward steps count.
        const LONG stepX = caps.OutputGranularityX > 0 ? caps.OutputGranularityX : 0;
        const LONG stepY = caps.OutputGranularityY > 0 ? caps.OutputGranularityY : 0;
        CSize size = caps.MinOutputSize;
        m_sizes.push_back(size);
        // Width and height advance together. From 160 x 120 to 400 x 300 in steps of 160 x 120,
        // the list gets 160 x 120 and 320 x 240; 480 x 360 is too large and ends the loop. With
        // both steps zero the loop is skipped.
        while ((stepX || stepY) && m_sizes.size() < kMaxSizes) {
            const CSize next(size.cx + stepX, size.cy + stepY);
            if (next.cx > caps.MaxOutputSize.cx || next.cy > caps.MaxOutputSize.cy)
                break;
            size = next;
            m_sizes.push_back(size);
        }
        // Adds the largest size when the steps did not land on it, as with 400 x 300 above. The
        // list has at least the smallest size by now, so back() is valid.
        if (!(m_sizes.back() == caps.MaxOutputSize))
            m_sizes.push_back(caps.MaxOutputSize);
    }

    // With no size offered the current one stays.
    if (!m_sizes.empty()) {
        const CSize current = Current().GetVideoSize();
        CSize nearest = m_sizes.front();
        long long best = std::numeric_limits<long long>::max();
        for (const CSize& size : m_sizes) {
            // The distance is the difference in width plus the difference in height, taken in 64
            // bits.
            const long long distance = std::llabs(static_cast<long long>(size.cx) - current.cx) +
                                       std::llabs(static_cast<long long>(size.cy) - current.cy);
            // On a tie the later size wins: for a current 352 x 240, the offers 352 x 200 and 352
            // x 280 are both 40 away, and the second is taken.
            if (distance <= best) {
                best = distance;
                nearest = size;
            }
        }
        // Going through the setter also applies the quality step to the new size and matches the
        // preset name again.
        SetVideoSize(nearest);
    }

    // These are the bits FrameTime tests for 525 lines. Without them a rate of 30 drops to 25,
    // while lower rates stay.
    if ((standard & 7) == 0 && Current().GetFrameRate() > 25.0f)
        SetFrameRate(25.0f);
}

void CRecordSettings::SetFileName(const CString& path) {
    m_strFileName = path;
}

float CRecordSettings::CalculateDataRate() const {
    // Audio comes first in the arguments, and video is passed as 0: this is the rate of the sound
    // alone, or zero when sound is switched off.
    return Current().CalculateDataRate(Current().GetRecordAudio(), 0);
}

// Returns kilobytes, the unit GetMaxDuration counts on, and 0 when the space cannot be determined.
LONGLONG CRecordSettings::GetFreeDiskAvailable() const {
    const CString fileName = m_strFileName;
    // The first three characters are the root, "C:\" for "C:\clips\a.avi", so the path has to
    // start with a drive letter.
    const CString root = fileName.Left(3);
    // Nothing can be recorded on a read-only drive, whatever space it has.
    DWORD flags = 0;
    if (GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME))
        return 0;
    ULARGE_INTEGER available{};
    // The figure used is what the calling user may take, which a disk quota can make smaller than
    // the free space of the drive.
    if (GetDiskFreeSpaceExA(root, &available, nullptr, nullptr))
        return static_cast<LONGLONG>(available.QuadPart / 1024);
    // The older call below is tried only where the system lacks the newer one; any other error
    // counts as no space.
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
        return 0;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        return 0;
    // Widened before multiplying: 8 sectors of 512 bytes and 3000000 free clusters make
    // 12288000000 bytes, too many for 32 bits, and give 12000000 KB.
    return static_cast<LONGLONG>(static_cast<unsigned long long>(sectorsPerCluster) * bytesPerSector * freeClusters /
                                 1024);
}

LONGLONG CRecordSettings::GetMaxDuration() const {
    const double rate = Current().GetDataRate();
    // Without a positive data rate there is nothing to divide by: no duration is stated.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return 0;
    // Megabytes per second times 1024 * 60 is kilobytes per minute. With 10485760 KB free and a
    // rate of 0.5, that is 10485760 / 30720, so 341 whole minutes.
    const double minutes = static_cast<double>(GetFreeDiskAvailable()) / (rate * 61440.0);
    // A very small rate can give more minutes than the result type holds, and converting such a
    // value would be undefined, so it is capped.
    if (minutes >= static_cast<double>(std::numeric_limits<LONGLONG>::max()))
        return std::numeric_limits<LONGLONG>::max();
    return static_cast<LONGLONG>(minutes);
}
