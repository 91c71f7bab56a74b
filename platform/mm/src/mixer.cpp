// The mixer over the prefix's sound card: its lines and controls, values shared by every process of the prefix,
// and change notices posted to the window of every open mixer handle, in whichever process it is.
#include "mm_internal.h"

#include "sim/sound/SoundCard.h"
#include "sim/sound/SpeakerOutput.h"
#include "user/winuser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

using telvio::sim::MixerControlInfo;
using telvio::sim::MixerControlKind;
using telvio::sim::MixerLineInfo;
using telvio::sim::MixerLineKind;
using telvio::sim::SoundCard;
using telvio::sim::SoundLayout;
using telvio::sim::SoundSource;

// Answers the mixer calls by resolving the object to a device or an open handle, taking a snapshot
// of the card's lines, finding the wanted line or control in it and copying its fields out.
// Control values live in the card; kept here is just the table of handles opened in this process,
// under one lock. Opening with a window also takes a listener slot on the card, which closing
// gives back. A write goes to the card first, and a change it reports is then posted to the
// listeners' windows.
constexpr const char* kProductName = "Simulated Sound Card";
constexpr WORD kMid = 0x7E1A;
constexpr WORD kPidMixer = 0x0101;

struct OpenMixer {
    int slot = -1; // listener slot, -1 without a window
};

// Guards the handle table and the counter below. It is not recursive and IsOpenMixer takes it, so
// a method must be done with Resolve before it locks.
std::mutex g_lock;
std::map<std::uintptr_t, OpenMixer> g_mixers;
// Handles start well away from 0, the one device number there is, and go up by 4. A closed
// handle's number is not handed out again by the next open.
std::uintptr_t g_nextHandle = 0x4D580;

SoundCard* Card() {
    return SoundCard::Current();
}

bool HavePresentCard() {
    SoundCard* card = Card();
    return card && card->Present();
}

bool IsOpenMixer(const void* h) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_mixers.count(reinterpret_cast<std::uintptr_t>(h)) != 0;
}

// The mixer an object names under the flags: MMSYSERR_NOERROR with the card present and the object valid.
MMRESULT Resolve(const void* object, DWORD flags) {
    // The type bits decide how the object is read: as a device number, which needs a present card,
    // or as a handle, which needs an entry in the matching table of open handles.
    const DWORD kind = flags & MIXER_OBJECTF_TYPEMASK;
    // Narrowed to 32 bits so that WAVE_MAPPER, which is (UINT)-1, compares equal even when the
    // caller widened it to a 64-bit pointer. Handle lookups use the whole pointer instead.
    const auto id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(object));
    switch (kind) {
    case MIXER_OBJECTF_MIXER:
        return HavePresentCard() && id == 0 ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
    case MIXER_OBJECTF_HMIXER:
        return IsOpenMixer(object) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    case MIXER_OBJECTF_WAVEOUT:
    case MIXER_OBJECTF_WAVEIN:
        return HavePresentCard() && (id == 0 || id == WAVE_MAPPER) ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
    case MIXER_OBJECTF_HWAVEOUT:
        return telvio::mm::IsOpenWaveHandle(object, false) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    case MIXER_OBJECTF_HWAVEIN:
        return telvio::mm::IsOpenWaveHandle(object, true) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    default:
        return MMSYSERR_INVALFLAG;
    }
}

// Cuts a name that is too long and still ends it with a zero: a field of 16 takes at most 15
// characters.
void CopyName(char* field, std::size_t size, const std::string& text) {
    std::snprintf(field, size, "%s", text.c_str());
}

