// sync-marks: reads the sync marks of a recording of a station that flashes white and clicks at the same moment
// every second, and sets each click against the nearest white frame.
//
//   sync-marks FILE [FRAME-RATE]      (FRAME-RATE in ffmpeg's form, 30000/1001 by default)
//
// Prints one line a mark (its time, the sound minus the picture) and a summary; ends with 1 when a mark lies a
// frame time or more apart, when the offset moves by a frame time or more from the first mark to the last, or
// when fewer than two marks are found; 2 on a wrong call.
#include "testing/SyncMarks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: sync-marks FILE [FRAME-RATE]\n");
        return 2;
    }
    const std::string file = argv[1], rate = argc > 2 ? argv[2] : "30000/1001";
    const std::size_t slash = rate.find('/');
    const double fps = slash == std::string::npos
                           ? std::atof(rate.c_str())
                           : std::atof(rate.substr(0, slash).c_str()) / std::atof(rate.c_str() + slash + 1);
    if (!(fps > 0)) {
        std::fprintf(stderr, "sync-marks: %s is not a frame rate\n", rate.c_str());
        return 2;
    }
    const double frame = 1.0 / fps;
    const std::string work = "/tmp/sync-marks-" + std::to_string(getpid());
    const telvio::testing::SyncMarks m = telvio::testing::FindSyncMarks(file, rate, work);
    const auto pairs = telvio::testing::PairSyncMarks(m, frame);
    double least = 0, most = 0, far = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double d = pairs[i].click - pairs[i].picture;
        std::printf("mark %3zu at %8.3f s  sound minus picture %+6.1f ms\n", i + 1, pairs[i].click, d * 1000);
        least = i ? std::min(least, d) : d;
        most = i ? std::max(most, d) : d;
        far = std::max(far, std::abs(d));
    }
    const double drift =
        pairs.size() > 1 ? (pairs.back().click - pairs.back().picture) - (pairs.front().click - pairs.front().picture)
                         : 0;
    std::printf("%zu marks (%zu flashes, %zu clicks found), sound minus picture %+.1f .. %+.1f ms, first to last "
                "%+.1f ms; tracks %.3f + %.3f s and %.3f + %.3f s\n",
                pairs.size(), m.pictures.size(), m.clicks.size(), least * 1000, most * 1000, drift * 1000, m.videoStart,
                m.videoSeconds, m.audioStart, m.audioSeconds);
    if (pairs.size() < 2) {
        std::printf("sync-marks: too few marks\n");
        return 1;
    }
    if (far >= frame || std::abs(drift) >= frame) {
        std::printf("sync-marks: out of step (a frame is %.1f ms)\n", frame * 1000);
        return 1;
    }
    return 0;
}
