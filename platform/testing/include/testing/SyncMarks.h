// Sync marks of a recording as an outside reader finds them: stations that flash white and click at the same
// moment every second, read back with ffmpeg. Each click is set against the nearest white frame.
#pragma once

#include "testing/Probe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace telvio::testing {

struct SyncMarks {
    // Seconds on the file's timeline of each white frame's start and of each click.
    std::vector<double> pictures, clicks;
    double videoStart = 0, videoSeconds = 0, audioStart = 0, audioSeconds = 0;
};

struct SyncMarkPair {
    double picture, click;
};

// The marks of `file`, its pictures read at the constant rate `frameRate` (ffmpeg's form, "30000/1001"), so that
// a dropped frame (an empty chunk) keeps the later ones at their times. `work` is a host path prefix for the
// decoded tracks.
inline SyncMarks FindSyncMarks(const std::string& file, const std::string& frameRate, const std::string& work) {
    SyncMarks m;
    const std::string gray = work + ".gray", raw = work + ".raw";
    RunCommand("ffmpeg -v error -y -i '" + file + "' -map 0:v:0 -fps_mode cfr -r " + frameRate +
               " -vf scale=32:24 -f rawvideo -pix_fmt gray '" + gray + "'");
    RunCommand("ffmpeg -v error -y -i '" + file + "' -map 0:a:0 -f s16le -acodec pcm_s16le -ac 1 -ar 44100 '" + raw +
               "'");
    // Each track's first presentation time (an MPEG file's tracks begin at their own).
    auto start = [&](const char* stream) {
        return std::atof(RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                                    " -show_entries stream=start_time -of csv=p=0 '" + file + "'")
                             .c_str());
    };
    const std::size_t slash = frameRate.find('/');
    const double fps = slash == std::string::npos
                           ? std::atof(frameRate.c_str())
                           : std::atof(frameRate.substr(0, slash).c_str()) / std::atof(frameRate.c_str() + slash + 1);
    const double frame = 1.0 / fps;
    m.videoStart = start("v:0");
    m.audioStart = start("a:0");
    std::ifstream pictures(gray, std::ios::binary);
    bool white = false;
    int index = 0;
    for (std::vector<unsigned char> p(32 * 24); pictures.read(reinterpret_cast<char*>(p.data()), p.size()); ++index) {
        long sum = 0;
        for (unsigned char v : p)
            sum += v;
        const bool now = sum / static_cast<long>(p.size()) > 200;
        if (now && !white && index > 0) // a mark under way at the start is not whole
            m.pictures.push_back(m.videoStart + index * frame);
        white = now;
    }
    m.videoSeconds = index * frame;
    // A click is three times as loud as the tone: what passes two thirds of the loudest sample.
    std::ifstream sound(raw, std::ios::binary);
    std::vector<std::int16_t> samples;
    for (std::int16_t s; sound.read(reinterpret_cast<char*>(&s), sizeof s);)
        samples.push_back(s);
    int loudest = 0;
    for (std::int16_t s : samples)
        loudest = std::max(loudest, std::abs(static_cast<int>(s)));
    const int threshold = loudest * 2 / 3;
    std::int64_t lastClick = -100000;
    for (std::int64_t n = 0; n < static_cast<std::int64_t>(samples.size()); ++n) {
        if (std::abs(static_cast<int>(samples[n])) > threshold) {
            if (n - lastClick > 22050 && n > 0)
                m.clicks.push_back(m.audioStart + n / 44100.0);
            lastClick = n;
        }
    }
    m.audioSeconds = samples.size() / 44100.0;
    std::remove(gray.c_str());
    std::remove(raw.c_str());
    return m;
}

// Each click with the nearest white frame, half a second apart at most. A mark before both tracks have started
// (within a frame of the later start) or after either has ended can lie whole in one track and only partly or
// not at all in the other: it is left out, as is any mark without a partner.
inline std::pair<double, double> SyncMarkWindow(const SyncMarks& m, double frame) {
    return {std::max(m.videoStart, m.audioStart) + frame,
            std::min(m.videoStart + m.videoSeconds, m.audioStart + m.audioSeconds) - frame};
}

inline std::vector<SyncMarkPair> PairSyncMarks(const SyncMarks& m, double frame) {
    const auto [begin, end] = SyncMarkWindow(m, frame);
    std::vector<SyncMarkPair> pairs;
    std::size_t from = 0;
    for (double click : m.clicks) {
        if (click < begin || click > end)
            continue;
        std::size_t best = m.pictures.size();
        for (std::size_t i = from; i < m.pictures.size(); ++i) {
            if (m.pictures[i] < begin || m.pictures[i] > end)
                continue;
            if (best == m.pictures.size() || std::abs(m.pictures[i] - click) < std::abs(m.pictures[best] - click))
                best = i;
        }
        if (best == m.pictures.size() || std::abs(m.pictures[best] - click) > 0.5)
            continue;
        pairs.push_back({m.pictures[best], click});
        from = best + 1; // each white frame pairs once, in order
    }
    return pairs;
}

} // namespace telvio::testing