DWORD ComponentType(const MixerLineInfo& l) {
    if (l.kind == MixerLineKind::Speakers)
        return MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    if (l.kind == MixerLineKind::Recording)
        return MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    switch (l.signal) {
    case SoundSource::WaveOut:
        return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    case SoundSource::LineIn:
        return MIXERLINE_COMPONENTTYPE_SRC_LINE;
    case SoundSource::CdAudio:
        return MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
    case SoundSource::Aux:
        return MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY;
    case SoundSource::Microphone:
        return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    }
    return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

DWORD TargetType(const MixerLineInfo& l) {
    if (l.kind == MixerLineKind::Speakers)
        return MIXERLINE_TARGETTYPE_WAVEOUT;
    if (l.kind == MixerLineKind::Recording)
        return MIXERLINE_TARGETTYPE_WAVEIN;
    return l.signal == SoundSource::WaveOut ? MIXERLINE_TARGETTYPE_WAVEOUT : MIXERLINE_TARGETTYPE_UNDEFINED;
}

DWORD ControlType(const MixerControlInfo& c) {
    switch (c.kind) {
    case MixerControlKind::Volume:
        return MIXERCONTROL_CONTROLTYPE_VOLUME;
    case MixerControlKind::Mute:
        return MIXERCONTROL_CONTROLTYPE_MUTE;
    case MixerControlKind::Mux:
        return MIXERCONTROL_CONTROLTYPE_MUX;
    }
    return 0;
}

// Tells the caller how values are laid out: 0 for a volume means a value per channel, UNIFORM one
// value for the channels together, MULTIPLE a list of items as counted in cMultipleItems.
DWORD ControlFlags(const MixerControlInfo& c) {
    switch (c.kind) {
    case MixerControlKind::Volume:
        return 0;
    case MixerControlKind::Mute:
        return MIXERCONTROL_CONTROLF_UNIFORM;
    case MixerControlKind::Mux:
        return MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE;
    }
    return 0;
}

// The structure is both query and answer, and clearing it wipes the search fields, so the caller
// must have finished its lookup first. cbStruct is carried over the clearing because the caller's
// size may be larger than the part written here.
void FillLine(const MixerLineInfo& l, MIXERLINEA* out) {
    const DWORD cb = out->cbStruct;
    std::memset(out, 0, sizeof *out);
    out->cbStruct = cb;
    out->dwDestination = l.destination;
    out->dwSource = l.kind == MixerLineKind::Source ? l.source : 0;
    out->dwLineID = l.id;
    out->fdwLine = MIXERLINE_LINEF_ACTIVE | (l.kind == MixerLineKind::Source ? MIXERLINE_LINEF_SOURCE : 0);
    out->dwComponentType = ComponentType(l);
    out->cChannels = l.channels;
    out->cConnections = l.connections;
    out->cControls = static_cast<DWORD>(l.controls.size());
    CopyName(out->szShortName, sizeof out->szShortName, l.shortName);
    CopyName(out->szName, sizeof out->szName, l.name);
    out->Target.dwType = TargetType(l);
    out->Target.dwDeviceID = 0;
    out->Target.wMid = kMid;
    out->Target.wPid = kPidMixer;
    out->Target.vDriverVersion = 0x0100;
    if (out->Target.dwType != MIXERLINE_TARGETTYPE_UNDEFINED)
        CopyName(out->Target.szPname, sizeof out->Target.szPname, kProductName);
}

void FillControl(const MixerControlInfo& c, MIXERCONTROLA* out) {
    std::memset(out, 0, sizeof *out);
    out->cbStruct = sizeof *out;
    out->dwControlID = c.id;
    out->dwControlType = ControlType(c);
    out->fdwControl = ControlFlags(c);
    out->cMultipleItems = c.items;
    CopyName(out->szShortName, sizeof out->szShortName, c.shortName);
    CopyName(out->szName, sizeof out->szName, c.name);
    out->Bounds.lMinimum = c.minimum;
    out->Bounds.lMaximum = c.maximum;
    out->Metrics.cSteps = c.steps;
}

// Searches by control id across the lines, since a details request names no line. The results
// point into the given vector, which has to outlive them; the line pointer stays untouched when
// nothing is found.
const MixerControlInfo* FindControl(const std::vector<MixerLineInfo>& lines, DWORD id, const MixerLineInfo** line) {
    for (const MixerLineInfo& l : lines) {
        for (const MixerControlInfo& c : l.controls) {
            if (c.id == id) {
                *line = &l;
                return &c;
            }
        }
    }
    return nullptr;
}

// Every open mixer of the prefix hears of a changed control.
void NotifyControlChange(DWORD controlId) {
    SoundCard* card = Card();
    if (!card)
        return;
    // Posting does not wait for the receiver, so a window that handles no messages can't hold up
    // the program that moved the control. The notice names the control but not its new value.
    for (const telvio::sim::MixerListener& l : card->Listeners()) {
        PostMessageA(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(l.window)), MM_MIXM_CONTROL_CHANGE,
                     static_cast<WPARAM>(l.handle), static_cast<LPARAM>(controlId));
    }
}

