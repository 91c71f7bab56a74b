/*
 * Turns the stored choices, the video standard and the processor clock into the encoder block, and
 * derives data rate and duration from that same block. Both figures read the bit rate back from
 * the block, so they follow the encoder's settings. Standard and clock are not stored: they must
 * be set before the results count.
 */
#include "TimeShiftSettings.h"

#include "TimeShiftRates.h"

#include <cstring>

namespace {

constexpr const char* kKey = "Software\\Vorkel\\Telvio\\TimeShift\\";

// Little-endian words of the encoder block.
void PutWord(BYTE* pBlock, size_t offset, std::int32_t value) {
    // Shifted as unsigned, byte by byte, so the order does not depend on the machine: 1638400
    // (0x190000) is stored as 00 00 19 00.
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        pBlock[offset + i] = static_cast<BYTE>(v >> (8 * i));
}

std::int32_t GetWord(const BYTE* pBlock, size_t offset) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(pBlock[offset + i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

} // namespace

CTimeShiftSettings::CTimeShiftSettings()
    : m_instantReplay(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "InstantReplay", 10),
      m_stepDelay(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "StepDelay", 20),
      m_fileSize(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "FileSize", 400),
      m_timeShiftOn(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "TimeShiftOn", eTSOnRequest),
      m_path(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Path", CString("C:\\")),
      m_mode(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Mode", eTSLowQuality) {}

void CTimeShiftSettings::GetTSEncoderParams(BYTE* pBlock, int* pWidth, int* pHeight) const {
    std::memset(pBlock, 0, kEncoderParamsSize);
    // A clock never set is 0 and counts as slow.
    const bool fast = m_cpuSpeed >= 790;
    const bool ntsc = m_videoStandard == 1;
    const eTimeShiftQuality quality = m_mode;
    PutWord(pBlock, 12, ntsc ? 4 : 3);
    PutWord(pBlock, 36, ntsc ? 2 : 1);
    // For another quality the bit rate word stays 0 and width and height are not written, so
    // callers set them beforehand.
    if (quality != eTSHighQuality && quality != eTSLowQuality)
        return;
    std::int32_t bitRate = 0;
    if (fast)
        bitRate = quality == eTSHighQuality ? 4300800 : 2867200;
    else
        bitRate = quality == eTSHighQuality ? 2867200 : 1638400;
    const std::int32_t motion = fast && !ntsc && quality == eTSHighQuality ? 5 : 10;
    PutWord(pBlock, 16, bitRate);
    PutWord(pBlock, 20, motion);
    *pWidth = 352;
    *pHeight = ntsc ? 240 : 288;
}

float CTimeShiftSettings::GetDataRate() const {
    BYTE block[kEncoderParamsSize];
    int width = 0;
    int height = 0;
    GetTSEncoderParams(block, &width, &height);
    // NTSC, slow processor, low quality: 1638400 / 8 + 2 * 49152 = 303104 bytes per second, about
    // 0.29 megabytes.
    const std::uint64_t rate = TSBytesPerSecond(kTSAudioMode, kTSAudioBitrateIndex, GetWord(block, 16));
    return static_cast<float>(static_cast<double>(rate) / 1048576.0);
}

int CTimeShiftSettings::GetDuration() const {
    BYTE block[kEncoderParamsSize];
    int width = 0;
    int height = 0;
    GetTSEncoderParams(block, &width, &height);
    // 400 megabytes at 303104 bytes per second give 1383 seconds, hence 23 minutes; both divisions
    // round down.
    const std::uint64_t bytes = static_cast<std::uint64_t>(static_cast<unsigned long>(m_fileSize)) * 1024 * 1024;
    return static_cast<int>(TSBufferSeconds(bytes, kTSAudioMode, kTSAudioBitrateIndex, GetWord(block, 16)) / 60);
}
