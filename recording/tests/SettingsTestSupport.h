// What the tests of the stored settings share: the capture device's own rule for the presets' data rates, and
// regtool's reading of a stored value and the stored form of a date.
#pragma once

#include "RecordingFormats.h"
#include "RunTool.h"

#include "registry/RegistryStoredForm.h"

#include <cstdio>
#include <string>

namespace rectest {

class CaptureDeviceRates : public IVideoDataRate {
public:
    float GetDataRate(const VIDEOINFOHEADER* video, const WAVEFORMATEX* audio, float quality) override {
        return CRecordingFormats::GetDataRate(video, audio, quality);
    }
};

// A stored value as regtool prints it, without the line end; "(none)" when it is not there.
inline std::string StoredValue(const std::string& key, const std::string& name) {
    tooltest::ToolResult r = tooltest::RunTool(REGTOOL_PATH, {"get", key, name});
    std::string out = r.exitCode == 0 ? r.out : "(none)";
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The stored bytes of a date, as regtool prints binary values.
inline std::string HexOf(const COleDateTime& date) {
    BYTE data[12];
    RegistryStoredForm<COleDateTime>::Encode(date, data);
    std::string hex;
    char two[3];
    for (BYTE b : data) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

} // namespace rectest
