// VTVCAP32's entry: process attach, the driver's life (load, free, remove), the three channels and the routing
// of every channel message.
#include "vcap.h"

#include "resource.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Takes the driver from process attach through load, open, close and free, and routes each
// channel's messages to the code that carries them out. DriverProc is the way in: DRV_LOAD binds
// the card and builds the capture engine, DRV_OPEN hands out a locked VCAP_CHANNEL whose address
// comes back as the id of later messages, and Dispatch checks that channel's tag and type before
// passing a message on. The globals below are shared by these steps: g_fLoaded gates opens and
// channel messages, and the open counts decide when settings and palette are set up and dropped.
// Load must succeed before a channel can be opened.
HMODULE g_hModule;
BOOL g_fLoaded;
// Set by the first successful setup in OpenChannel and cleared when the last channel closes, so
// settings are read again on the next open after that.
BOOL g_fInitialized;
// Indexed by channel type as OpenChannel maps it: 0 for VIDEO_EXTERNALIN, 1 for VIDEO_EXTERNALOUT,
// 2 for VIDEO_IN. Each of these stays at 0 or 1, because a second open of the same type is
// refused.
WORD g_wOpenCount[4];
WORD g_wTotalOpen;
HWND g_hHiddenWnd;
BOOL g_fEuropeanMode;
// Both tables are indexed from 1 to 125, hence 126 entries. Zero means no assignment, and outside
// European mode both stay all zero.
LONG g_ProgramBySlot[126];
LONG g_SlotByProgram[126];
BOOL g_fQuillet;
VTHANDLE g_hContext;

void VcapResetStreamState();

namespace {

constexpr DWORD kChannelTag = VCAP_FOURCC('v', 'c', 'a', 'p');
const char kLogoffClass[] = "vidlogoffApp";

// The loop ends at the first terminator in either string, so the last comparison is true only when
// both ended together: "conf" against "conf.exe" stops at 0 against '.' and is unequal. The casts
// keep negative char values away from tolower, which is undefined for them.
bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

BOOL ProcessAttach(HMODULE module) {
    g_hModule = module;
    char path[MAX_PATH] = {};
    // A null module asks for the path of the host program, not of this library; the loop below
    // then keeps what follows the last slash.
    GetModuleFileNameA(nullptr, path, sizeof path);
    const char* base = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/')
            base = c + 1;
    // FALSE at process attach makes the library load fail, so the driver never runs inside this
    // program.
    if (EqualNoCase(base, "conf.exe"))
        return FALSE;
    HKEY key = nullptr;
    g_fEuropeanMode = FALSE;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\TV", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0, size = sizeof value, type = 0;
        if (RegQueryValueExA(key, "European Mode", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && value != 0)
            g_fEuropeanMode = TRUE;
        RegCloseKey(key);
    }
    std::memset(g_ProgramBySlot, 0, sizeof g_ProgramBySlot);
    std::memset(g_SlotByProgram, 0, sizeof g_SlotByProgram);
    if (g_fEuropeanMode) {
        for (LONG n = 1; n <= 125; ++n) {
            char name[80];
            std::snprintf(name, sizeof name, "Software\\Vorkel\\Telvio\\TV\\Channels\\Channel %ld",
                          static_cast<long>(n));
            // A channel key that is absent leaves its slot at zero and the scan goes on, so the
            // numbering may have gaps.
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            DWORD program = 0, size = sizeof program, type = 0;
            if (RegQueryValueExA(key, "Program", nullptr, &type, reinterpret_cast<LPBYTE>(&program), &size) ==
                    ERROR_SUCCESS &&
                type == REG_DWORD) {
                g_ProgramBySlot[n] = static_cast<LONG>(program);
                // The range test keeps the registry value from indexing outside the table. Channel
                // 7 with Program 30 gives g_ProgramBySlot[7] = 30 and g_SlotByProgram[30] = 7; a
                // Program of 200 is stored only in the first table. If two channels name the same
                // program, the higher channel number wins.
                if (program >= 1 && program <= 125)
                    g_SlotByProgram[program] = n;
            }
            RegCloseKey(key);
        }
    }
    return TRUE;
}

BOOL OpenTypeIsQuillet() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Veltrane\\0\\VTVidcap", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return FALSE;
    char text[41] = {};
    LONG size = sizeof text;
    // RegQueryValueA reads the unnamed default value of the subkey VcapOpenType, not a value of
    // that name. A missing subkey, or text too long for the buffer, counts as not Quillet, and the
    // comparison is case-sensitive.
    const BOOL quillet =
        RegQueryValueA(key, "VcapOpenType", text, &size) == ERROR_SUCCESS && std::strcmp(text, "Quillet") == 0;
    RegCloseKey(key);
    return quillet;
}

