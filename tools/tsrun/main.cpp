// tsrun: drives the time-shift graph builder headless as the main program's time-shift device does. The builder
// is created by class identifier and set up in the device's order with its values: the card's video-input
// filter, YUY2 352 x 240, frame-rate code 4, a 100 MB buffer. It records for a span of stream time and decodes
// behind the recording once it can. Each poll (every 250 ms) logs CanPlayFile, the encoder status, the
// circular-buffer state and the segment sizes.
//
//   tsrun [--file C:\TS\Motiva.mpg] [--seconds 30] [--max-mb 100] [--input 0] [--no-audio] [--virtual-time]
//         [--delay S]
//         [--shot-at S PNG] [--seek-at S POSITION PNG] [--live-edge-at S] [--switch-at S NAME]...
//
// --input        the video input (0 composite, 1 S-Video, 2 tuner)
// --delay        the builder's "TimeShiftDelay" setting (seconds) is stored before the builder is created
// --virtual-time the process runs in virtual time, moved on to the next deadline whenever every other thread waits,
//                so the run does not depend on the machine's speed
// --shot-at      at stream time S, the decode renderer's picture as a PNG (a host path)
// --seek-at      at stream time S, the device's seek: pause, NotifySeek, put_CurrentPosition; the first picture
//                at the new position as a PNG, then run
// --live-edge-at at stream time S, a jump to the live point at double rate until playback caught up
// --switch-at    at stream time S, PlayDecodeFile with each NAME in turn, then with the recording again; the
//                decode graph's filters are counted before and after
//
// A run whose file the disk refuses ends at the next poll ("the disk refused the recording at stream ...").
// Every event of the decode graph is logged; "EC_COMPLETE while recording" counts those that came while the
// file grew.
#include "com/objbase.h"
#include "dshow/evcode.h"
#include "gdi/surface.h"
#include "lagline/TSBuilderEngine.h"
#include "testing/VirtualTimeDriver.h"
#include "vtfilters/CaptureInterfaces.h"
#include "win32/clock.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// ---- helpers ----

template <class T> void SafeRelease(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

long long SegmentSize(const std::string& name) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    CloseHandle(h);
    return size.QuadPart;
}

std::string Segments(const std::string& file) {
    std::string out;
    for (int k = 0; k < 32; ++k) {
        long long size = SegmentSize(k == 0 ? file : file + "." + std::to_string(k));
        if (size < 0)
            break;
        out += (k ? " " : "") + std::to_string(size);
    }
    return out;
}

// The decode renderer's current picture (a bottom-up 24-bit DIB) as a PNG.
bool SavePicture(IZedevTSBuilder* builder, const std::string& png) {
    IGraphBuilder* graph = nullptr;
    if (builder->GetDecodeGraph(&graph) != 0)
        return false;
    IBasicVideo* video = nullptr;
    graph->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video));
    graph->Release();
    if (!video)
        return false;
    LONG size = 0;
    bool saved = false;
    HRESULT hr = video->GetCurrentImage(&size, nullptr);
    if (FAILED(hr))
        std::printf("no picture from the decode renderer (%08X)\n", static_cast<unsigned>(hr));
    if (SUCCEEDED(hr) && size > LONG(sizeof(BITMAPINFOHEADER))) {
        std::vector<LONG> buffer((size + 3) / 4);
        if (SUCCEEDED(video->GetCurrentImage(&size, buffer.data()))) {
            BITMAPINFOHEADER header;
            std::memcpy(&header, buffer.data(), sizeof header);
            const auto* bits = reinterpret_cast<const BYTE*>(buffer.data()) + sizeof header;
            const int width = header.biWidth, height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
            const LONG stride = ((width * 24 + 31) / 32) * 4;
            if (header.biBitCount == 24 && width > 0 && height > 0 && LONG(sizeof header) + stride * height <= size) {
                telvio::gdi::Surface surface(width, height);
                for (int y = 0; y < height; ++y) {
                    const BYTE* row = bits + size_t(header.biHeight < 0 ? y : height - 1 - y) * stride;
                    std::uint32_t* out = surface.Row(y);
                    for (int x = 0; x < width; ++x)
                        out[x] = std::uint32_t(row[3 * x + 2]) << 16 | std::uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
                }
                saved = telvio::gdi::WritePng(surface, png);
            }
        }
    }
    video->Release();
    return saved;
}

