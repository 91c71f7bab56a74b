/*
 * Drives the tuner, the video graph, the sound and the registry on behalf of the wizard's pages.
 * The constructor silences the machine, builds the graph and backs up the card's configuration
 * before it reapplies the country and loads the default channels. The ordered channel set and the
 * search frequency link the later steps: a scan grows the set through AddChannelToList, ChannelUp
 * and ChannelDown walk it, and SetProgramChannels writes it out. InitializeProgressBar stores the
 * range that UpdateProgressBar needs, so it has to run first. Frequencies count 10000 to the MHz.
 */
#include "TunewayController.h"

#include "TextProgressCtrl.h"

#include "TunewayStrIds.h"

#include "core/LogError.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"

#include "mfc/CListCtrl.h"

#include <gdi/wingdi.h>
#include <user/winuser.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr const char kCardKey[] = "Software\\Vorkel\\Veltrane\\0\\TVTFreq";
constexpr const char kCountryKey[] = "Software\\Vorkel\\Veltrane\\0\\TVTFreq\\TVTCountry";
constexpr const char kTunewayKey[] = "Software\\Vorkel\\Telvio\\Tuneway";
// Must stay the child "Backup" of kTunewayKey, because DeleteBackupConfiguration opens that parent
// and deletes the child by name.
constexpr const char kBackupKey[] = "Software\\Vorkel\\Telvio\\Tuneway\\Backup";
constexpr const char kTable[] = "CurrentFreq";
constexpr int kDisplayEscape = 0x8009;
constexpr DWORD kCountrySize = 32;

// A registry key closed when it goes.
struct Key {
    // The destructor lets callers return early at any step. Do not copy a Key: both copies would
    // close the same handle.
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

// "Country": its type and bytes (at most 32). The length read is what is written back, so a restored key is
// the key that was saved.
struct Country {
    DWORD type = REG_SZ;
    DWORD size = 0;
    BYTE data[kCountrySize] = {};
};

bool ReadCountry(HKEY key, Country* country) {
    // The size goes in as the buffer's capacity and comes back as the length read. A value longer
    // than 32 bytes makes the query fail, so the result is false and not a cut-off country.
    country->size = kCountrySize;
    return RegQueryValueExA(key, "Country", nullptr, &country->type, country->data, &country->size) == ERROR_SUCCESS;
}

bool WriteCountry(HKEY key, const Country& country) {
    return RegSetValueExA(key, "Country", 0, country.type, country.data, country.size) == ERROR_SUCCESS;
}

// Copies every value of the table `from` into `to`: name, type and four bytes of data.
bool CopyTable(HKEY from, HKEY to) {
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Both lengths are reset on each pass because RegEnumValueA overwrites them with what it
        // found. A value with more than four bytes of data ends the copy with false.
        DWORD nameLength = sizeof name, type = 0, size = 4;
        BYTE data[4] = {};
        const LONG rc = RegEnumValueA(from, i, name, &nameLength, nullptr, &type, data, &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            return true;
        if (rc != ERROR_SUCCESS)
            return false;
        if (RegSetValueExA(to, name, 0, type, data, size) != ERROR_SUCCESS)
            return false;
    }
}

// Empties a table of its values. The key itself stays, so it keeps its place among its parent's subkeys and a
// restored configuration reads back exactly as it was saved.
bool EmptyTable(HKEY table) {
    for (;;) {
        char name[256];
        DWORD length = sizeof name;
        // The index stays 0 because each deletion moves the remaining values down. With A, B and
        // C, deleting index 0 and then index 1 would remove A and C and leave B behind.
        const LONG rc = RegEnumValueA(table, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            return true;
        if (rc != ERROR_SUCCESS || RegDeleteValueA(table, name) != ERROR_SUCCESS)
            return false;
    }
}

// Copies "Country" and the table "CurrentFreq" of the key `from` over those of `to`, whose table then holds
// exactly the values of the source.
bool CopyConfiguration(const char* from, const char* to) {
    Key source, target, sourceTable, targetTable;
    Country country;
    // The source is opened and its country read before the target is created, so a missing source
    // leaves the target untouched.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, from, 0, KEY_ALL_ACCESS, &source.h) != ERROR_SUCCESS ||
        !ReadCountry(source.h, &country))
        return false;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, to, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &target.h,
                        nullptr) != ERROR_SUCCESS ||
        !WriteCountry(target.h, country))
        return false;
    if (RegOpenKeyExA(source.h, kTable, 0, KEY_ALL_ACCESS, &sourceTable.h) != ERROR_SUCCESS ||
        RegCreateKeyExA(target.h, kTable, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &targetTable.h,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // Emptying comes first so that channels found only in the target do not survive among the
    // copied ones.
    return EmptyTable(targetTable.h) && CopyTable(sourceTable.h, targetTable.h);
}

CString LibraryString(UINT id) {
    CResourceManager strings(1);
    CString text;
    text.LoadString(id);
    return text;
}

// The display driver's control escape on the screen's context; the answer's first word, or 0 when refused.
DWORD DisplayWord(HDC dc, DWORD code) {
    // The 12 and the 4 equal the byte sizes of the request and of the answer, so they have to
    // change along with the two buffers.
    const DWORD in[3] = {code, 12, 4};
    DWORD out = 0;
    if (ExtEscape(dc, kDisplayEscape, sizeof in, reinterpret_cast<LPCSTR>(in), sizeof out,
                  reinterpret_cast<LPSTR>(&out)) <= 0)
        return 0;
    return out;
}

} // namespace