// Releases the card when the session is about to end, since DRV_FREE may not come first. Clearing
// g_fLoaded makes later opens and channel messages fail with DV_ERR_NOTDETECTED and keeps Free
// from unloading the card a second time.
LRESULT CALLBACK HiddenWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_QUERYENDSESSION && g_fLoaded && !g_fExternalControl) {
        if (g_fStreaming) {
            // A temporary channel on the stack is enough to address the stream messages; it has no
            // memory handle, so it must not reach CloseChannel. The stream has to be ended before
            // VcapUnloadCard, which clears the streaming flags and takes the engine away.
            VCAP_CHANNEL capture{kChannelTag, VIDEO_IN, VIDEO_IN, 0, 0, nullptr};
            VcapStreamMessage(&capture, DVM_STREAM_STOP, 0, 0);
            VcapStreamMessage(&capture, DVM_STREAM_RESET, 0, 0);
            VcapStreamMessage(&capture, DVM_STREAM_FINI, 0, 0);
        }
        VT(VTPauseWatchWindow)(g_hContext, 1);
        VcapUnloadCard();
        g_fLoaded = FALSE;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

LRESULT Load() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 3)
        return 0;
    // Nothing may go through VT() before this has succeeded, as it binds the card's functions.
    if (!VcapOpenCardApi())
        return 0;
    VcapReadDisplayDepth();
    std::memset(g_wOpenCount, 0, sizeof g_wOpenCount);
    g_wTotalOpen = 0;
    g_Settings.quiet = FALSE;
    if (!VcapMjpegOpenDevice()) {
        VcapUnloadCard();
        return 0;
    }
    // MJPEG needs both the card's capability and an opened device; VcapMjpegOpenDevice can succeed
    // and still leave no handle, which is why both are tested.
    g_fHasMjpeg = VT(VTQueryDeviceCapability)(0, 4) != 0 && g_hMjpeg != 0;
    g_fHasYuy2 = VT(VTQueryDeviceCapability)(0, 0) != 0;
    if (VT(VTGetDeviceCount)() == 0 || VT(VTQueryDeviceCapability)(0, 1) == 0) {
        VcapUnloadCard();
        return 0;
    }
    g_fHasTuner = VT(VTQueryDeviceCapability)(0, 2) != 0;
    VcapReadDisplayKind();
    // The table entry is tested first because a card library may lack this function, and a call
    // through a null entry would crash.
    if (g_VcapApi[API_VTUsingColorKeyOverlay]) {
        LONG colorKey = 0;
        if (VT(VTUsingColorKeyOverlay)(g_hContext, &colorKey) == 0 && colorKey)
            VT(VTSetColorKey)(g_hContext, 0x3000);
    }
    VT(VTSetAttribute)(g_hContext, VTATTR_ALIAS_NONE, 1);
    VT(VTSetAttribute)(g_hContext, VTATTR_ALIAS_FIELD_MODE, 2);
    // VcapUnloadCard can also clean up after a failed creation: with no engine, VcapReleaseBlock
    // and VcapEngineDestroy return at once.
    if (!VcapEngineCreate()) {
        VcapUnloadCard();
        return 0;
    }
    VT(VTGetWindowId)(g_hContext);
    if (!g_fHasMjpeg)
        g_Settings.compressBySoftware = 1;

    g_fLoaded = TRUE;
    if (!VcapCollectorStart())
        return 0;
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = HiddenWindowProc;
    wc.hInstance = g_hModule;
    wc.hIcon = LoadIconA(g_hModule, "vidlogoffIcon");
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = "vidlogoffMenu";
    wc.lpszClassName = kLogoffClass;
    if (!RegisterClassA(&wc))
        return 0;
    // The window exists only to receive WM_QUERYENDSESSION, which Windows sends to top-level
    // windows; it therefore has no parent and is never shown. With the Quillet open type there is
    // no window, and so no release of the card at session end.
    if (!OpenTypeIsQuillet()) {
        g_hHiddenWnd = CreateWindowExA(0, kLogoffClass, "", WS_OVERLAPPEDWINDOW, 0, 0, 80, 60, nullptr, nullptr,
                                       g_hModule, nullptr);
        if (!g_hHiddenWnd)
            return 0;
        SetWindowPos(g_hHiddenWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW | SWP_NOACTIVATE);
    }
    return 1;
}

