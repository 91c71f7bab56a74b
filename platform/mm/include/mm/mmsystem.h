// The multimedia surface: the mixer, wave-in and wave-out devices (behind the wave mapper) and the multimedia
// timers, over the simulated machine's sound card. Wave buffers are paced by the simulator's clock, so they
// follow real time, or virtual time in tests; timer callbacks and wave callbacks run on the module's own thread.
// A callback must not wait for time to pass: in virtual time the thread that advances the clock waits for it.
#pragma once

#include "win32/timeapi.h"
#include "win32/types.h"

// Declares the Win32 multimedia calls with the constants and structures they exchange. Mixer code
// works downwards: a line query yields dwLineID, a control query on that line yields dwControlID,
// and the details calls read or set that control's values. Wave code opens a device, prepares a
// header, queues it, waits for the done or data notification, then unprepares it and closes the
// device. A timer is known by the number timeSetEvent returns, which timeKillEvent takes back.
// Structures with a cbStruct member need it filled in before the call.
typedef UINT MMRESULT;
typedef UINT MMVERSION;

DECLARE_HANDLE(HMIXER);
// Stands for a mixer handle, a wave handle or a plain device number cast to this type. The
// MIXER_OBJECTF flag in the same call tells which, so the two must agree.
DECLARE_HANDLE(HMIXEROBJ);
DECLARE_HANDLE(HWAVEIN);
DECLARE_HANDLE(HWAVEOUT);
typedef HMIXER* LPHMIXER;
typedef HWAVEIN* LPHWAVEIN;
typedef HWAVEOUT* LPHWAVEOUT;

#define MAXPNAMELEN 32
#define MIXER_SHORT_NAME_CHARS 16
#define MIXER_LONG_NAME_CHARS 64

// Results.
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTENABLED 3
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
// Wave errors start at 32, timer errors lie just above 96 and mixer errors start at 1024, so one
// MMRESULT can carry a general or a family code without overlap.
#define WAVERR_BADFORMAT 32
#define WAVERR_STILLPLAYING 33
#define WAVERR_UNPREPARED 34
#define MIXERR_INVALLINE 1024
#define MIXERR_INVALCONTROL 1025
#define MIXERR_INVALVALUE 1026
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

// Callback kinds of the open calls.
#define CALLBACK_TYPEMASK 0x00070000
// These kinds are values of one field, not separate bits: CALLBACK_FUNCTION (0x30000) contains the
// bits of both CALLBACK_WINDOW and CALLBACK_TASK. Mask with CALLBACK_TYPEMASK and compare for
// equality.
#define CALLBACK_NULL 0x00000000
#define CALLBACK_WINDOW 0x00010000
#define CALLBACK_TASK 0x00020000
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_FUNCTION 0x00030000
#define CALLBACK_EVENT 0x00050000

// ---- mixer ---------------------------------------------------------------------------------------------------

#define MM_MIXM_LINE_CHANGE 0x3D0
// The message names the control that changed, not its new value; the receiver reads that with
// mixerGetControlDetails.
#define MM_MIXM_CONTROL_CHANGE 0x3D1

// The top bit says handle rather than device number, and the bits below it give the kind: an open
// wave-out handle is 0x80000000 | 0x10000000 = 0x90000000. Passing no flag means a mixer device
// number. The query values stay in the lowest four bits, so both fit in one DWORD.
#define MIXER_OBJECTF_HANDLE 0x80000000
#define MIXER_OBJECTF_MIXER 0x00000000
#define MIXER_OBJECTF_HMIXER (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER)
#define MIXER_OBJECTF_WAVEOUT 0x10000000
#define MIXER_OBJECTF_HWAVEOUT (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEOUT)
#define MIXER_OBJECTF_WAVEIN 0x20000000
#define MIXER_OBJECTF_HWAVEIN (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEIN)
#define MIXER_OBJECTF_TYPEMASK 0xF0000000

