// The time-shift playback device's CPU in real time at 352x240, the picture the time-shift settings give on NTSC.
// Each round:
//   1. live video of the simulated station in a 704x480 window through the device, S seconds;
//   2. time shift on the same channel: the card's video and sound encoded into the circular file, and once the file
//      can be played the decoder running behind live in the main window, S seconds after the decoder started;
//   3. the same work by ffmpeg's libraries in this process at the card's pace (TimeShiftPeer.h): the round's
//      pictures as YUY2 (as the card gives them) and its sound as PCM, each taken when its time comes, encoded on
//      one thread to MPEG-2 (the encoder's settings: the bit rate held constant in the same buffer, groups of 12
//      closed pictures with 2 B-pictures, main profile and level, 4:3) and layer II into one program stream file,
//      which a second thread reads back while it grows and decodes, each picture at its time a second behind;
//      the CPU of both threads per second of the pictures. This is the peer of the target: it does what time
//      shift does under the same conditions.
//   4. ffmpeg itself over the same pictures at full speed, untimed input decoded beforehand: the same work in one
//      go (YUY2 and PCM in, one program stream out, read back and both decoded, on one thread), less what the same
//      two processes take over the first tenth of a second; and its mpeg2video encoder and decoder over the
//      pictures alone (4:2:0 in), less the first picture, with the sound beside it. Work done flat out, with every
//      cache warm and no wait between pictures, costs a real-time program one and a half to two times as much per
//      picture (ffmpeg's own command line with -re shows the same), so these are printed for comparison only.
// Live and time shift are the share of one core the whole process takes (user + system CPU over real time); the
// time-shift share is time shift minus live of the same round. Each round's figures and ratios (time shift / the
// peer) are printed, then the median, minimum and maximum of each; the target is on the ratio to the real-time
// peer: time shift's extra within 1.5 times it.
//
//   bench_timeshift_device [seconds] [rounds]   (15 s and 3 rounds by default)
#include "TSVideoPlaybackDevice.h"
#include "TimeShiftSettings.h"

#include "FigureLine.h"
#include "Figures.h"
#include "LiveSession.h"
#include "TimeShiftPeer.h"

#include "mfc/CWnd.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace telvio::bench;

