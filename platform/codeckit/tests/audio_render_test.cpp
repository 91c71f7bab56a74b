// RenderFile of an .mpg with sound: the splitter's "Audio" goes through the kit's MPEG audio decoder into the
// Audio Renderer, which plays the 1 kHz tone the encoder was given. The graph plays in virtual time, in a child
// process, since virtual time is for the whole process.
#include "codeckit_fixtures.h"

#include "codeckit/SequentialAllocator.h"

#include "com/objbase.h"
#include "dshow/control.h"
#include "dshow/evcode.h"
#include "dshow/sysfilters.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/clock.h"
#include "win32/module.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

using namespace telvio::codeckittest;

namespace {

// Links the host module under a Windows path, loads it from there and runs its DllRegisterServer,
// whose own result comes back. A link, load or lookup that fails gives E_FAIL. The caller has
// initialized COM before.
HRESULT RegisterModule(const char* windowsPath, const char* hostPath) {
    // The result is ignored because the second module's call finds the directory already there.
    CreateDirectoryA("C:\\Media", nullptr);
    if (telvio::win32::InstallModuleLink(windowsPath, hostPath) == telvio::win32::LinkResult::Failed)
        return E_FAIL;
    HMODULE module = LoadLibraryA(windowsPath);
    if (!module)
        return E_FAIL;
    using Entry = HRESULT (*)();
    // The detour through void* avoids compiler warnings about casting between unrelated function
    // pointer types.
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    HRESULT hr = entry ? entry() : E_FAIL;
    // Comes after the call, since entry points into the module's own code; hr is a plain value and
    // outlives it.
    FreeLibrary(module);
    return hr;
}

// A null pointer gives an empty string, and anything from 128 up becomes '?', so the dump that the
// checks search is plain ASCII.
std::string Narrow(const WCHAR* w) {
    std::string s;
    for (; w && *w; ++w)
        s += *w < 128 ? static_cast<char>(*w) : '?';
    return s;
}

// Every filter of the graph with where its output pins go: "filter: pin -> filter.pin" lines.
std::string DumpGraph(IGraphBuilder* graph) {
    std::string dump;
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)))
        return dump;
    IBaseFilter* f = nullptr;
    // Next hands out each filter with a reference, dropped at the end of the round; anything but
    // S_OK ends the list.
    while (filters->Next(1, &f, nullptr) == S_OK) {
        FILTER_INFO info{};
        f->QueryFilterInfo(&info);
        // QueryFilterInfo adds a reference to the graph it reports. Left unreleased, it would keep
        // the graph alive after the test lets go of it.
        if (info.pGraph)
            info.pGraph->Release();
        dump += Narrow(info.achName) + ":";
        // There is no count to ask for: the loop runs until NthPin has no pin for the index.
        for (int i = 0;; ++i) {
            IPin* out = NthPin(f, PINDIR_OUTPUT, i);
            if (!out)
                break;
            PIN_INFO pi{};
            out->QueryPinInfo(&pi);
            // As with the graph above, the filter in PIN_INFO comes with a reference of its own.
            if (pi.pFilter)
                pi.pFilter->Release();
            dump += " " + Narrow(pi.achName) + " ->";
            IPin* peer = nullptr;
            // Only a connected pin yields a peer, and with it a reference to release; an open pin
            // is written as "(none)".
            if (out->ConnectedTo(&peer) == S_OK) {
                PIN_INFO qi{};
                peer->QueryPinInfo(&qi);
                // Zeroed, so a peer without a filter gives an empty name in the dump.
                FILTER_INFO fi{};
                if (qi.pFilter) {
                    qi.pFilter->QueryFilterInfo(&fi);
                    if (fi.pGraph)
                        fi.pGraph->Release();
                    qi.pFilter->Release();
                }
                dump += " " + Narrow(fi.achName) + "." + Narrow(qi.achName);
                peer->Release();
            } else {
                dump += " (none)";
            }
            out->Release();
        }
        dump += "\n";
        f->Release();
    }
    filters->Release();
    return dump;
}