// The filters of the decode graph, by name.
std::string DecodeFilters(IZedevTSBuilder* builder) {
    IGraphBuilder* graph = nullptr;
    if (builder->GetDecodeGraph(&graph) != 0)
        return "none";
    std::string names;
    int count = 0;
    IEnumFilters* e = nullptr;
    if (SUCCEEDED(graph->EnumFilters(&e)) && e) {
        IBaseFilter* f = nullptr;
        while (e->Next(1, &f, nullptr) == S_OK) {
            FILTER_INFO info{};
            if (SUCCEEDED(f->QueryFilterInfo(&info))) {
                for (const WCHAR* c = info.achName; *c; ++c)
                    names += *c < 128 ? char(*c) : '?';
                names += ";";
                if (info.pGraph)
                    info.pGraph->Release();
            }
            f->Release();
            ++count;
        }
        e->Release();
    }
    graph->Release();
    return std::to_string(count) + " (" + names + ")";
}

struct Options {
    std::string file = "C:\\TS\\Motiva.mpg";
    double seconds = 30;
    long long maxMb = 100;
    LONG input = 0;
    bool audio = true;
    bool virtualTime = false;
    long long delay = -1;
    double shotAt = -1;
    std::string shotPng;
    double seekAt = -1, seekTo = 0;
    std::string seekPng;
    double liveEdgeAt = -1;
    double switchAt = -1;
    std::vector<std::string> switchTo;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto more = [&](int n) { return i + n < argc; };
        if (a == "--file" && more(1))
            o.file = argv[++i];
        else if (a == "--seconds" && more(1))
            o.seconds = std::atof(argv[++i]);
        else if (a == "--max-mb" && more(1))
            o.maxMb = std::atoll(argv[++i]);
        else if (a == "--input" && more(1))
            o.input = std::atol(argv[++i]);
        else if (a == "--no-audio")
            o.audio = false;
        else if (a == "--virtual-time")
            o.virtualTime = true;
        else if (a == "--delay" && more(1))
            o.delay = std::atoll(argv[++i]);
        else if (a == "--shot-at" && more(2)) {
            o.shotAt = std::atof(argv[++i]);
            o.shotPng = argv[++i];
        } else if (a == "--seek-at" && more(3)) {
            o.seekAt = std::atof(argv[++i]);
            o.seekTo = std::atof(argv[++i]);
            o.seekPng = argv[++i];
        } else if (a == "--switch-at" && more(2)) {
            o.switchAt = std::atof(argv[++i]);
            o.switchTo.push_back(argv[++i]);
        } else if (a == "--live-edge-at" && more(1))
            o.liveEdgeAt = std::atof(argv[++i]);
        else
            return false;
    }
    return o.seconds > 0 && o.maxMb >= 0 && o.delay >= -1 && o.delay <= 0xFFFFFFFFLL;
}