CTunewayController::CTunewayController() {
    try {
        m_pVolume = std::make_unique<CVolumeOutMaster>();
        if (!m_pVolume->IsVolumeAvailable())
            TRACE_ERROR("CTunewayController::CreateVideoDevices -> Unable to create master volume control object\n");
        // The mute state has to be read before DisableLine changes it; the error path and the
        // destructor use it to put the user's setting back.
        m_bMasterWasMuted = m_pVolume->IsMuted();
        m_pVolume->DisableLine();
        m_pDevice = std::make_unique<tuneway::CAMCaptureDevice>(&m_graph, this);
        m_graph.RemoveAllFilters();
        m_pDevice->CreateGraph();
        m_bMSPPresent = m_pDevice->IsMSPAvailable();
        // With this volume control present, the device itself is silenced and its old level kept
        // for EnableSound. The master line can then be opened again at once, unless the user had
        // it muted. Without it, the master line stays closed until EnableSound.
        if (m_bMSPPresent) {
            m_pDevice->GetVolume(&m_lSavedVolume);
            m_pDevice->SetVolume(0);
            if (!m_bMasterWasMuted)
                m_pVolume->EnableLine();
        }
    } catch (...) {
        TRACE_ERROR("CTunewayController::CTunewayController -> Graph creation or audio device creation has "
                    "failed\n");
        // The destructor does not run when a constructor throws, so the graph and the master line
        // are put back here before the exception goes on. The pointer checks cover a throw before
        // either object existed.
        if (m_pDevice)
            m_pDevice->DestroyGraph();
        if (m_pVolume && !m_bMasterWasMuted)
            m_pVolume->EnableLine();
        throw;
    }
    // The backup has to be taken before the country and band are set below, so that it holds what
    // the wizard found at its start.
    SaveCurrentConfiguration();
    m_pDevice->SetSource(tuneway::CAMCaptureDevice::kTunerSource);
    CString country;
    // The device's own country is set back on it as a test. If it is not accepted, the name stays
    // empty and IsCountryAccepted returns false.
    if (m_pDevice->GetCountry(country) && m_pDevice->SetCountry(country)) {
        m_bCountryAccepted = true;
        m_strCountry = country;
    } else {
        m_bCountryAccepted = false;
        m_strCountry.Empty();
    }
    // ResetToDefault sends m_nBand to the device, so the band in use has to be read first.
    m_nBand = m_pDevice->GetBand();
    ResetToDefault();
}

CTunewayController::~CTunewayController() {
    // An exception leaving a destructor would end the program, so a failed stop is swallowed and
    // the clean-up goes on.
    try {
        m_graph.Stop();
    } catch (...) {
    }
    m_pDevice->DestroyGraph();
    // EnableSound opens the master line even if the user had muted it, so the state found at the
    // start is set again here. With the device's own volume control the master line was already
    // put back in the constructor.
    if (!m_bMSPPresent && m_pVolume) {
        if (m_bMasterWasMuted)
            m_pVolume->DisableLine();
        else
            m_pVolume->EnableLine();
    }
    m_pVolume.reset();
    m_pDevice.reset();
}