struct MIXERCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD fdwSupport;
    DWORD cDestinations;
};
typedef MIXERCAPSA* LPMIXERCAPSA;

#define MIXERLINE_LINEF_ACTIVE 0x00000001
#define MIXERLINE_LINEF_DISCONNECTED 0x00008000
#define MIXERLINE_LINEF_SOURCE 0x80000000

#define MIXERLINE_COMPONENTTYPE_DST_FIRST 0x00000000
#define MIXERLINE_COMPONENTTYPE_DST_UNDEFINED 0
#define MIXERLINE_COMPONENTTYPE_DST_SPEAKERS 4
#define MIXERLINE_COMPONENTTYPE_DST_WAVEIN 7
// Source types begin at 0x1000, clear of the destination types, so dwComponentType alone tells the
// two apart.
#define MIXERLINE_COMPONENTTYPE_SRC_FIRST 0x00001000
#define MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED 0x1000
#define MIXERLINE_COMPONENTTYPE_SRC_DIGITAL 0x1001
#define MIXERLINE_COMPONENTTYPE_SRC_LINE 0x1002
#define MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE 0x1003
#define MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER 0x1004
#define MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC 0x1005
#define MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE 0x1006
#define MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER 0x1007
#define MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT 0x1008
#define MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY 0x1009
#define MIXERLINE_COMPONENTTYPE_SRC_ANALOG 0x100A

#define MIXERLINE_TARGETTYPE_UNDEFINED 0
#define MIXERLINE_TARGETTYPE_WAVEOUT 1
#define MIXERLINE_TARGETTYPE_WAVEIN 2

// Input and output share this structure: the query flag decides which of dwDestination, dwSource,
// dwLineID, dwComponentType or Target the caller must fill in first. dwUser is pointer-sized, so
// the size differs between 32-bit and 64-bit builds; set cbStruct with sizeof.
struct MIXERLINEA {
    DWORD cbStruct;
    DWORD dwDestination;
    DWORD dwSource;
    DWORD dwLineID;
    DWORD fdwLine;
    DWORD_PTR dwUser;
    DWORD dwComponentType;
    DWORD cChannels;
    DWORD cConnections;
    DWORD cControls;
    CHAR szShortName[MIXER_SHORT_NAME_CHARS];
    CHAR szName[MIXER_LONG_NAME_CHARS];
    struct {
        DWORD dwType;
        DWORD dwDeviceID;
        WORD wMid;
        WORD wPid;
        MMVERSION vDriverVersion;
        CHAR szPname[MAXPNAMELEN];
    } Target;
};
typedef MIXERLINEA* LPMIXERLINEA;

// One of these is chosen per call. They count upwards instead of using a bit each, so
// COMPONENTTYPE (3) would also pass a bit test for SOURCE (1); compare after applying the query
// mask.
#define MIXER_GETLINEINFOF_DESTINATION 0x00000000
#define MIXER_GETLINEINFOF_SOURCE 0x00000001
#define MIXER_GETLINEINFOF_LINEID 0x00000002
#define MIXER_GETLINEINFOF_COMPONENTTYPE 0x00000003
#define MIXER_GETLINEINFOF_TARGETTYPE 0x00000004
#define MIXER_GETLINEINFOF_QUERYMASK 0x0000000F

#define MIXERCONTROL_CONTROLF_UNIFORM 0x00000001
#define MIXERCONTROL_CONTROLF_MULTIPLE 0x00000002
#define MIXERCONTROL_CONTROLF_DISABLED 0x80000000

// A control type packs its class in the top four bits, a subclass below, then the units, and a
// small number for the exact kind. Volume is 0x50000000 | 0x00030000, plus 1, giving 0x50030001;
// masking that with the class mask gives back the fader class.
#define MIXERCONTROL_CT_CLASS_MASK 0xF0000000
#define MIXERCONTROL_CT_CLASS_SWITCH 0x20000000
#define MIXERCONTROL_CT_CLASS_FADER 0x50000000
#define MIXERCONTROL_CT_CLASS_LIST 0x70000000
#define MIXERCONTROL_CT_SC_LIST_SINGLE 0x00000000
#define MIXERCONTROL_CT_SC_LIST_MULTIPLE 0x01000000
#define MIXERCONTROL_CT_UNITS_BOOLEAN 0x00010000
#define MIXERCONTROL_CT_UNITS_UNSIGNED 0x00030000