void Free() {
    if (g_fLoaded) {
        VcapUnloadCard();
        VcapCollectorStop();
        g_fLoaded = FALSE;
    } else if (g_hCardApi) {
        // A refused binding left the library loaded: a later load must bind afresh, not reuse it.
        VcapReleaseCardApi();
    }
    // The window must go before its class: UnregisterClassA fails while a window of the class
    // still exists.
    if (g_hHiddenWnd) {
        DestroyWindow(g_hHiddenWnd);
        g_hHiddenWnd = nullptr;
    }
    UnregisterClassA(kLogoffClass, g_hModule);
}

LRESULT OpenChannel(LPVIDEO_OPEN_PARMS parms) {
    parms->dwError = 0;
    // Setup runs once for all channels. On failure g_fInitialized stays FALSE, so the next open
    // tries everything again.
    if (!g_fInitialized) {
        VcapReadSettings();
        BOOL ok = TRUE;
        if (!g_fQuillet && !OpenTypeIsQuillet()) {
            ok = VcapApplySettings() != 0;
            if (ok) {
                ok = VcapCreateDefaultPalette() != 0;
                if (ok)
                    g_fInitialized = TRUE;
            }
        } else {
            // Settings left to the card as they are; the palette is still needed by the 8-bit converters.
            ok = VcapCreateDefaultPalette() != 0;
            if (ok)
                g_fInitialized = TRUE;
        }
        if (ok && g_fHasMjpeg)
            VcapMjpegFillParameters();
        if (!ok) {
            parms->dwError = DV_ERR_NOMEM;
            VcapFreePalette();
            return 0;
        }
    }
    // The low four bits carry the channel type, and the switch wants exactly one of them: VIDEO_IN
    // combined with VIDEO_EXTERNALIN matches no case and is refused.
    const DWORD type = parms->dwFlags & 0xF;
    int index;
    switch (type) {
    case VIDEO_EXTERNALIN:
        index = 0;
        break;
    case VIDEO_EXTERNALOUT:
        index = 1;
        break;
    case VIDEO_IN:
        index = 2;
        break;
    default:
        parms->dwError = DV_ERR_ALLOCATED;
        return 0;
    }
    if (g_wOpenCount[index] != 0) {
        parms->dwError = DV_ERR_ALLOCATED;
        return 0;
    }
    // The block stays locked for as long as the channel is open, because its address is the driver
    // id. The handle is kept in the channel so that CloseChannel can unlock and free it. The
    // counts are raised only after both calls succeed, so a failed open has nothing to undo.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(VCAP_CHANNEL));
    if (!memory)
        return 0;
    VCAP_CHANNEL* channel = static_cast<VCAP_CHANNEL*>(GlobalLock(memory));
    if (!channel) {
        GlobalFree(memory);
        return 0;
    }
    ++g_wOpenCount[index];
    channel->tag = kChannelTag;
    channel->type = type;
    channel->flags = parms->dwFlags;
    channel->memory = memory;
    ++g_wTotalOpen;
    return reinterpret_cast<LRESULT>(channel);
}

LRESULT CloseChannel(VCAP_CHANNEL* channel) {
    switch (channel->type) {
    case VIDEO_EXTERNALIN:
        --g_wOpenCount[0];
        break;
    case VIDEO_EXTERNALOUT:
        --g_wOpenCount[1];
        break;
    case VIDEO_IN:
        if (g_hMjpeg && g_fMjpegRunning)
            VcapMjpegStop();
        // A refusal here comes before any count changes, so the channel stays open and valid, and
        // DriverProc reports the close as failed. The client has to stop the stream and close
        // again. Format code 4 is let through.
        if (g_fStreaming && g_Settings.formatCode != 4)
            return DV_ERR_STILLPLAYING;
        // A stream left initialised is ended with the channel, so no callback outlives it.
        if (g_fStreamInit)
            VcapStreamMessage(channel, DVM_STREAM_FINI, 0, 0);
        if (g_fMjpegInit)
            VcapMjpegFini();
        --g_wOpenCount[2];
        break;
    default:
        break;
    }
    // The count is an unsigned WORD: decrementing zero would wrap to 65535, and the palette would
    // then not be freed.
    if (g_wTotalOpen)
        --g_wTotalOpen;
    if (g_wTotalOpen == 0) {
        VcapFreePalette();
        g_fInitialized = FALSE;
    }
    // The handle is copied out first because the channel lies inside the very block being unlocked
    // and freed.
    HGLOBAL memory = channel->memory;
    channel->tag = 0;
    GlobalUnlock(memory);
    GlobalFree(memory);
    return 0;
}

