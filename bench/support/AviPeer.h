// The peers of the AVI and capture benchmarks: the same work done by ffmpeg's libraries in this process, so that
// each side is measured with the same clock in the same run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telvio::bench {

// Writes count frames (frames[i % frames.size()]) as a YUY2 AVI stream of width x height at 30000/1001 frames/s
// to hostPath through libavformat's AVI muxer. False when the file cannot be written.
bool MuxYuy2Avi(const std::string& hostPath, const std::vector<std::vector<std::uint8_t>>& frames, int count, int width,
                int height);

// Decodes the first video stream of an AVI file and converts every picture to BGR24 with swscale, on one
// thread. The pictures decoded, or -1 when the file cannot be read.
long DecodeToBgr24(const std::string& hostPath);

// Copies every packet of the file's first video stream into a new AVI file, each written no earlier than its
// time after the start (as a capture delivers them) when paced, else at once. The packets copied, or -1.
long CopyAvi(const std::string& from, const std::string& to, bool paced);

} // namespace telvio::bench