// ---- tuner and TV ----

bool CTunewayController::HasTVTuner() {
    return m_pDevice->HasTVTuner();
}

void CTunewayController::EnableSound() {
    if (m_bMSPPresent)
        m_pDevice->SetVolume(m_lSavedVolume);
    else
        m_pVolume->EnableLine();
}

void CTunewayController::DisableSound() {
    if (m_bMSPPresent)
        m_pDevice->SetVolume(0);
    else
        m_pVolume->DisableLine();
}

void CTunewayController::StartTV(HWND hWnd, const RECT& rect) {
    // The window and rectangle are set before the picture is made visible, and the standard and
    // channel before the graph starts. Sound comes last, once the graph is running.
    m_graph.SetVideoParent(hWnd);
    m_graph.SetVideoDestination(rect);
    m_pDevice->SetStandard(m_pDevice->GetDetectedStandard());
    m_pDevice->SetChannel(static_cast<int>(m_dwCurrentChannel));
    m_graph.SetVisible(true);
    m_graph.Start();
    EnableSound();
}

void CTunewayController::StopTV() {
    try {
        m_graph.Stop();
        m_graph.SetVideoParent(nullptr);
        DisableSound();
    } catch (...) {
        TRACE_ERROR("CTunewayController::StopTV -> Unsuccessful cleanup\n");
    }
}

void CTunewayController::ChannelUp() {
    // Steps through the set in ascending order and wraps at the end: with channels 2, 5 and 9, up
    // from 9 gives 2. If the current channel is not in the set nothing happens, which also keeps
    // an empty set from being dereferenced.
    auto at = m_channels.find(m_dwCurrentChannel);
    if (at == m_channels.end())
        return;
    ++at;
    m_dwCurrentChannel = at == m_channels.end() ? *m_channels.begin() : *at;
    m_pDevice->SetChannel(static_cast<int>(m_dwCurrentChannel));
}

void CTunewayController::ChannelDown() {
    auto at = m_channels.find(m_dwCurrentChannel);
    if (at == m_channels.end())
        return;
    // Wraps the other way: with channels 2, 5 and 9, down from 2 gives 9.
    m_dwCurrentChannel = at == m_channels.begin() ? *m_channels.rbegin() : *std::prev(at);
    m_pDevice->SetChannel(static_cast<int>(m_dwCurrentChannel));
}

CString CTunewayController::ChannelName(DWORD channel, DWORD* pFrequency) {
    char name[tuneway::CAMCaptureDevice::kChannelNameSize] = {};
    DWORD frequency = 0, number = channel;
    if (!m_pDevice->GetChannelInfo(m_nBand, tuneway::CAMCaptureDevice::kInfoByChannel, name, &frequency, &number))
        return CString();
    // The caller's frequency is written only on success, so callers set it to a default first.
    if (pFrequency)
        *pFrequency = frequency;
    return CString(name);
}

CString CTunewayController::GetCurrentChannel() {
    return ChannelName(m_dwCurrentChannel);
}

void CTunewayController::NotifyResSwitch() {
    m_pDevice->NotifyResSwitch();
}

// ---- configuration ----

bool CTunewayController::SetCountry(const CString& name) {
    // The stored country changes only after the device accepts the new one. A change then drops
    // the channels found so far, through ResetToDefault.
    if (!m_pDevice->SetCountry(name))
        return false;
    m_strCountry = name;
    m_bCountryAccepted = true;
    ResetToDefault();
    return true;
}

void CTunewayController::SetBand(int band) {
    m_pDevice->SetBand(band);
    m_nBand = band;
    ResetToDefault();
}

