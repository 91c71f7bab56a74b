/*
 * Keeps the timer programs and works out what they may do: how long a recording fits on its drive,
 * what becomes of a program once it has recorded, and how a quick request fills a free one. The
 * list owns the programs, and the current program is a pointer into it that can be null, so the
 * methods test it before use. What the rest of the application knows is asked for by dispatching a
 * message and reading the answer from that same object. Changes to a program are kept only once
 * SaveProgram has been called for it.
 */
#include "TimerSettings.h"

#include "TimerSetProgramMsg.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "core/Path.h"
#include "messaging/ControllerRequestMessages.h"

#include "channels/ChannelList.h"

#include <cmath>
#include <limits>

namespace {

constexpr const char* kTimerKey = "Software\\Vorkel\\Telvio\\Timer";
constexpr unsigned int kProgramCount = 8;

} // namespace

CTimerSettings::CTimerSettings(CChannelList* channels, CPresetMap* presets)
    : m_pChannelList(channels), m_pPresets(presets) {
    TRACE_CALL("CTimerSettings::CTimerSettings\n");
    // Without a channel list the programs get the range 0 to 0.
    const int first = channels ? static_cast<int>(channels->GetMinChannel()) : 0;
    const int last = channels ? static_cast<int>(channels->GetMaxChannel()) : 0;
    m_pProgramList = std::make_unique<CProgramList>(kTimerKey, kProgramCount, first, last);
    m_pCurrentProgram = m_pProgramList->GetFirstProgram();
    // Called for its side effect: it fills m_nMaxDuration for the first program.
    GetMaxDuration();
}

CTimerSettings::~CTimerSettings() = default;

CProgramList* CTimerSettings::GetProgramList() {
    if (!m_pProgramList) {
        TRACE_ERROR("No program list in TimerSettings object\n");
        throw CTimerSettingsException();
    }
    return m_pProgramList.get();
}

CProgram* CTimerSettings::SetCurrentProgram(unsigned int number) {
    // The result is taken over as it is, null included.
    m_pCurrentProgram = GetProgramList()->GetProgram(number);
    return m_pCurrentProgram;
}

void CTimerSettings::RequestChannelRange() {
    // The receiver fills in the range during Dispatch. The request goes out even when there is no
    // current program to take the answer.
    CRequestChannelsRangeMsg range;
    Dispatch(&range);
    if (!m_pCurrentProgram)
        return;
    m_pCurrentProgram->SetMinChannel(static_cast<unsigned int>(range.GetFirstChannel()));
    m_pCurrentProgram->SetMaxChannel(static_cast<unsigned int>(range.GetLastChannel()));
}

void CTimerSettings::RequestChannelInfo(int channel) {
    CRequestChannelInfoMsg info(channel);
    Dispatch(&info);
    if (m_pCurrentProgram)
        m_pCurrentProgram->SetChannelInfo(info.GetChannel());
}

void CTimerSettings::QueryCaptureSources() {
    // A fresh query drops the earlier answer. It is assigned in place, so a pointer from
    // GetCaptureSourcesQuery stays valid.
    m_captureSources = CCommandQueryCaptureSourcesMsg();
    Dispatch(&m_captureSources);
    if (m_captureSources.IsAccepted() && m_pCurrentProgram)
        m_pCurrentProgram->SetInputType(static_cast<unsigned int>(m_captureSources.GetCurrentSource()));
}

ULONGLONG CTimerSettings::FreeKiB(const CString& fileName) {
    CString drive;
    CPath(fileName).GetDrive(drive);
    const CString root = drive + ":\\";
    ULARGE_INTEGER available{};
    // The figure is the room open to this user, which a quota can make smaller than the drive's
    // free space.
    if (GetDiskFreeSpaceExA(root, &available, nullptr, nullptr))
        return available.QuadPart / 1024;
    // Only a system without the newer call goes on to the older one. Any other failure, such as a
    // missing drive, counts as no room.
    if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
        return 0;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        return 0;
    // Widened before multiplying, because the product can exceed 32 bits: 64 sectors of 512 bytes
    // in 1,000,000 clusters are 32,768,000,000 bytes, or 32,000,000 KiB.
    return static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector * freeClusters / 1024;
}

ULONGLONG CTimerSettings::GetFreeDiskAvailable() const {
    return m_pCurrentProgram ? FreeKiB(m_pCurrentProgram->GetFileName()) : 0;
}