namespace {

constexpr int kSoundFirstFrames = 2; // layer II frames of 1152 samples in the sound's first-units run

struct Round {
    double live = 0, timeShift = 0;
    double video = 0, sound = 0;           // ffmpeg's work on the pictures and on the sound, less its start
    double videoWhole = 0, soundWhole = 0; // the same, its whole processes
    double same = 0, sameWhole = 0;        // the same work as time shift's in one program stream, less its start
    double paced = 0;                      // the same work at the card's pace, read back behind live
    int frames = 0;
    double Extra() const { return timeShift - live; }
    double Ratio() const { return video > 0 ? Extra() / video : 0; }
    double RatioWithSound() const { return video + sound > 0 ? Extra() / (video + sound) : 0; }
    double RatioToSameWork() const { return same > 0 ? Extra() / same : 0; }
    double RatioToPaced() const { return paced > 0 ? Extra() / paced : 0; }
};

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// ffmpeg's CPU seconds for a command, its children's accounting.
double Timed(const std::string& command) {
    const double before = ChildrenCpu();
    Run(command);
    return ChildrenCpu() - before;
}

// ffmpeg's CPU seconds for its encoder and then its decoder over the input: the whole processes, and the same less
// what the two processes take over the first units alone (their start, the codecs' opening, the units `first`
// asks for).
struct Work {
    double whole = 0, units = 0;
};
Work Codec(const std::string& input, const std::string& encoder, const std::string& output, const std::string& first) {
    Work w;
    w.whole = Timed("ffmpeg -v error -y " + input + encoder + " '" + output + "'");
    w.whole += Timed("ffmpeg -v error -threads 1 -i '" + output + "' -f null -");
    double start = Timed("ffmpeg -v error -y " + input + encoder + " " + first + " '" + output + ".1'");
    start += Timed("ffmpeg -v error -threads 1 -i '" + output + ".1' -f null -");
    std::error_code error;
    std::filesystem::remove(output + ".1", error);
    w.units = w.whole - start;
    return w;
}

// ffmpeg over the round's file: its CPU per second of video for the pictures, and for the sound.
void Compare(const std::string& dir, const std::string& tsFile, std::int32_t bitRate, Round* round) {
    const std::string raw = dir + "/frames.yuv", again = dir + "/ffmpeg.mpg", pcm = dir + "/sound.raw",
                      layer2 = dir + "/ffmpeg.mp2";
    Run("ffmpeg -v error -y -i '" + tsFile + "' -an -f rawvideo -pix_fmt yuv420p '" + raw + "'");
    std::error_code error;
    round->frames = static_cast<int>(std::filesystem::file_size(raw, error) / (352 * 240 * 3 / 2));
    const std::string rate = std::to_string(bitRate);
    const Work video = Codec("-f rawvideo -pix_fmt yuv420p -s 352x240 -r 30000/1001 -i '" + raw + "'",
                             " -c:v mpeg2video -threads 1 -b:v " + rate + " -minrate " + rate + " -maxrate " + rate +
                                 " -bufsize 1835008 -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000"
                                 " -mpv_flags +strict_gop -profile:v 4 -level:v 8 -aspect 4:3 -f vob",
                             again, "-frames:v 1");
    // The sound as the file holds it: its rate, channels and bit rate read from the file, not assumed.
    int sampleRate = 0, channels = 0, soundRate = 0;
    const std::string form = Output("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,"
                                    "bit_rate -of csv=p=0 '" +
                                    tsFile + "'");
    Work sound;
    double soundRest = 0; // seconds of sound past the first-units run
    if (std::sscanf(form.c_str(), "%d,%d,%d", &sampleRate, &channels, &soundRate) == 3 && sampleRate > 0 &&
        channels > 0 && soundRate > 0) {
        const std::string pcmForm = "-f s16le -ar " + std::to_string(sampleRate) + " -ac " + std::to_string(channels);
        Run("ffmpeg -v error -y -i '" + tsFile + "' -vn " + pcmForm + " '" + pcm + "'");
        // Two frames: the reader takes a layer II file of one frame for a damaged one ("Invalid frame size").
        sound = Codec(pcmForm + " -i '" + pcm + "'", " -c:a mp2 -b:a " + std::to_string(soundRate) + " -f mp2", layer2,
                      "-frames:a " + std::to_string(kSoundFirstFrames));
        soundRest = static_cast<double>(std::filesystem::file_size(pcm, error)) / (2.0 * channels * sampleRate) -
                    kSoundFirstFrames * 1152.0 / sampleRate;
        // The same work in one go: YUY2 and PCM in, one program stream out, read back and both decoded.
        const std::string yuy2 = dir + "/frames.yuy2", both = dir + "/ffmpeg-both.mpg";
        Run("ffmpeg -v error -y -i '" + tsFile + "' -an -f rawvideo -pix_fmt yuyv422 '" + yuy2 + "'");
        const Work same = Codec("-f rawvideo -pix_fmt yuyv422 -s 352x240 -r 30000/1001 -i '" + yuy2 + "' " + pcmForm +
                                    " -i '" + pcm + "'",
                                " -threads 1 -c:v mpeg2video -b:v " + rate + " -minrate " + rate + " -maxrate " + rate +
                                    " -bufsize 1835008 -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000"
                                    " -mpv_flags +strict_gop -profile:v 4 -level:v 8 -aspect 4:3 -c:a mp2 -b:a " +
                                    std::to_string(soundRate) + " -f vob",
                                both, "-t 0.1");
        // And in real time: the pictures and the sound taken as the card gives them, the file read back and decoded
        // a second behind, as time shift does.
        TimeShiftPeerWork work;
        work.yuy2 = ReadAll(yuy2);
        work.pcm16 = ReadAll(pcm);
        work.sampleRate = sampleRate;
        work.channels = channels;
        work.videoBitRate = bitRate;
        work.soundBitRate = soundRate;
        work.outPath = dir + "/ffmpeg-paced.mpg";
        std::fprintf(stderr, "the same work in real time: %zu pictures\n", work.yuy2.size() / (352 * 240 * 2));
        const TimeShiftPeerResult paced = RunPacedTimeShiftPeer(work);
        if (paced.ok && paced.mediaSeconds > 0)
            round->paced = paced.cpuSeconds / paced.mediaSeconds;
        else
            std::fprintf(stderr, "bench_timeshift_device: the real-time peer failed: %s\n", paced.error.c_str());
        std::fprintf(stderr, "real-time peer: %d pictures encoded, %d decoded, %d sound frames decoded, %.3f s CPU\n",
                     paced.picturesEncoded, paced.picturesDecoded, paced.soundFramesDecoded, paced.cpuSeconds);
        std::filesystem::remove(work.outPath, error);
        const double mediaSeconds = round->frames / 29.97;
        round->sameWhole = mediaSeconds > 0 ? same.whole / mediaSeconds : 0;
        round->same = mediaSeconds > 0.1 ? same.units / (mediaSeconds - 0.1) : 0;
        for (const std::string& f : {yuy2, both})
            std::filesystem::remove(f, error);
    }
    // Per second of video: the whole processes over all pictures, their per-unit work over all but the first units.
    const double seconds = round->frames / 29.97, rest = (round->frames - 1) / 29.97;
    round->videoWhole = seconds > 0 ? video.whole / seconds : 0;
    round->soundWhole = seconds > 0 ? sound.whole / seconds : 0;
    round->video = rest > 0 ? video.units / rest : 0;
    round->sound = soundRest > 0 ? sound.units / soundRest : 0;
    for (const std::string& f : {raw, again, pcm, layer2})
        std::filesystem::remove(f, error);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 0, rounds = 0;
    if (!ParseRounds(argc, argv, "bench_timeshift_device", 15, 3, 2, &seconds, &rounds))
        return 2;
    LiveSession session("TimeShiftBench", 704, 480);
    if (!session.Ready()) {
        std::fprintf(stderr, "bench_timeshift_device: telvio-setup failed\n");
        return 1;
    }
    CreateDirectoryA("C:\\TS", nullptr);
    const std::string tsFile = session.Prefix() + "/drive_c/TS/VorkelTimeShift.mpg";

    CTimeShiftSettings settings;
    settings.SetVideoStandard(1);
    settings.SetCPUSpeed(1000);
    settings.SetMode(eTSHighQuality);
    BYTE block[kEncoderParamsSize];
    int width = 0;
    int height = 0;
    settings.GetTSEncoderParams(block, &width, &height);
    std::int32_t bitRate = 0;
    std::memcpy(&bitRate, block + 16, 4);

    std::vector<Round> done;
    bool failed = false;
    {
        CDispatcher controller;
        CWnd parent;
        parent.Attach(session.Window());
        CTSVideoPlaybackDevice device(&controller);
        try {
            device.Initialize();
            device.SetVideoParent(&parent);
            device.SetTimeShiftFile("C:\\TS");
            device.SetStepTime(10);
            device.SetTSDiskSpace(400);
            device.SetInstantReplayDelay(10);
            device.SetTimeShiftParameters(block, width, height);
            device.SetCurrentChannel(3);
            device.SwitchToVideoMode(2);
            device.SetVideoDestination(CRect(0, 0, 704, 480), false);
            for (int n = 1; n <= rounds && !failed; ++n) {
                Round round;
                PumpFor(2);
                std::fprintf(stderr, "round %d of %d: live video for %d s\n", n, rounds, seconds);
                round.live = PumpFor(seconds).Share();
                std::fprintf(stderr, "round %d: time shift until the file can be played\n", n);
                if (!device.StartTimeShift()) {
                    failed = true;
                    break;
                }
                for (int poll = 0; poll < 240 && !device.UpdateStatus(); ++poll)
                    PumpFor(0.25);
                device.StartDecode(0);
                // Behind live: a pause from live, then playing on from there.
                device.PauseDecode(0);
                device.PauseDecode(0);
                std::fprintf(stderr, "round %d: recording and decoding behind live for %d s\n", n, seconds);
                round.timeShift = PumpFor(seconds).Share();
                device.StopTimeShift(false);
                Compare(session.Prefix(), tsFile, bitRate, &round);
                std::filesystem::remove(tsFile);
                std::printf(
                    "round %d: live %.1f %%, time shift %.1f %% (extra %.1f %%); ffmpeg over %d pictures %.1f %% "
                    "(whole processes %.1f %%), with the sound %.1f %% (%.1f %%); ratio %.2f (with the sound "
                    "%.2f); the same work in one program stream %.1f %% (%.1f %%), ratio %.2f; the same work in real "
                    "time %.1f %%, ratio %.2f\n",
                    n, 100 * round.live, 100 * round.timeShift, 100 * round.Extra(), round.frames, 100 * round.video,
                    100 * round.videoWhole, 100 * (round.video + round.sound),
                    100 * (round.videoWhole + round.soundWhole), round.Ratio(), round.RatioWithSound(),
                    100 * round.same, 100 * round.sameWhole, round.RatioToSameWork(), 100 * round.paced,
                    round.RatioToPaced());
                std::fflush(stdout);
                done.push_back(round);
            }
        } catch (...) {
            std::fprintf(stderr, "bench_timeshift_device: the device failed\n");
            failed = true;
        }
        parent.Detach();
    }
    if (failed || done.empty())
        return 1;
    std::vector<double> live, ts, extra, video, videoWhole, both, ratio, ratioWhole, ratioBoth, same, ratioSame, paced,
        ratioPaced;
    for (const Round& r : done) {
        paced.push_back(r.paced);
        ratioPaced.push_back(r.RatioToPaced());
        same.push_back(r.same);
        ratioSame.push_back(r.RatioToSameWork());
        live.push_back(r.live);
        ts.push_back(r.timeShift);
        extra.push_back(r.Extra());
        video.push_back(r.video);
        videoWhole.push_back(r.videoWhole);
        ratioWhole.push_back(r.videoWhole > 0 ? r.Extra() / r.videoWhole : 0);
        both.push_back(r.video + r.sound);
        ratio.push_back(r.Ratio());
        ratioBoth.push_back(r.RatioWithSound());
    }
    std::printf("%d round(s) of %d s; shares of one core in %%, median (min, max)\n", static_cast<int>(done.size()),
                seconds);
    std::printf("live                                  %s\n", Describe(SpreadOf(live), 100).c_str());
    std::printf("time shift                            %s\n", Describe(SpreadOf(ts), 100).c_str());
    std::printf("time shift - live                     %s\n", Describe(SpreadOf(extra), 100).c_str());
    std::printf("ffmpeg, the same work in real time    %s\n", Describe(SpreadOf(paced), 100).c_str());
    std::printf("  ratio of time shift - live to it    %s   (target at most 1.5)\n",
                Describe(SpreadOf(ratioPaced), 1, 2).c_str());
    std::printf("ffmpeg flat out, the same work        %s\n", Describe(SpreadOf(same), 100).c_str());
    std::printf("  ratio                               %s\n", Describe(SpreadOf(ratioSame), 1, 2).c_str());
    std::printf("ffmpeg flat out, pictures             %s\n", Describe(SpreadOf(video), 100).c_str());
    std::printf("  ratio                               %s\n", Describe(SpreadOf(ratio), 1, 2).c_str());
    std::printf("ffmpeg flat out, pictures and sound   %s\n", Describe(SpreadOf(both), 100).c_str());
    std::printf("  ratio                               %s\n", Describe(SpreadOf(ratioBoth), 1, 2).c_str());
    std::printf("ffmpeg flat out, whole processes      %s\n", Describe(SpreadOf(videoWhole), 100).c_str());
    std::printf("  ratio                               %s\n", Describe(SpreadOf(ratioWhole), 1, 2).c_str());
    PrintFigure("timeshift_extra_core_share_percent_against_same_work_in_real_time", 100 * SpreadOf(extra).median,
                100 * SpreadOf(paced).median, 1.5);
    return 0;
}