bool StoreDelay(long long seconds) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Zedev\\Motiva Tools\\Lagline", &key) != ERROR_SUCCESS)
        return false;
    const DWORD value = static_cast<DWORD>(seconds);
    LONG result =
        RegSetValueExA(key, "TimeShiftDelay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// The capture device's graph set-up, from the builder's creation to the video format; 0, or 1 with a message.
struct Run {
    IZedevTSBuilder* builder = nullptr;
    IGraphBuilder* graph = nullptr;
    IBaseFilter* intaka = nullptr;
    IBaseFilter* audio = nullptr;
    IAMVideoCompression* compression = nullptr;
    IAMStreamConfig* config = nullptr;
    ENCODER_PARAMS block{};

    ~Run() {
        SafeRelease(compression);
        SafeRelease(config);
        SafeRelease(graph);
        SafeRelease(intaka);
        SafeRelease(audio);
        SafeRelease(builder);
    }

    int Fail(const char* what, HRESULT hr) {
        std::fprintf(stderr, "tsrun: %s (%08X)\n", what, static_cast<unsigned>(hr));
        return 1;
    }

    int Create() {
        IUnknown* unknown = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_ZedevTSBuilder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                      IID_IUnknown, reinterpret_cast<void**>(&unknown));
        if (hr != S_OK || !unknown)
            return Fail("the time-shift graph builder is not installed", hr);
        hr = unknown->QueryInterface(IID_IZedevTSBuilder, reinterpret_cast<void**>(&builder));
        unknown->Release();
        if (hr != S_OK || !builder)
            return Fail("the builder has no IZedevTSBuilder", hr);
        LONG videoCount = 0, audioCount = 0;
        builder->GetVideoInputCount(&videoCount);
        builder->GetAudioInputCount(&audioCount);
        std::printf("video inputs %d, audio inputs %d\n", int(videoCount), int(audioCount));
        return 0;
    }

    int Build(const Options& o) {
        builder->SetDecodeFile(o.file.c_str());
        if (builder->InitGraph(1, &graph) < 0)
            return Fail("InitGraph failed", -1);
        ENCODER_PARAMS stored{};
        if (builder->GetEncoderParameters(&stored) < 0)
            return Fail("no encoder parameters", -1);
        block = stored;
        block.framesInGroup = 12;
        block.framesInSubgroup = 3;
        block.mpeg1 = 0;
        block.frameRateCode = 4;
        block.bitRate = 4000000;
        block.mePerformance = 10;
        block.videoFormat = 2;
        block.audioMode = 1;
        block.audioBitRateIndex = 9;
        block.audioFrequency = 44100;
        builder->SetEncoderParameters(&block);
        HRESULT hr = CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&intaka));
        if (FAILED(hr))
            return Fail("unable to instantiate the video input filter", hr);
        IInputChannel* channel = nullptr;
        hr = intaka->QueryInterface(IID_IInputChannel, reinterpret_cast<void**>(&channel));
        if (FAILED(hr))
            return Fail("no IInputChannel", hr);
        channel->SetInput(o.input);
        channel->Release();
        IProcAmp* amp = nullptr;
        hr = intaka->QueryInterface(IID_IProcAmp, reinterpret_cast<void**>(&amp));
        if (FAILED(hr))
            return Fail("no IProcAmp", hr);
        LONG standard = 0;
        if (FAILED(hr = amp->GetDetectedStandard(&standard)))
            hr = amp->GetStandard(&standard);
        if (SUCCEEDED(hr))
            hr = amp->SetStandard(standard);
        amp->EnableDualFields(1);
        amp->SetFields(1);
        amp->Release();
        if (FAILED(hr))
            return Fail("the video standard cannot be set", hr);
        hr = builder->FindPinInterface(PIN_CATEGORY_CAPTURE, intaka, IID_IAMVideoCompression,
                                       reinterpret_cast<void**>(&compression));
        if (hr < 0)
            return Fail("no IAMVideoCompression on the capture pin", hr);
        hr = builder->FindPinInterface(PIN_CATEGORY_CAPTURE, intaka, IID_IAMStreamConfig,
                                       reinterpret_cast<void**>(&config));
        if (hr < 0)
            return Fail("no IAMStreamConfig on the capture pin", hr);
        if (o.audio && builder->CreateAudioInputFilter(0, &audio) < 0)
            std::printf("no audio input: recording video only\n");
        if ((hr = builder->AddSourceCapFilters(intaka, audio)) < 0)
            return Fail("AddSourceCapFilters failed", hr);
        builder->SetMaxFileSize(o.maxMb * 1048576);
        const DWORD yuy2 = 0x32595559;
        if ((hr = builder->SetVideoFormat(yuy2, 352, 240, 4)) < 0)
            return Fail("SetVideoFormat failed", hr);
        IPin* out = nullptr;
        builder->FindPin(intaka, "Out", &out);
        std::printf("FindPin Out: %s\n", out ? "found" : "none");
        SafeRelease(out);
        // The device's start of time shift: no step stops the others.
        if (builder->StopPreview() < 0)
            std::printf("StopPreview failed\n");
        if (builder->SetVideoFormat(yuy2, 352, 240, block.frameRateCode) < 0)
            std::printf("SetVideoFormat failed\n");
        if (builder->StartTimeShiftRecord(&block, o.file.c_str()) != 1)
            return Fail("StartTimeShiftRecord failed", 0);
        return 0;
    }
};