// Returns to the state before any scan: the set holds each channel number between the device's
// limits for which it has an entry in this band, and the next search starts at the low end. The
// band is sent first because the limits are asked for after it.
void CTunewayController::ResetToDefault() {
    m_pDevice->SetBand(m_nBand);
    m_bDefaultConfiguration = true;
    m_bSatisfied = true;
    int lowest = 0, highest = 0;
    m_pDevice->GetMinMaxChannels(&lowest, &highest);
    m_dwCurrentChannel = static_cast<DWORD>(lowest);
    m_channels.clear();
    for (int channel = lowest; channel <= highest; ++channel) {
        char name[tuneway::CAMCaptureDevice::kChannelNameSize] = {};
        DWORD frequency = 0, number = static_cast<DWORD>(channel);
        if (m_pDevice->GetChannelInfo(m_nBand, tuneway::CAMCaptureDevice::kInfoByChannel, name, &frequency, &number))
            m_channels.insert(static_cast<DWORD>(channel));
    }
    DWORD low = 0, high = 0;
    GetFrequencyRange(&low, &high);
    m_dwSearchFrequency = low;
}

bool CTunewayController::CreateCountryMenu(CMMenu* pMenu) {
    Key key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCountryKey, 0, KEY_ALL_ACCESS, &key.h) != ERROR_SUCCESS)
        return false;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        // The menu items are the names of the key's values; their data is not read.
        const LONG rc = RegEnumValueA(key.h, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc == ERROR_SUCCESS)
            pMenu->AddItem(name);
    }
    return true;
}

// ---- channel list and search ----

CString CTunewayController::FrequencyText(DWORD frequency) {
    char number[32];
    // A frequency of 552500 becomes "55.2500", followed by a blank and the unit from the string
    // library.
    std::snprintf(number, sizeof number, "%.4f", frequency / 10000.0);
    return CString(number) + " " + LibraryString(IDS_TW_MHZ);
}

int CTunewayController::FindItem(CListCtrl* pList, const CString& name) const {
    for (int i = 0; i < pList->GetItemCount(); ++i)
        if (pList->GetItemText(i, 0) == name)
            return i;
    return -1;
}

void CTunewayController::ClearChannelList(CListCtrl* pList) {
    // The set is emptied together with the rows, so that the next channel added becomes the
    // current one.
    m_channels.clear();
    pList->DeleteAllItems();
}

void CTunewayController::UpdateChannelList(CListCtrl* pList) {
    pList->DeleteAllItems();
    int row = 0;
    // The set yields ascending channel numbers, and AddChannelToList relies on the rows having
    // that same order.
    for (DWORD channel : m_channels) {
        DWORD frequency = 0;
        const CString name = ChannelName(channel, &frequency);
        const int item = pList->InsertItem(row++, name);
        pList->SetItemText(item, 1, FrequencyText(frequency));
    }
    pList->SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
    pList->SetColumnWidth(1, LVSCW_AUTOSIZE_USEHEADER);
}

bool CTunewayController::StartChannelSearch(TvChannelSearchCallback callback, DWORD context) {
    // From here on the channels count as scanned, which is what allows SetProgramChannels to write
    // them.
    m_bDefaultConfiguration = false;
    m_bSatisfied = true;
    Sleep(0);
    return m_pDevice->StartChannelSearch(m_nBand, m_dwSearchFrequency, 10, callback, context);
}

void CTunewayController::AddChannelToList(DWORD frequency, const CString& name, DWORD channel, CListCtrl* pList) {
    CString channelName = name;
    bool stored = m_pDevice->AddChannelToRegistry(m_nBand, channel, frequency);
    // A channel of 0 means that the caller has no number. Once the frequency is stored, the device
    // is asked by frequency for the number and name, and both replace what was passed in.
    if (stored && channel == 0) {
        char found[tuneway::CAMCaptureDevice::kChannelNameSize] = {};
        DWORD at = frequency, number = 0;
        stored = m_pDevice->GetChannelInfo(m_nBand, tuneway::CAMCaptureDevice::kInfoByFrequency, found, &at, &number);
        if (stored) {
            channel = number;
            channelName = found;
        }
    }
    if (stored) {
        // Tested before the insertion, so the first channel of a scan becomes the current one.
        if (m_channels.empty())
            m_dwCurrentChannel = channel;
        m_channels.insert(channel);
        // A channel found again keeps its row and only gets the new frequency, so the list shows
        // no duplicates.
        int item = FindItem(pList, channelName);
        if (item < 0) {
            int position = 0;
            auto at = m_channels.find(channel);
            // The new row goes right after the next lower channel: with 2 and 5 listed, channel 3
            // finds 2 in row 0 and goes into row 1. If that neighbour has no row, FindItem's -1
            // turns into row 0.
            if (at != m_channels.begin()) {
                const int previous = FindItem(pList, ChannelName(*std::prev(at)));
                position = previous + 1;
            }
            item = pList->InsertItem(position, channelName);
        }
        pList->SetItemText(item, 1, FrequencyText(frequency));
        pList->SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
        pList->SetColumnWidth(1, LVSCW_AUTOSIZE_USEHEADER);
        pList->EnsureVisible(item, FALSE);
        pList->SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    } else {
        TRACE_ERROR("CTunewayController::AddChannelToList() -> Problems when adding a channel in the VTApi list\n");
    }
    // The start moves up by 6 MHz (60000 / 10000) even when storing failed, so the next search
    // does not begin at the same place.
    m_dwSearchFrequency += 60000;
}