// How many values a details request carries for a control, or 0 when its shape does not fit.
DWORD DetailCount(const MixerLineInfo& line, const MixerControlInfo& c, const MIXERCONTROLDETAILS& d) {
    if (d.cChannels != 1 && d.cChannels != line.channels)
        return 0;
    // A list control has a value per item and channel: 2 channels of 5 items make 10 values. An
    // item count other than the control's own is refused, so later loops can index by the
    // control's items.
    if (c.kind == MixerControlKind::Mux)
        return d.cMultipleItems == c.items ? d.cChannels * c.items : 0;
    return d.cChannels;
}

} // namespace

UINT mixerGetNumDevs() {
    return HavePresentCard() ? 1 : 0;
}

// The object is resolved before phmx is looked at, so a bad device is reported ahead of a null
// pointer. With CALLBACK_WINDOW the window joins the card's listeners; with CALLBACK_NULL the
// handle works but gets no notices.
MMRESULT mixerOpen(LPHMIXER phmx, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen) {
    (void)dwInstance;
    // A program that opens the mixer hears the speakers from now on (when sound is played at all).
    telvio::sim::SpeakerOutput::Get();
    if (phmx)
        *phmx = nullptr;
    const DWORD callbackKind = fdwOpen & CALLBACK_TYPEMASK;
    if (callbackKind != CALLBACK_NULL && callbackKind != CALLBACK_WINDOW)
        return MMSYSERR_INVALFLAG;
    const MMRESULT found =
        Resolve(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(uMxId)), fdwOpen & MIXER_OBJECTF_TYPEMASK);
    if (found != MMSYSERR_NOERROR)
        return found;
    if (!phmx)
        return MMSYSERR_INVALPARAM;
    HWND window = reinterpret_cast<HWND>(dwCallback);
    if (callbackKind == CALLBACK_WINDOW && !IsWindow(window))
        return MMSYSERR_INVALPARAM;
    SoundCard* card = Card();
    if (card->Layout() == SoundLayout::MixerRefuses)
        return MMSYSERR_ALLOCATED;

    // Held from picking the number to entering it in the table, so two threads can't take the same
    // handle. The number is needed before the entry because the listener record carries it into
    // the notices.
    std::lock_guard<std::mutex> guard(g_lock);
    const std::uintptr_t handle = g_nextHandle;
    g_nextHandle += 4;
    OpenMixer open;
    if (callbackKind == CALLBACK_WINDOW) {
        open.slot = card->AddListener({static_cast<std::uint32_t>(::getpid()),
                                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)), handle});
        if (open.slot < 0)
            return MMSYSERR_NOMEM;
    }
    g_mixers.emplace(handle, open);
    *phmx = reinterpret_cast<HMIXER>(handle);
    return MMSYSERR_NOERROR;
}