unsigned int CTimerSettings::MaxDurationFor(const CProgram& program, ULONGLONG freeKiB) const {
    const CString name = program.GetRecPresetName();
    if (name.IsEmpty() || !m_pPresets)
        return 0;
    const auto found = m_pPresets->find(name);
    if (found == m_pPresets->end())
        return 0;
    // The test that follows is written as a negation so that NaN fails it too.
    const float rate = static_cast<const CRecordPreset&>(*found->second).GetDataRate();
    // A preset that records nothing gives no rate to divide by: no duration is offered for it.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return 0;
    // With 6,144,000 KiB free and a rate of 0.5 this is 6,144,000 / 30,720 = 200 minutes.
    // Fractions of a minute are dropped.
    const long double minutes = static_cast<long double>(freeKiB) / (61440.0f * static_cast<long double>(rate));
    // Converting a value too large for the type would be undefined, so a very low rate gives the
    // largest number instead.
    if (minutes >= static_cast<long double>(std::numeric_limits<unsigned int>::max()))
        return std::numeric_limits<unsigned int>::max();
    return static_cast<unsigned int>(minutes);
}

void CTimerSettings::CalculateMaxDuration(ULONGLONG freeKiB) {
    m_nMaxDuration = m_pCurrentProgram ? MaxDurationFor(*m_pCurrentProgram, freeKiB) : 0;
}

unsigned int CTimerSettings::GetMaxDuration() {
    CalculateMaxDuration(GetFreeDiskAvailable());
    return m_nMaxDuration;
}

bool CTimerSettings::IsDurationValid(unsigned int minutes, int action) {
    const unsigned int maximum = GetMaxDuration();
    if (!m_pCurrentProgram)
        return false;
    // The program learns its new limit even when the duration is then refused.
    m_pCurrentProgram->SetMaxDuration(maximum);
    // The limit does not apply to kSaveCaptions. With room for 200 minutes, 240 is refused for the
    // other actions and accepted for this one.
    if (action != CProgram::kSaveCaptions && minutes > maximum)
        return false;
    m_pCurrentProgram->SetDuration(minutes);
    return true;
}

int CTimerSettings::GetRecordType() const {
    if (!m_pCurrentProgram)
        return 0;
    const CString name = m_pCurrentProgram->GetRecPresetName();
    if (name.IsEmpty()) {
        TRACE_ERROR("CTimerSetting::GetRecordVideoType() -> the preset name is empty\n");
        return 0;
    }
    if (!m_pPresets)
        return 0;
    const auto found = m_pPresets->find(name);
    if (found == m_pPresets->end())
        return 0;
    return static_cast<const CRecordPreset&>(*found->second).GetVideoType();
}

bool CTimerSettings::UpdateProgramInRegistry(unsigned int number) {
    return GetProgramList()->SaveProgram(number);
}

bool CTimerSettings::CheckForActivePrograms() {
    return GetProgramList()->IsAnyProgramActive();
}

bool CTimerSettings::UpdateProgramAfterRecording(unsigned int number) {
    TRACE_CALL("CTimerSettings::UpdateProgramAfterRecording\n");
    CProgram* program = GetProgramList()->GetProgram(number);
    if (!program)
        return false;
    // A program with another occurrence stays active for it. One without is retired: inactive,
    // done and with no duration. Both results are saved.
    if (!program->MoveToNextOccurrence()) {
        program->SetActive(0);
        program->SetDone(1);
        program->SetDuration(0);
    }
    return GetProgramList()->SaveProgram(number);
}

bool CTimerSettings::SetProgramActive(short channel, const COleDateTime& start, unsigned int duration) {
    TRACE_CALL("CTimerSettings::SetProgramActive\n");
    CProgram* program = GetProgramList()->GetFirstInactiveProgram();
    if (!program)
        return false;
    program->SetRecPresetName(CRecordSettings::DefaultPresetName());
    program->SetInputType(CProgram::kTuner);
    // The step through unsigned short keeps a negative channel within 16 bits: -1 becomes 65535
    // and not 4294967295.
    program->SetChannel(static_cast<unsigned int>(static_cast<unsigned short>(channel)));
    program->SetAction(CProgram::kRecord);
    program->SetOccurence(CProgram::kOnce);
    program->SetDateTime(start);
    program->SetFileName(program->GetDefaultFileName());
    // The limit needs the preset's rate and the file's drive, so both names must be set before
    // this line.
    const unsigned int maximum = MaxDurationFor(*program, FreeKiB(program->GetFileName()));
    // A request that is too long is cut and not refused: 300 minutes with room for 200 become 200.
    program->SetDuration(duration <= maximum ? duration : maximum);
    // With a start that is not valid the program stays inactive but is still shown and saved. The
    // result true says only that a free program was found.
    if (program->IsDateValid(start))
        program->SetActive(1);
    CTimerSetProgramMsg shown(program);
    Dispatch(&shown);
    GetProgramList()->SaveProgram(program->GetNumber());
    return true;
}
