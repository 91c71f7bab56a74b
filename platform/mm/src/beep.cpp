// The speaker: every tone and message sound played in this process is recorded in order. Loading the module
// installs it as MessageBeep's speaker.
#include "mm/beep.h"

#include "user/beep.h"

#include "win32/errors.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<telvio::mm::BeepRecord>& Records() {
    static std::vector<telvio::mm::BeepRecord> records;
    return records;
}

// Keeps a run of held-key beeps from growing without bound.
constexpr size_t kMaxRecords = 4096;

void Record(const telvio::mm::BeepRecord& record) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto& records = Records();
    if (records.size() >= kMaxRecords)
        records.erase(records.begin());
    records.push_back(record);
}

bool PlayMessageBeep(UINT type) {
    telvio::mm::BeepRecord record;
    record.kind = telvio::mm::BeepRecord::Kind::Message;
    record.type = type;
    Record(record);
    return true;
}

struct InstallSpeaker {
    InstallSpeaker() { telvio::user::SetMessageBeepSpeaker(&PlayMessageBeep); }
    ~InstallSpeaker() { telvio::user::SetMessageBeepSpeaker(nullptr); }
} g_installSpeaker;

} // namespace

BOOL Beep(DWORD dwFreq, DWORD dwDuration) {
    if (dwFreq < 37 || dwFreq > 32767) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    telvio::mm::BeepRecord record;
    record.kind = telvio::mm::BeepRecord::Kind::Tone;
    record.frequency = dwFreq;
    record.duration = dwDuration;
    Record(record);
    return TRUE;
}

namespace telvio::mm {

std::vector<BeepRecord> BeepsForTesting() {
    std::lock_guard<std::mutex> hold(g_lock);
    return Records();
}

void ClearBeepsForTesting() {
    std::lock_guard<std::mutex> hold(g_lock);
    Records().clear();
}

} // namespace telvio::mm