// The entry is taken out under the lock, so of two threads closing the same handle one gets it and
// the other gets MMSYSERR_INVALHANDLE; the listener slot is thus given back once.
MMRESULT mixerClose(HMIXER hmx) {
    OpenMixer open;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_mixers.find(reinterpret_cast<std::uintptr_t>(hmx));
        if (it == g_mixers.end())
            return MMSYSERR_INVALHANDLE;
        open = it->second;
        g_mixers.erase(it);
    }
    if (open.slot >= 0) {
        if (SoundCard* card = Card())
            card->RemoveListener(open.slot);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetID(HMIXEROBJ hmxobj, UINT* puMxId, DWORD fdwId) {
    if (!puMxId)
        return MMSYSERR_INVALPARAM;
    const MMRESULT r = Resolve(hmxobj, fdwId);
    if (r != MMSYSERR_NOERROR)
        return r;
    *puMxId = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetDevCapsA(UINT_PTR uMxId, LPMIXERCAPSA pmxcaps, UINT cbmxcaps) {
    if (!pmxcaps || cbmxcaps == 0)
        return MMSYSERR_INVALPARAM;
    const void* object = reinterpret_cast<const void*>(uMxId);
    // uMxId may be a device number or an open handle. The table of handles decides: a value found
    // there is taken as a handle, anything else has to be device 0.
    if (Resolve(object, IsOpenMixer(object) ? MIXER_OBJECTF_HMIXER : MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR)
        return IsOpenMixer(object) ? MMSYSERR_INVALHANDLE : MMSYSERR_BADDEVICEID;
    MIXERCAPSA caps{};
    caps.wMid = kMid;
    caps.wPid = kPidMixer;
    caps.vDriverVersion = 0x0100;
    CopyName(caps.szPname, sizeof caps.szPname, kProductName);
    caps.cDestinations = Card()->Destinations();
    std::memcpy(pmxcaps, &caps, std::min<std::size_t>(cbmxcaps, sizeof caps));
    return MMSYSERR_NOERROR;
}

// The query bits say which fields of pmxl are the search key. On success the structure is
// overwritten with the line found; on failure it stays as it was.
MMRESULT mixerGetLineInfoA(HMIXEROBJ hmxobj, LPMIXERLINEA pmxl, DWORD fdwInfo) {
    const MMRESULT r = Resolve(hmxobj, fdwInfo & MIXER_OBJECTF_TYPEMASK);
    if (r != MMSYSERR_NOERROR)
        return r;
    if (!pmxl || pmxl->cbStruct < sizeof(MIXERLINEA))
        return MMSYSERR_INVALPARAM;
    const std::vector<MixerLineInfo> lines = Card()->Lines();
    const MixerLineInfo* found = nullptr;
    switch (fdwInfo & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
        for (const MixerLineInfo& l : lines) {
            if (l.kind != MixerLineKind::Source && l.destination == pmxl->dwDestination)
                found = &l;
        }
        break;
    case MIXER_GETLINEINFOF_SOURCE:
        for (const MixerLineInfo& l : lines) {
            if (l.kind == MixerLineKind::Source && l.destination == pmxl->dwDestination && l.source == pmxl->dwSource)
                found = &l;
        }
        break;
    case MIXER_GETLINEINFOF_LINEID:
        for (const MixerLineInfo& l : lines) {
            if (l.id == pmxl->dwLineID)
                found = &l;
        }
        break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
        for (const MixerLineInfo& l : lines) {
            if (!found && ComponentType(l) == pmxl->dwComponentType)
                found = &l;
        }
        break;
    // Sources are skipped because the wave-out source has the same target type as the speakers: a
    // search for WAVEOUT gives the speakers' line.
    case MIXER_GETLINEINFOF_TARGETTYPE:
        for (const MixerLineInfo& l : lines) {
            if (!found && l.kind != MixerLineKind::Source && TargetType(l) == pmxl->Target.dwType)
                found = &l;
        }
        break;
    default:
        return MMSYSERR_INVALFLAG;
    }
    if (!found)
        return MIXERR_INVALLINE;
    FillLine(*found, pmxl);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ hmxobj, LPMIXERLINECONTROLSA pmxlc, DWORD fdwControls) {
    const MMRESULT r = Resolve(hmxobj, fdwControls & MIXER_OBJECTF_TYPEMASK);
    if (r != MMSYSERR_NOERROR)
        return r;
    if (!pmxlc || pmxlc->cbStruct < sizeof(MIXERLINECONTROLSA) || !pmxlc->pamxctrl ||
        pmxlc->cbmxctrl < sizeof(MIXERCONTROLA))
        return MMSYSERR_INVALPARAM;
    const std::vector<MixerLineInfo> lines = Card()->Lines();
    const DWORD query = fdwControls & MIXER_GETLINECONTROLSF_QUERYMASK;
    if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
        const MixerLineInfo* line = nullptr;
        const MixerControlInfo* c = FindControl(lines, pmxlc->dwControlID, &line);
        if (!c)
            return MIXERR_INVALCONTROL;
        pmxlc->dwLineID = line->id;
        FillControl(*c, pmxlc->pamxctrl);
        return MMSYSERR_NOERROR;
    }
    const MixerLineInfo* line = nullptr;
    for (const MixerLineInfo& l : lines) {
        if (l.id == pmxlc->dwLineID)
            line = &l;
    }
    if (!line)
        return MIXERR_INVALLINE;
    if (query == MIXER_GETLINECONTROLSF_ALL) {
        // The count must match exactly: for a line with 2 controls, asking for 1 or 3 fails before
        // anything is written. Callers learn the number from cControls in the line info.
        if (pmxlc->cControls != line->controls.size())
            return MMSYSERR_INVALPARAM;
        // Stepping in bytes by cbmxctrl, not by array index, puts the entries where the caller
        // expects them when its structure is larger than MIXERCONTROLA.
        auto* out = reinterpret_cast<unsigned char*>(pmxlc->pamxctrl);
        for (const MixerControlInfo& c : line->controls) {
            FillControl(c, reinterpret_cast<MIXERCONTROLA*>(out));
            out += pmxlc->cbmxctrl;
        }
        return MMSYSERR_NOERROR;
    }
    if (query == MIXER_GETLINECONTROLSF_ONEBYTYPE) {
        for (const MixerControlInfo& c : line->controls) {
            if (ControlType(c) == pmxlc->dwControlType) {
                FillControl(c, pmxlc->pamxctrl);
                return MMSYSERR_NOERROR;
            }
        }
        return MIXERR_INVALCONTROL;
    }
    return MMSYSERR_INVALFLAG;
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    const MMRESULT r = Resolve(hmxobj, fdwDetails & MIXER_OBJECTF_TYPEMASK);
    if (r != MMSYSERR_NOERROR)
        return r;
    if (!pmxcd || pmxcd->cbStruct < sizeof(MIXERCONTROLDETAILS) || !pmxcd->paDetails)
        return MMSYSERR_INVALPARAM;
    SoundCard* card = Card();
    const std::vector<MixerLineInfo> lines = card->Lines();
    const MixerLineInfo* line = nullptr;
    const MixerControlInfo* c = FindControl(lines, pmxcd->dwControlID, &line);
    if (!c)
        return MIXERR_INVALCONTROL;
    const DWORD count = DetailCount(*line, *c, *pmxcd);
    if (count == 0)
        return MMSYSERR_INVALPARAM;
    auto* out = static_cast<unsigned char*>(pmxcd->paDetails);
    switch (fdwDetails & MIXER_GETCONTROLDETAILSF_QUERYMASK) {
    case MIXER_GETCONTROLDETAILSF_VALUE: {
        if (pmxcd->cbDetails < sizeof(DWORD))
            return MMSYSERR_INVALPARAM;
        std::vector<std::int32_t> values;
        if (!card->GetValues(c->id, &values))
            return MIXERR_INVALCONTROL;
        // For a stereo volume, i of 0 and 1 picks the values of channels 0 and 1, and a request
        // for one channel reads channel 0. For a list of 3 items on two channels, i of 4 gives
        // item 1 of the second channel.
        for (DWORD i = 0; i < count; ++i) {
            // Channel-major for a list control: every channel reads the same items.
            const std::size_t index = c->kind == MixerControlKind::Mux ? i % c->items : i % values.size();
            const std::int32_t v = values[index];
            std::memcpy(out + std::size_t{i} * pmxcd->cbDetails, &v, sizeof v);
        }
        return MMSYSERR_NOERROR;
    }
    case MIXER_GETCONTROLDETAILSF_LISTTEXT: {
        if (c->kind != MixerControlKind::Mux || pmxcd->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTA))
            return MMSYSERR_INVALPARAM;
        for (DWORD i = 0; i < count; ++i) {
            MIXERCONTROLDETAILS_LISTTEXTA text{};
            for (const MixerLineInfo& l : lines) {
                // Item n of a list stands for source n of the same destination. The line id goes
                // out with the name, so a program can get from an item to its line. An item
                // without such a source keeps a zeroed entry.
                if (l.destination == line->destination && l.kind == MixerLineKind::Source && l.source == i % c->items) {
                    text.dwParam1 = l.id;
                    text.dwParam2 = ComponentType(l);
                    CopyName(text.szName, sizeof text.szName, l.name);
                }
            }
            std::memcpy(out + std::size_t{i} * pmxcd->cbDetails, &text, sizeof text);
        }
        return MMSYSERR_NOERROR;
    }
    default:
        return MMSYSERR_INVALFLAG;
    }
}

// The request must fit the control's shape and is then turned into the form handed to the card: an
// entry per item for a list, an entry per channel for the rest.
MMRESULT mixerSetControlDetails(HMIXEROBJ hmxobj, LPMIXERCONTROLDETAILS pmxcd, DWORD fdwDetails) {
    const MMRESULT r = Resolve(hmxobj, fdwDetails & MIXER_OBJECTF_TYPEMASK);
    if (r != MMSYSERR_NOERROR)
        return r;
    const DWORD query = fdwDetails & MIXER_SETCONTROLDETAILSF_QUERYMASK;
    if (query == MIXER_SETCONTROLDETAILSF_CUSTOM)
        return MMSYSERR_NOTSUPPORTED;
    if (query != MIXER_SETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALFLAG;
    if (!pmxcd || pmxcd->cbStruct < sizeof(MIXERCONTROLDETAILS) || !pmxcd->paDetails ||
        pmxcd->cbDetails < sizeof(DWORD))
        return MMSYSERR_INVALPARAM;
    SoundCard* card = Card();
    const std::vector<MixerLineInfo> lines = card->Lines();
    const MixerLineInfo* line = nullptr;
    const MixerControlInfo* c = FindControl(lines, pmxcd->dwControlID, &line);
    if (!c)
        return MIXERR_INVALCONTROL;
    const DWORD count = DetailCount(*line, *c, *pmxcd);
    if (count == 0)
        return MMSYSERR_INVALPARAM;
    const auto* in = static_cast<const unsigned char*>(pmxcd->paDetails);
    // Entry i starts i times cbDetails bytes in; copying the four bytes out avoids an unaligned
    // read when that distance isn't a multiple of 4.
    auto valueAt = [&](DWORD i) {
        std::int32_t v = 0;
        std::memcpy(&v, in + std::size_t{i} * pmxcd->cbDetails, sizeof v);
        return v;
    };
    std::vector<std::int32_t> values;
    if (c->kind == MixerControlKind::Mux) {
        for (DWORD i = 0; i < c->items; ++i) // the first channel's items
            values.push_back(valueAt(i) != 0 ? 1 : 0);
    } else if (c->kind == MixerControlKind::Mute) {
        for (DWORD ch = 0; ch < line->channels; ++ch)
            values.push_back(valueAt(0) != 0 ? 1 : 0); // one switch for every channel
    } else {
        // One given value is spread over the line: {v} becomes {v, v} in stereo, while {a, b} is
        // kept per channel.
        for (DWORD ch = 0; ch < line->channels; ++ch)
            values.push_back(valueAt(pmxcd->cChannels == 1 ? 0 : ch));
        // Unsigned values above the range are clamped by the card.
        for (std::int32_t& v : values) {
            // The value was read as signed, so an unsigned 0xFFFFFFFF shows up as -1; it lies
            // above the range, not below it, and becomes the maximum.
            if (v < 0)
                v = c->maximum;
        }
    }
    bool changed = false;
    if (!card->SetValues(c->id, values, &changed))
        return MMSYSERR_INVALPARAM;
    // A write that the card reports as no change posts nothing, which keeps two programs that
    // answer notices with writes from looping.
    if (changed)
        NotifyControlChange(c->id);
    return MMSYSERR_NOERROR;
}