LRESULT ErrorText(LPVIDEO_GETERRORTEXT_PARMS parms) {
    if (!parms || !parms->lpText || parms->dwLength == 0)
        return DV_ERR_PARAM1;
    // LoadStringA cuts the text to the buffer and terminates it, and returns 0 for a number
    // without a string, which is reported as a bad parameter.
    const int length = LoadStringA(g_hModule, static_cast<WORD>(parms->dwErrorNumber), parms->lpText,
                                   static_cast<int>(parms->dwLength));
    return length > 0 ? 0 : DV_ERR_PARAM1;
}

LRESULT ChannelCaps(VCAP_CHANNEL* channel, LPCHANNEL_CAPS caps, DWORD size) {
    if (!caps)
        return DV_ERR_PARAM1;
    if (size < sizeof(CHANNEL_CAPS))
        return DV_ERR_SIZEFIELD;
    // The answer is built locally and copied only at the end, so an unsupported channel type
    // leaves the caller's structure untouched. A larger size is accepted, but only
    // sizeof(CHANNEL_CAPS) bytes are written.
    CHANNEL_CAPS c{};
    c.dwSrcRectXMod = c.dwSrcRectYMod = c.dwSrcRectWidthMod = c.dwSrcRectHeightMod = 1;
    switch (channel->type) {
    case VIDEO_EXTERNALIN:
        c.dwDstRectXMod = c.dwDstRectYMod = c.dwDstRectWidthMod = c.dwDstRectHeightMod = 1;
        break;
    case VIDEO_EXTERNALOUT:
        c.dwFlags = VCAPS_OVERLAY | VCAPS_SRC_CAN_CLIP | VCAPS_CAN_SCALE;
        [[fallthrough]];
    case VIDEO_IN:
        c.dwDstRectXMod = 4;
        c.dwDstRectYMod = 2;
        // Destination sizes go in steps of 40 by 30, which keeps the 4:3 shape: 320 by 240 is 8
        // steps each way. The overlay channel falls through to the same grid.
        c.dwDstRectWidthMod = 40;
        c.dwDstRectHeightMod = 30;
        break;
    default:
        return DV_ERR_NOTSUPPORTED;
    }
    *caps = c;
    return 0;
}

LRESULT Dispatch(VCAP_CHANNEL* channel, UINT msg, LPARAM p1, LPARAM p2) {
    // The id is a bare pointer from the caller; the tag is what tells a channel of this driver
    // from another block.
    if (channel->tag != kChannelTag)
        return DV_ERR_INVALHANDLE;
    switch (msg) {
    case DVM_PALETTE:
    case DVM_FORMAT:
    case DVM_PALETTERGB555: {
        if (channel->type != VIDEO_IN)
            return DV_ERR_NOTSUPPORTED;
        LPVIDEOCONFIGPARMS parms = reinterpret_cast<LPVIDEOCONFIGPARMS>(p2);
        const DWORD flags = static_cast<DWORD>(p1);
        if (msg == DVM_FORMAT)
            return VcapFormatMessage(flags, parms);
        if (msg == DVM_PALETTE)
            return VcapPaletteMessage(flags, parms);
        return VcapPaletteRGB555Message(flags, parms);
    }
    case DVM_SRC_RECT:
    case DVM_DST_RECT:
        // The overlay channel takes both rectangles, the external input only the destination, and
        // VIDEO_IN neither.
        if (channel->type == VIDEO_EXTERNALOUT || (channel->type == VIDEO_EXTERNALIN && msg == DVM_DST_RECT))
            return VcapRectMessage(channel, msg, p1, p2);
        return DV_ERR_NOTSUPPORTED;
    case DVM_GETERRORTEXT:
        return ErrorText(reinterpret_cast<LPVIDEO_GETERRORTEXT_PARMS>(p1));
    case DVM_DIALOG:
        return VcapDialog(channel, reinterpret_cast<HWND>(p1), static_cast<DWORD>(p2));
    case DVM_GET_CHANNEL_CAPS:
        return ChannelCaps(channel, reinterpret_cast<LPCHANNEL_CAPS>(p1), static_cast<DWORD>(p2));
    case DVM_UPDATE:
        if (channel->type != VIDEO_EXTERNALOUT)
            return DV_ERR_NOTSUPPORTED;
        return VcapUpdate(reinterpret_cast<HWND>(p1), reinterpret_cast<HDC>(p2));
    case DVM_FRAME:
        if (channel->type != VIDEO_IN)
            return DV_ERR_NOTSUPPORTED;
        return VcapFrame(reinterpret_cast<LPVIDEOHDR>(p1));
    default:
        if (msg >= DVM_STREAM_MSG_START && msg <= DVM_STREAM_MSG_END)
            return VcapStreamMessage(channel, msg, p1, p2);
        return DV_ERR_NOTSUPPORTED;
    }
}

} // namespace