// Power of the tone at the frequency in the first channel (Goertzel), relative to the signal's power.
double ToneShare(const std::vector<short>& mono, int rate, double frequency) {
    // The tone's step in radians per sample: 1000 Hz at 44100 gives about 0.1425, and so a coeff
    // of about 1.9797.
    double w = 2 * 3.14159265358979 * frequency / rate;
    double coeff = 2 * std::cos(w), s1 = 0, s2 = 0, energy = 0;
    for (short v : mono) {
        // The Goertzel recurrence needs just the two previous values, so one pass with s1 and s2
        // replaces a whole transform.
        double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += static_cast<double>(v) * v;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Scaled so that a pure tone gives about 1: with amplitude A over N samples, power is A²N²/4
    // and energy A²N/2, and 2 * power / (energy * N) is 1. Silence or an empty vector gives 0
    // instead of a division by zero.
    return energy > 0 ? 2 * power / (energy * static_cast<double>(mono.size())) : 0;
}

// Exit code 0 when every check held, else the number of the first that failed.
TELVIO_CHILD_MAIN(play_mpg_with_sound) {
    // Comes first, so that whatever the child creates from here on sees virtual time from its
    // start.
    telvio::win32::clock::EnableVirtualTimeForTesting();
    int failed = 0;
    // Keeps only the first failing number, while later checks still run. It returns ok so that the
    // caller can leave where the next lines need the object. The numbers are labels, not an order:
    // 18 to 20 are checked before 8.
    auto check = [&](bool ok, int n) {
        if (!ok && !failed) {
            failed = n;
            std::fprintf(stderr, "check %d failed\n", n);
        }
        return ok;
    };
    if (!check(SUCCEEDED(CoInitialize(nullptr)), 1))
        return failed;
    IGraphBuilder* graph = nullptr;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    if (!check(graph != nullptr, 2))
        return failed;
    HRESULT hr = graph->RenderFile(reinterpret_cast<LPCWSTR>(u"C:\\Media\\tone.mpg"), nullptr);
    // Compared with S_OK and not SUCCEEDED, since RenderFile also reports a partly rendered file
    // with a success code.
    check(hr == S_OK, 3); // both streams rendered
    std::string dump = DumpGraph(graph);
    std::fprintf(stderr, "%s", dump.c_str());
    // The searched texts end at the dot after the peer filter's name, so the name of its input pin
    // does not matter.
    check(dump.find("Zedev MPEG Splitter: Video -> Zedev MPEG-2 Video Decoder.") != std::string::npos, 4);
    // All pins of a filter share one line, so "Audio" follows the text of the video pin and not
    // the splitter's name.
    check(dump.find(" Audio -> Zedev MPEG Audio Decoder.") != std::string::npos, 5);
    check(dump.find("Zedev MPEG Audio Decoder: XForm Out -> Audio Renderer.") != std::string::npos, 6);
    IBaseFilter* renderer = nullptr;
    graph->FindFilterByName(reinterpret_cast<LPCWSTR>(u"Audio Renderer"), &renderer);
    if (!check(renderer != nullptr, 7))
        return failed;

    // The splitter's output goes through its sequential allocator: 16 buffers of 64 KiB.
    IBaseFilter* decoder = nullptr;
    graph->FindFilterByName(reinterpret_cast<LPCWSTR>(u"Zedev MPEG Audio Decoder"), &decoder);
    if (!check(decoder != nullptr, 18))
        return failed;
    IPin* decoderIn = NthPin(decoder, PINDIR_INPUT);
    IMemInputPin* memInput = nullptr;
    decoderIn->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput));
    IMemAllocator* alloc = nullptr;
    memInput->GetAllocator(&alloc);
    ISequentialAllocator* sequential = nullptr;
    if (alloc)
        alloc->QueryInterface(IID_ISequentialAllocator, reinterpret_cast<void**>(&sequential));
    if (check(sequential != nullptr, 19)) {
        LONG kib = 0;
        sequential->GetBufferSize(&kib);
        ALLOCATOR_PROPERTIES props{};
        alloc->GetProperties(&props);
        // The same size seen through two interfaces: 64 KiB from the sequential one, 64 * 1024 =
        // 65536 bytes in the properties.
        check(kib == 64 && props.cBuffers == 16 && props.cbBuffer == 65536, 20);
        sequential->Release();
    }
    if (alloc)
        alloc->Release();
    memInput->Release();
    decoderIn->Release();
    decoder->Release();

    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    check(SUCCEEDED(control->Run()), 8);
    // Time moves 10 ms a step until the end (a minute of real time at most); the renderers play on the clock.
    bool complete = false;
    // Each step is 10 ms of virtual time, so the 980 asked for below are 9.8 s.
    long steps = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (; !complete && std::chrono::steady_clock::now() < deadline; ++steps) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // A timeout of 0 returns at once when the queue is empty, so each step drains the waiting
        // events without blocking the clock.
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE)
                complete = true;
            check(code != EC_ERRORABORT, 9);
        }
        // The argument is in nanoseconds: 10,000,000 are the 10 ms of a step.
        telvio::win32::clock::AdvanceVirtualTimeForTesting(10 * 1000000LL);
        // A short real pause lets the streaming threads deliver before the clock moves on.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    check(complete, 10);
    // Not before the clock reached the end of the 10 s.
    check(steps >= 980, 11);
    control->Stop();

    telvio::dshow::AudioRendererRecord played = telvio::dshow::AudioRendererPlayed(renderer);
    check(played.bitsPerSample == 16 && played.samplesPerSec == 44100 && played.channels >= 1, 12);
    // Bytes for one sample of every channel: 4 for stereo, so 10 s are 441000 of them.
    int frame = played.channels * 2;
    size_t count = played.pcm.size() / static_cast<size_t>(frame);
    double seconds = static_cast<double>(count) / 44100;
    std::fprintf(stderr, "played %.3f s in %ld samples, %lld..%lld\n", seconds, static_cast<long>(played.samples),
                 static_cast<long long>(played.firstStart), static_cast<long long>(played.lastStop));
    check(seconds > 9.8 && seconds < 10.3, 13);
    // Stream times count 100 ns units, so the bounds are 9.8 s and 10.3 s, the same as for the
    // amount played.
    check(played.lastStop > 98000000 && played.lastStop < 103000000, 14);
    // The tone: zero crossings of the first channel away from the edges give its frequency, and nearly all
    // of the power lies at 1 kHz.
    std::vector<short> mono;
    const auto* pcm = reinterpret_cast<const short*>(played.pcm.data());
    // Leaves out 4410 samples, 0.1 s, at either end. Of 441000 samples, 432180 remain, which is
    // 9.8 s.
    for (size_t i = 4410; i + 4410 < count; ++i)
        mono.push_back(pcm[i * static_cast<size_t>(played.channels)]);
    long crossings = 0;
    for (size_t i = 1; i < mono.size(); ++i)
        if ((mono[i - 1] < 0) != (mono[i] < 0))
            ++crossings;
    // A sine crosses zero twice a cycle: 19600 crossings in 9.8 s are 9800 cycles, or 1000 Hz.
    double frequency = crossings / 2.0 / (static_cast<double>(mono.size()) / 44100);
    std::fprintf(stderr, "%.1f Hz, share at 1 kHz %.3f, at 1.5 kHz %.3f\n", frequency, ToneShare(mono, 44100, 1000),
                 ToneShare(mono, 44100, 1500));
    check(std::fabs(frequency - 1000) < 10, 15);
    check(ToneShare(mono, 44100, 1000) > 0.8, 16);
    check(ToneShare(mono, 44100, 1500) < 0.01, 17);

    // Paused again, both renderers get their first samples (neither stream holds up the other); stopped in
    // the middle of playing, the graph stops.
    control->Pause();
    OAFilterState state = State_Stopped;
    bool paused = false;
    // Virtual time stands still in this loop, so the pause has to complete through arriving
    // samples alone, within 20 s of real time.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !paused && std::chrono::steady_clock::now() < until;) {
        paused = control->GetState(0, &state) == S_OK && state == State_Paused;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    check(paused, 21);
    check(SUCCEEDED(control->Run()), 22);
    // 300 steps are 3 s of the 10 s file, so the stop falls in the middle of both streams.
    for (int i = 0; i < 300; ++i) {
        telvio::win32::clock::AdvanceVirtualTimeForTesting(10 * 1000000LL);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    check(control->Stop() == S_OK, 23);
    played = telvio::dshow::AudioRendererPlayed(renderer);
    // The first run ended near 10 s. A last stop of at most 4.5 s shows that the record describes
    // the second run.
    check(played.bytes > 0 && played.lastStop <= 45000000, 24);

    // All interfaces go before COM is shut down, since their code lives in modules that may be
    // unloaded then.
    renderer->Release();
    events->Release();
    control->Release();
    graph->Release();
    CoFreeUnusedLibraries();
    CoUninitialize();
    return failed;
}