bool CTunewayController::GetFrequencyRange(DWORD* pLow, DWORD* pHigh) {
    return m_pDevice->GetFrequencyRange(m_nBand, pLow, pHigh);
}

CString CTunewayController::ProgressText(DWORD frequency) const {
    // With a range of 500000 to 1500000, 750000 gives 250000 * 100 / 1000000, so the text starts
    // with "25%  -  75.0000". Signed 64-bit arithmetic keeps a frequency below the range from
    // wrapping to a huge value, and an empty range gives 0 instead of a division by zero.
    const long long span = static_cast<long long>(m_dwRangeHigh) - m_dwRangeLow;
    const long long percent = span > 0 ? (static_cast<long long>(frequency) - m_dwRangeLow) * 100 / span : 0;
    char head[32];
    std::snprintf(head, sizeof head, "%d%%", static_cast<int>(percent));
    return CString(head) + "  -  " + FrequencyText(frequency);
}

void CTunewayController::InitializeProgressBar(CTextProgressCtrl* pProgress) {
    GetFrequencyRange(&m_dwRangeLow, &m_dwRangeHigh);
    pProgress->SetRange(static_cast<int>(m_dwRangeLow), static_cast<int>(m_dwRangeHigh));
    pProgress->SetPos(static_cast<int>(m_dwRangeLow));
    // kTopOfBand is a marker and not a frequency, so the upper end of the range is shown in its
    // place.
    pProgress->SetWindowText(ProgressText(m_dwSearchFrequency == kTopOfBand ? m_dwRangeHigh : m_dwSearchFrequency));
}

void CTunewayController::UpdateProgressBar(CTextProgressCtrl* pProgress) {
    // Handled before the comparison below, since the marker would turn into -1 when cast to int
    // for the bar.
    if (m_dwSearchFrequency == kTopOfBand) {
        pProgress->SetPos(static_cast<int>(m_dwRangeHigh));
        pProgress->SetWindowText(ProgressText(m_dwRangeHigh));
        return;
    }
    // The bar never moves backwards; a search frequency below its position leaves both position
    // and text alone.
    if (static_cast<long long>(m_dwSearchFrequency) < pProgress->GetPos())
        return;
    pProgress->SetPos(static_cast<int>(m_dwSearchFrequency));
    pProgress->SetWindowText(ProgressText(m_dwSearchFrequency));
}

// ---- commit and rollback ----

bool CTunewayController::SaveCurrentConfiguration() {
    return CopyConfiguration(kCardKey, kBackupKey);
}

bool CTunewayController::RestorePreviousConfiguration() {
    Key backup;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBackupKey, 0, KEY_ALL_ACCESS, &backup.h) != ERROR_SUCCESS)
        return false;
    // The same copy as the backup with the keys swapped, so channels added since the backup
    // disappear from the card's table.
    return CopyConfiguration(kBackupKey, kCardKey);
}

bool CTunewayController::DeleteBackupConfiguration() {
    {
        Key backup;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBackupKey, 0, KEY_ALL_ACCESS, &backup.h) != ERROR_SUCCESS)
            return false;
        // RegDeleteKeyA refuses a key that still has subkeys, so the table goes first. The inner
        // block closes the handle to the backup before the key itself is deleted.
        RegDeleteKeyA(backup.h, kTable);
    }
    Key tuneway;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTunewayKey, 0, KEY_ALL_ACCESS, &tuneway.h) != ERROR_SUCCESS)
        return false;
    return RegDeleteKeyA(tuneway.h, "Backup") == ERROR_SUCCESS;
}