// The order matters. The block is released while the engine still exists, because VcapReleaseBlock
// finds it through g_Engine; the engine goes before the card's functions, because
// VcapEngineDestroy still calls them to withdraw its callback and events. Each stage is guarded,
// so Load can call this from a half-finished start.
void VcapUnloadCard() {
    if (g_MjpegParamA)
        VcapMjpegSendAB(FALSE);
    VcapReleaseBlock();
    VcapEngineDestroy();
    if (g_hMjpeg) {
        if (g_fMjpegRunning)
            VcapMjpegStop();
        if (g_fMjpegInit)
            VcapMjpegFini();
    }
    VcapMjpegRelease();
    VcapReleaseCardApi();
    g_fCaptureMode = FALSE;
    g_fStreaming = g_fStreamInit = g_fPreviewOn = FALSE;
    VcapResetStreamState();
}

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
    // Other reasons do no teardown: VcapEngineDestroy waits for its worker threads, and waiting
    // for threads to exit inside DllMain would deadlock on the loader lock. That work belongs to
    // DRV_FREE.
    if (reason == DLL_PROCESS_ATTACH)
        return ProcessAttach(module);
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) LRESULT CALLBACK DriverProc(DWORD_PTR id, HDRVR driver, UINT msg,
                                                                              LPARAM p1, LPARAM p2) {
    switch (msg) {
    case DRV_LOAD:
        return Load();
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_INSTALL:
        return 1;
    case DRV_OPEN: {
        // Without open parameters the driver is opened with id 1, which stands for no channel.
        // DRV_CLOSE and the default case therefore treat ids 0 and 1 apart and never use them as
        // pointers.
        LPVIDEO_OPEN_PARMS parms = reinterpret_cast<LPVIDEO_OPEN_PARMS>(p2);
        if (!parms)
            return 1;
        if (parms->fccType != VCAP_FOURCC('v', 'c', 'a', 'p'))
            return 0;
        if (!g_fLoaded || !g_hCardApi) {
            parms->dwError = DV_ERR_NOTDETECTED;
            return 0;
        }
        return OpenChannel(parms);
    }
    case DRV_CLOSE:
        // Runs for every close, even one without a channel, and so must allow for a card library
        // that is already released.
        if (g_hCardApi && g_VcapApi[API_VTWatchWindowForClipping])
            VT(VTWatchWindowForClipping)(g_hContext, nullptr);
        if (id == 0 || id == 1)
            return 1;
        // CloseChannel returns 0 for success, while DRV_CLOSE wants nonzero, so the result is
        // turned round.
        return CloseChannel(reinterpret_cast<VCAP_CHANNEL*>(id)) == 0 ? 1 : 0;
    case DRV_FREE:
        Free();
        return 1;
    case DRV_CONFIGURE:
    case DRV_QUERYCONFIGURE:
        return 0;
    case DRV_REMOVE:
        VcapDeleteSettings();
        return 1;
    // Answered before the id and card checks, so the version can be asked without a channel or a
    // loaded card.
    case DVM_GETVIDEOAPIVER:
        if (!p1)
            return DV_ERR_PARAM1;
        *reinterpret_cast<LPDWORD>(p1) = 4;
        return 0;
    default:
        if (id == 0 || id == 1)
            return DefDriverProc(id, driver, msg, p1, p2);
        // A channel can outlive the card when the session-end handler has unloaded it; its
        // messages stop here, while DRV_CLOSE still frees it.
        if (!g_fLoaded || !g_hCardApi)
            return DV_ERR_NOTDETECTED;
        return Dispatch(reinterpret_cast<VCAP_CHANNEL*>(id), msg, p1, p2);
    }
}