#define MIXERCONTROL_CONTROLTYPE_BOOLEAN (MIXERCONTROL_CT_CLASS_SWITCH | MIXERCONTROL_CT_UNITS_BOOLEAN)
#define MIXERCONTROL_CONTROLTYPE_MUTE (MIXERCONTROL_CONTROLTYPE_BOOLEAN + 2)
#define MIXERCONTROL_CONTROLTYPE_FADER (MIXERCONTROL_CT_CLASS_FADER | MIXERCONTROL_CT_UNITS_UNSIGNED)
#define MIXERCONTROL_CONTROLTYPE_VOLUME (MIXERCONTROL_CONTROLTYPE_FADER + 1)
#define MIXERCONTROL_CONTROLTYPE_SINGLESELECT                                                                          \
    (MIXERCONTROL_CT_CLASS_LIST | MIXERCONTROL_CT_SC_LIST_SINGLE | MIXERCONTROL_CT_UNITS_BOOLEAN)
#define MIXERCONTROL_CONTROLTYPE_MUX (MIXERCONTROL_CONTROLTYPE_SINGLESELECT + 1)
#define MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT                                                                        \
    (MIXERCONTROL_CT_CLASS_LIST | MIXERCONTROL_CT_SC_LIST_MULTIPLE | MIXERCONTROL_CT_UNITS_BOOLEAN)
#define MIXERCONTROL_CONTROLTYPE_MIXER (MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT + 1)

// The six reserved DWORDs fix each union at 24 bytes whichever member is used, for 148 bytes in
// total. Signed and unsigned bounds overlay each other, so dwControlType must be consulted before
// reading them.
struct MIXERCONTROLA {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD dwControlType;
    DWORD fdwControl;
    DWORD cMultipleItems;
    CHAR szShortName[MIXER_SHORT_NAME_CHARS];
    CHAR szName[MIXER_LONG_NAME_CHARS];
    union {
        struct {
            LONG lMinimum;
            LONG lMaximum;
        };
        struct {
            DWORD dwMinimum;
            DWORD dwMaximum;
        };
        DWORD dwReserved[6];
    } Bounds;
    union {
        DWORD cSteps;
        DWORD cbCustomData;
        DWORD dwReserved[6];
    } Metrics;
};
typedef MIXERCONTROLA* LPMIXERCONTROLA;

// The caller owns the array at pamxctrl, with room for cControls elements of cbmxctrl bytes each.
// Asking for six controls takes 6 * 148 = 888 bytes. The union holds an id for ONEBYID and a type
// for ONEBYTYPE.
struct MIXERLINECONTROLSA {
    DWORD cbStruct;
    DWORD dwLineID;
    union {
        DWORD dwControlID;
        DWORD dwControlType;
    };
    DWORD cControls;
    DWORD cbmxctrl;
    LPMIXERCONTROLA pamxctrl;
};
typedef MIXERLINECONTROLSA* LPMIXERLINECONTROLSA;

#define MIXER_GETLINECONTROLSF_ALL 0x00000000
#define MIXER_GETLINECONTROLSF_ONEBYID 0x00000001
#define MIXER_GETLINECONTROLSF_ONEBYTYPE 0x00000002
#define MIXER_GETLINECONTROLSF_QUERYMASK 0x0000000F

// cbDetails is the size of one element at paDetails, not of the whole array. The array holds one
// element per channel, times cMultipleItems for a multiple-item control: 2 channels with 8 items
// need 16 elements.
struct MIXERCONTROLDETAILS {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD cChannels;
    union {
        HWND hwndOwner;
        DWORD cMultipleItems;
    };
    DWORD cbDetails;
    LPVOID paDetails;
};
typedef MIXERCONTROLDETAILS* LPMIXERCONTROLDETAILS;

