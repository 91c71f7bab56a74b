// Test hook of the Audio Renderer: a record of the PCM it played, appended to a host file, so that a test
// can compare what was heard with its source.
#pragma once

#include <cstddef>
#include <string>

namespace telvio::dshow {

// An empty path stops the record.
void SetAudioRecordForTesting(const std::string& hostPath);
// Called by the renderer for every sample it plays.
void RecordPlayedAudio(const void* data, std::size_t size);

} // namespace telvio::dshow