class AudioRendering : public telvio::testing::PrefixTest {};

TEST_F(AudioRendering, RenderFileConnectsTheAudioChainAndPlaysTheToneToTheEnd) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(RegisterModule("C:\\Media\\tvdshow.ax", DSHOW_FILTERS_PATH), S_OK);
    ASSERT_EQ(RegisterModule("C:\\Media\\ZedevMpeg.ax", PLAYBACK_MODULE_PATH), S_OK);
    ENCODER_STATUS status{};
    // 300 pictures at 29.97 a second last 10.01 s, and the tone source makes 300 / 3 = 100 pieces
    // of 0.1 s.
    ASSERT_TRUE(EncodeCounterFile(u"C:\\Media\\tone.mpg", 300, &status)); // 10 s, the tone throughout
    CoUninitialize();

    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // Kept in a std::string because CreateProcessA takes the command line through a non-const
    // pointer.
    std::string cmd = telvio::testing::ChildCommandLine("play_mpg_with_sound");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // 100 s lie above the child's own two limits, 60 s for playing and 20 s for pausing, so a slow
    // child normally reports its own check number.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 100000), static_cast<DWORD>(WAIT_OBJECT_0));
    // No check has the number 99, so an exit code that could not be fetched stands apart from a
    // failed check.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
}

} // namespace