struct MIXERCONTROLDETAILS_UNSIGNED {
    DWORD dwValue;
};
struct MIXERCONTROLDETAILS_SIGNED {
    LONG lValue;
};
struct MIXERCONTROLDETAILS_BOOLEAN {
    LONG fValue;
};
// Used in place of the value structures when item names are asked for, at 72 bytes an element
// against their 4, so a buffer sized for values is too small for names.
struct MIXERCONTROLDETAILS_LISTTEXTA {
    DWORD dwParam1;
    DWORD dwParam2;
    CHAR szName[MIXER_LONG_NAME_CHARS];
};

#define MIXER_GETCONTROLDETAILSF_VALUE 0x00000000
#define MIXER_GETCONTROLDETAILSF_LISTTEXT 0x00000001
#define MIXER_GETCONTROLDETAILSF_QUERYMASK 0x0000000F
#define MIXER_SETCONTROLDETAILSF_VALUE 0x00000000
// Shares the value 1 with MIXER_GETCONTROLDETAILSF_LISTTEXT; the meaning depends on whether the
// get or the set function receives it.
#define MIXER_SETCONTROLDETAILSF_CUSTOM 0x00000001
#define MIXER_SETCONTROLDETAILSF_QUERYMASK 0x0000000F

UINT mixerGetNumDevs();
MMRESULT mixerOpen(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT mixerClose(HMIXER hmx);
MMRESULT mixerGetID(HMIXEROBJ hmxobj, UINT* puMxId, DWORD fdwId);
MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps);
MMRESULT mixerGetLineInfoA(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo);
MMRESULT mixerGetLineControlsA(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);
MMRESULT mixerSetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails);

// These are macros, so they replace the plain names in whatever scope they appear, including
// members or locals that happen to be called the same.
#define MIXERCAPS MIXERCAPSA
#define MIXERLINE MIXERLINEA
#define MIXERCONTROL MIXERCONTROLA
#define MIXERLINECONTROLS MIXERLINECONTROLSA
#define MIXERCONTROLDETAILS_LISTTEXT MIXERCONTROLDETAILS_LISTTEXTA
#define mixerGetDevCaps mixerGetDevCapsA
#define mixerGetLineInfo mixerGetLineInfoA
#define mixerGetLineControls mixerGetLineControlsA
#define mixerGetControlDetails mixerGetControlDetailsA

// ---- wave in and out -----------------------------------------------------------------------------------------

#define WAVE_MAPPER (static_cast<UINT>(-1))
// Asks only whether the device accepts the format: no device is opened and no handle comes back to
// close. It lies below the callback field, so it can be combined with a callback kind.
#define WAVE_FORMAT_QUERY 0x0001
#define WAVE_ALLOWSYNC 0x0002
#define WAVE_MAPPED 0x0004
#define WAVE_FORMAT_PCM 1

#define MM_WOM_OPEN 0x3BB
#define MM_WOM_CLOSE 0x3BC
#define MM_WOM_DONE 0x3BD
#define MM_WIM_OPEN 0x3BE
#define MM_WIM_CLOSE 0x3BF
#define MM_WIM_DATA 0x3C0
// Callback functions and windows are told of the same events by the same numbers; only the names
// differ.
#define WOM_OPEN MM_WOM_OPEN
#define WOM_CLOSE MM_WOM_CLOSE
#define WOM_DONE MM_WOM_DONE
#define WIM_OPEN MM_WIM_OPEN
#define WIM_CLOSE MM_WIM_CLOSE
#define WIM_DATA MM_WIM_DATA