// The device's way of moving the decode position: pause, NotifySeek, the new position, then run. While paused
// the renderer shows the first picture at the new position, which is saved when asked.
void MoveDecodePosition(IZedevTSBuilder* builder, double target, const std::string& png) {
    IMediaControl* control = nullptr;
    IMediaPosition* position = nullptr;
    builder->GetDecodeMediaControl(&control);
    builder->GetDecodeMediaPosition(&position);
    if (control && position) {
        HRESULT paused = control->Pause();
        builder->NotifySeek();
        if (SUCCEEDED(paused))
            position->put_CurrentPosition(target);
        if (!png.empty()) {
            OAFilterState state = 0;
            HRESULT cued = control->GetState(5000, &state);
            std::printf("picture at %.3f s (%08X): %s\n", target, static_cast<unsigned>(cued),
                        SavePicture(builder, png) ? png.c_str() : "none");
        }
        control->Run();
    }
    SafeRelease(control);
    SafeRelease(position);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: tsrun [--file NAME] [--seconds S] [--max-mb MB] [--input N] [--no-audio] "
                     "[--virtual-time] [--delay S] [--shot-at S PNG] [--seek-at S POSITION PNG] [--live-edge-at S] "
                     "[--switch-at S NAME]...\n");
        return 2;
    }
    if (o.delay >= 0 && !StoreDelay(o.delay)) {
        std::fprintf(stderr, "tsrun: the delay setting cannot be stored\n");
        return 1;
    }
    telvio::testing::VirtualTimeDriver time;
    if (o.virtualTime) {
        telvio::win32::clock::EnableVirtualTimeForTesting();
        // Opening the card waits in virtual time (the tuner settles): time moves whenever all is still.
        time.Start();
    }
    CoInitialize(nullptr);
    int result = 1;
    {
        Run run;
        if (run.Create() == 0 && run.Build(o) == 0) {
            IZedevTSBuilder* builder = run.builder;
            IMediaEvent* events = nullptr;
            bool playing = false, shot = false, seeked = false, liveEdge = false, catchingUp = false, switched = false;
            int completes = 0;
            for (int poll = 0; poll < 100000; ++poll) {
                Sleep(250);
                LONG can = builder->CanPlayFile();
                LONGLONG frames = 0, inserted = 0, ms = 0, frames2 = 0, zero = 0;
                const LONG status = builder->GetEncoderStatus(&frames, &inserted, &ms, &frames2, &zero);
                double buffered = 0, total = 0, position = 0;
                LONG behind = 0;
                builder->GetCircularBufferState(&buffered, &total, &position, &behind);
                double played = 0;
                IMediaPosition* graphPosition = nullptr;
                if (playing && builder->GetDecodeMediaPosition(&graphPosition) == 0) {
                    graphPosition->get_CurrentPosition(&played);
                    if (catchingUp && played >= total - 1.0) {
                        builder->SetDecodeRate(1.0);
                        catchingUp = false;
                        std::printf("caught up with live at %.3f s\n", played);
                    }
                    graphPosition->Release();
                }
                const double stream = double(ms) / 1000;
                std::printf("CanPlayFile %d  frames %lld inserted %lld stream %lld ms  buffer %.2f s total %.2f s "
                            "position %.2f s behind %d  played %.2f s  segments %s\n",
                            int(can), static_cast<long long>(frames), static_cast<long long>(inserted),
                            static_cast<long long>(ms), buffered, total, position, int(behind), played,
                            Segments(o.file).c_str());
                if (events) {
                    LONG code = 0;
                    LONG_PTR p1 = 0, p2 = 0;
                    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                        std::printf("decode event %ld\n", static_cast<long>(code));
                        completes += code == EC_COMPLETE;
                        events->FreeEventParams(code, p1, p2);
                    }
                }
                if (can == 1 && !playing) {
                    std::printf("CanPlayFile turned 1 at stream time %.3f s\n", stream);
                    LONG state = builder->PlayDecodeFile(o.file.c_str());
                    IMediaControl* control = nullptr;
                    IMediaPosition* mediaPosition = nullptr;
                    builder->GetDecodeMediaControl(&control);
                    builder->GetDecodeMediaPosition(&mediaPosition);
                    builder->NotifySeek();
                    if (mediaPosition)
                        mediaPosition->put_CurrentPosition(0);
                    if (control) {
                        HRESULT hr = control->Run();
                        std::printf("decode state %d, run %08X\n", int(state), static_cast<unsigned>(hr));
                    } else {
                        std::printf("no decode graph to run\n");
                    }
                    SafeRelease(control);
                    SafeRelease(mediaPosition);
                    IGraphBuilder* decode = nullptr;
                    if (builder->GetDecodeGraph(&decode) == 0) {
                        decode->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
                        decode->Release();
                    }
                    playing = true;
                }
                // A picture the renderer does not hold yet is asked for again at the next poll.
                if (playing && !shot && o.shotAt >= 0 && stream >= o.shotAt && SavePicture(builder, o.shotPng)) {
                    shot = true;
                    std::printf("shot %s at stream %.3f s, live frames %lld, position %.3f s\n", o.shotPng.c_str(),
                                stream, static_cast<long long>(frames), position);
                }
                if (playing && !seeked && o.seekAt >= 0 && stream >= o.seekAt) {
                    seeked = true;
                    MoveDecodePosition(builder, o.seekTo, o.seekPng);
                }
                if (playing && !switched && o.switchAt >= 0 && stream >= o.switchAt) {
                    switched = true;
                    std::printf("decode filters before %s\n", DecodeFilters(builder).c_str());
                    for (const std::string& name : o.switchTo)
                        std::printf("PlayDecodeFile %s -> %d\n", name.c_str(),
                                    int(builder->PlayDecodeFile(name.c_str())));
                    // Back to the recording; asked again with the same name, reading goes round the wrap.
                    std::printf("PlayDecodeFile %s -> %d\n", o.file.c_str(),
                                int(builder->PlayDecodeFile(o.file.c_str())));
                    std::printf("PlayDecodeFile %s -> %d\n", o.file.c_str(),
                                int(builder->PlayDecodeFile(o.file.c_str())));
                    std::printf("decode filters after %s\n", DecodeFilters(builder).c_str());
                    // What the other files' playback reported is theirs, not the recording's.
                    LONG code = 0;
                    LONG_PTR p1 = 0, p2 = 0;
                    while (events && events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                        std::printf("decode event %ld before the switch back\n", static_cast<long>(code));
                        events->FreeEventParams(code, p1, p2);
                    }
                }
                if (playing && !liveEdge && o.liveEdgeAt >= 0 && stream >= o.liveEdgeAt) {
                    liveEdge = catchingUp = true;
                    MoveDecodePosition(builder, total, std::string());
                    const bool rateSet = builder->SetDecodeRate(2.0) == 0;
                    double graphRate = 0;
                    if (builder->GetDecodeMediaPosition(&graphPosition) == 0) {
                        graphPosition->get_Rate(&graphRate);
                        graphPosition->Release();
                    }
                    std::printf("live edge at %.3f s: rate 2.0 %s, graph rate %.2f\n", total,
                                rateSet ? "set" : "refused", graphRate);
                }
                // A file the disk stopped grows no more: the run ends there rather than wait for stream time
                // that never comes.
                if (status == HRESULT_FROM_WIN32(ERROR_DISK_FULL)) {
                    std::printf("the disk refused the recording at stream %.3f s\n", stream);
                    std::fflush(stdout);
                    break;
                }
                std::fflush(stdout);
                if (stream >= o.seconds)
                    break;
            }
            std::printf("EC_COMPLETE while recording %d\n", completes);
            SafeRelease(events);
            builder->StopDecode(0);
            builder->StopTimeShiftRecord();
            LONGLONG frames = 0;
            builder->GetEncoderStatus(&frames, nullptr, nullptr, nullptr, nullptr);
            std::printf("encoded frames %lld\n", static_cast<long long>(frames));
            result = 0;
        }
        // Time stands still while the graphs go: their clocks stop listening to it.
        time.Stop();
        if (run.builder)
            run.builder->ReleaseGraph();
    }
    CoUninitialize();
    std::printf("released\n");
    return result;
}