void CTunewayController::SetAlreadyRun(bool alreadyRun) {
    m_bAlreadyRun = alreadyRun;
}

void CTunewayController::SetEuropeanMode() {
    bool european = false;
    // If the device cannot tell, the stored value is left as it is.
    if (!m_pDevice->IsEuropeanMode(&european))
        return;
    // A 32-bit value, as the main program reads it.
    CRegistryPersistence<unsigned long> mode(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\TV", "European Mode", 0);
    mode = european ? 1 : 0;
}

void CTunewayController::SetProgramChannels() {
    // Without a scan, or after one that found nothing, the main program's channel list is left
    // alone.
    if (m_bDefaultConfiguration || m_channels.empty())
        return;
    int lowest = 0, highest = 0;
    m_pDevice->GetMinMaxChannels(&lowest, &highest);
    const CString listKey = "Software\\Vorkel\\Telvio\\TV\\Channels";
    // Channels that were not found are written too, or marks from an earlier scan would remain.
    // With a range of 2 to 6 and channels 2 and 5 found, these get 1 and 3, 4 and 6 get 0.
    for (int channel = lowest; channel <= highest; ++channel) {
        CString key;
        key.Format("%s\\Channel %d", static_cast<const char*>(listKey), channel);
        CRegistryPersistence<int> inMemory(HKEY_LOCAL_MACHINE, key, "In Memory", 1);
        inMemory = m_channels.count(static_cast<DWORD>(channel)) ? 1 : 0;
    }
    // The current channel may be missing from the set; the lowest one found then takes its place.
    // The set is not empty here, thanks to the check at the top.
    const DWORD start = m_channels.count(m_dwCurrentChannel) ? m_dwCurrentChannel : *m_channels.begin();
    CRegistryPersistence<unsigned int> machine(HKEY_LOCAL_MACHINE, listKey, "Last channel", start);
    machine = start;
    CRegistryPersistence<unsigned int> user(HKEY_CURRENT_USER, listKey, "Last channel", start);
    user = start;
}

// Matches the display driver's setting to the detected video standard: 1 for NTSC_M, 0 for PAL_B
// or SECAM_L. Another standard, or a capture device exception, is logged and changes nothing. The
// result is true in each of these cases, so it does not tell whether anything was changed.
bool CTunewayController::SetTVOutStandard() {
    HDC dc = GetDC(nullptr);
    if (!dc)
        return true;
    const DWORD current = DisplayWord(dc, 0x6000000B);
    DWORD desired = 0;
    bool known = true;
    int detected = 0;
    try {
        // Caught here so that the screen's context is still released below.
        detected = m_pDevice->GetDetectedStandard();
    } catch (const CCaptureDeviceException&) {
        known = false;
    }
    if (known && detected == AnalogVideo_NTSC_M)
        desired = 1;
    else if (known && (detected == AnalogVideo_PAL_B || detected == AnalogVideo_SECAM_L))
        desired = 0;
    else
        known = false;
    if (!known) {
        TRACE_ERROR("CTunewayController::SetTVOutStandard -> unrecognized video standard\n");
    } else if (desired != current) {
        const DWORD second = DisplayWord(dc, 0x7000000C);
        // The three further queries are made only if the first answer is not 0, and they stop at
        // the first one that is not 0. One such answer is enough to leave the setting alone.
        const bool busy = second != 0 && (DisplayWord(dc, 0x70000001) != 0 || DisplayWord(dc, 0x70000008) != 0 ||
                                          DisplayWord(dc, 0x7000000A) != 0);
        if (!busy) {
            const DWORD in[4] = {0x6000000C, 16, 4, desired};
            DWORD out = 0;
            ExtEscape(dc, kDisplayEscape, sizeof in, reinterpret_cast<LPCSTR>(in), sizeof out,
                      reinterpret_cast<LPSTR>(&out));
        }
    }
    ReleaseDC(nullptr, dc);
    return true;
}