// The 18-byte form that files and media types carry; the media framework's headers declare the same one.
#ifndef TELVIO_WAVEFORMATEX_DEFINED
#define TELVIO_WAVEFORMATEX_DEFINED
#pragma pack(push, 2)
// For PCM the fields depend on one another: nBlockAlign is channels * bits / 8 and nAvgBytesPerSec
// is that times the sample rate. Stereo 16-bit at 44100 gives 4 and 176400. cbSize counts extra
// bytes after the structure.
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
#endif
// Without the two-byte packing the DWORD members would round the size up to 20, and headers read
// from files would no longer match.
static_assert(sizeof(WAVEFORMATEX) == 18);
typedef WAVEFORMATEX* LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

// Header and data belong to the caller, but the device works on them in place while they are
// queued. Neither may be moved or freed until WHDR_DONE is set and the header has been unprepared.
struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
typedef WAVEHDR* LPWAVEHDR;

#define WHDR_DONE 0x00000001
// These are bits that combine: a header that has been played but not yet unprepared carries
// PREPARED and DONE together, so test single bits rather than the whole value.
#define WHDR_PREPARED 0x00000002
#define WHDR_BEGINLOOP 0x00000004
#define WHDR_ENDLOOP 0x00000008
#define WHDR_INQUEUE 0x00000010

struct WAVEINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
struct WAVEOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};

// The caller puts the wanted unit in wType, and the call may answer in another one; check wType
// again before choosing the union member to read.
struct MMTIME {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
        struct {
            BYTE hour, min, sec, frame, fps, dummy;
            // Brings the smpte member to 8 bytes, which with wType makes the 12 that the assertion
            // below demands.
            BYTE pad[2];
        } smpte;
    } u;
};
static_assert(sizeof(MMTIME) == 12, "MMTIME layout");
typedef MMTIME* LPMMTIME;
#define TIME_MS 0x0001
#define TIME_SAMPLES 0x0002
#define TIME_BYTES 0x0004

typedef void(CALLBACK* LPWAVECALLBACK)(HANDLE hdrvr, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);
typedef void(CALLBACK* WAVEINPROC)(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                   DWORD_PTR dwParam2);
typedef void(CALLBACK* WAVEOUTPROC)(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                    DWORD_PTR dwParam2);

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic);
MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen);
// Buffers still queued make closing fail with WAVERR_STILLPLAYING; waveInReset hands them back
// first.
MMRESULT waveInClose(HWAVEIN hwi);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
// Stopping returns the buffer being filled, even if partly full, and leaves the others queued;
// waveInReset returns the pending ones and sets the position to zero.
MMRESULT waveInStop(HWAVEIN hwi);
MMRESULT waveInReset(HWAVEIN hwi);
MMRESULT waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt);

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc);
MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen);
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
// Pausing before the first write lets several buffers be queued and then started together with
// waveOutRestart.
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt);

#define WAVEINCAPS WAVEINCAPSA
#define WAVEOUTCAPS WAVEOUTCAPSA
#define waveInGetDevCaps waveInGetDevCapsA
#define waveOutGetDevCaps waveOutGetDevCapsA

// ---- multimedia timers ---------------------------------------------------------------------------------------

#define TIME_ONESHOT 0x0000
#define TIME_PERIODIC 0x0001
#define TIME_CALLBACK_FUNCTION 0x0000
// With either event flag, lpTimeProc carries an event handle cast to the callback type, not a
// function.
#define TIME_CALLBACK_EVENT_SET 0x0010
#define TIME_CALLBACK_EVENT_PULSE 0x0020
#define TIME_KILL_SYNCHRONOUS 0x0100

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
typedef TIMECAPS* LPTIMECAPS;

typedef void(CALLBACK* LPTIMECALLBACK)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);

// Unlike its neighbours this returns the timer's id, and zero means failure, so comparing the
// result with TIMERR_NOERROR reads it the wrong way round.
MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser, UINT fuEvent);
MMRESULT timeKillEvent(UINT uTimerID);
// Each call needs a matching timeEndPeriod with the same uPeriod.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
