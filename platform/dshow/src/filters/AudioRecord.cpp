/*
 * Writes played audio bytes to a test file, with one lock keeping a path change from closing it
 * during a write.
 */
#include "dshow/testhooks_audio.h"

#include <cstdio>
#include <mutex>

namespace telvio::dshow {
namespace {

std::mutex g_lock;
std::FILE* g_record = nullptr;

} // namespace

void SetAudioRecordForTesting(const std::string& hostPath) {
    std::lock_guard guard(g_lock);
    if (g_record)
        std::fclose(g_record);
    // An empty path or a failed open stops recording.
    g_record = hostPath.empty() ? nullptr : std::fopen(hostPath.c_str(), "wb");
}

void RecordPlayedAudio(const void* data, std::size_t size) {
    std::lock_guard guard(g_lock);
    if (g_record && data && size) {
        std::fwrite(data, 1, size, g_record);
        std::fflush(g_record);
    }
}

} // namespace telvio::dshow
