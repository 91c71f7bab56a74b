// The device "\Device\vtvbi20" ("\\.\VEREZ2"): dispatch, attaching to a board record, the decoder's VBI
// registers, the caller's field and line buffers, and the field callback's registration with the display driver.
#include "internal.h"

#include "display/videoint.h"
#include "win32/token32.h"

using telvio::win32::Token32;

// Serves the VBI capture device by tying one board record at a time to the callers' buffers, read
// queues and field callback. A request enters through DispatchDeviceControl, which checks code and
// length, takes a hold on the attached board and passes it to BoardRequest. Attach publishes the
// board and registers the callback; DropBoard undoes both and is shared by detach, handle cleanup,
// unload and failed attaches. The AttachLock mutex serialises attaching and dropping, while the
// Lock spin lock covers the board pointer, queues and buffer slots. Where both are needed, the
// mutex is taken first.
VBI_EXTENSION* g_vbi = nullptr;

namespace {

UNICODE_STRING g_deviceName = RTL_CONSTANT_STRING(VT2VBI_DEVICE_NAME);
UNICODE_STRING g_linkName = RTL_CONSTANT_STRING(VT2VBI_LINK_NAME);
UNICODE_STRING g_pellixName = RTL_CONSTANT_STRING(u"\\Device\\pellix20");
UNICODE_STRING g_controlName = RTL_CONSTANT_STRING(VT2CTRL_DEVICE_NAME);

constexpr char kVersionFirst[] = "Version 2.02";
constexpr char kVersionSecond[] = "Version 2.02";

// The shared records have only 32-bit words, so routines travel as tokens and are turned into
// pointers at each call. Callers test the result for null before calling it.
template <class F> F* Routine(ULONG token) {
    return reinterpret_cast<F*>(Token32::Resolve(token));
}

// Takes up to two digits before the first dot and up to two after it. "Version 2.02" stops at the
// dot with '2' before it and a space before that, so major is 2; the digits 0 and 2 give minor 2.
// Without a dot, the digits at the end of the text become the major number and minor is 0.
void ParseVersion(const char* text, UCHAR* major, UCHAR* minor) {
    const char* p = text;
    while (*p != 0 && *p != '.')
        ++p;
    UCHAR m = 0;
    if (p - text >= 1 && p[-1] >= '0' && p[-1] <= '9')
        m = static_cast<UCHAR>(p[-1] - '0');
    if (p - text >= 2 && p[-2] >= '0' && p[-2] <= '9')
        m = static_cast<UCHAR>(m + 10 * (p[-2] - '0'));
    UCHAR n = 0;
    if (*p == '.')
        for (int i = 1; i <= 2 && p[i] >= '0' && p[i] <= '9'; ++i)
            n = static_cast<UCHAR>(n * 10 + (p[i] - '0'));
    *major = m;
    *minor = n;
}

// Writes four bytes, the minor number before the major in each pair, so the caller's buffer must
// have room for all four.
void VersionRoutine(PUCHAR bytes) {
    if (bytes == nullptr)
        return;
    ParseVersion(kVersionSecond, &bytes[1], &bytes[0]);
    ParseVersion(kVersionFirst, &bytes[3], &bytes[2]);
}

// The status is returned from the argument and not read back from the request, because the request
// may be freed as soon as IoCompleteRequest has it.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// --- vt2ctrl's services, through the board record --------------------------------------------------------------

VT2CTRL_PUBLISHED* Published(VBI_EXTENSION* e) {
    if (e->ControlDevice == nullptr)
        return nullptr;
    // The extension belongs to another driver, so its mark must match before any of its other
    // words are used. A mismatch is treated like a missing driver.
    auto* p = static_cast<VT2CTRL_PUBLISHED*>(e->ControlDevice->DeviceExtension);
    return p != nullptr && p->Mark == kVt2ctrlExtensionMark ? p : nullptr;
}

// The record of a handle vt2ctrl handed out, held for this driver; null for any other handle.
BOARD_RECORD* ReferenceBoard(VBI_EXTENSION* e, ULONG handle) {
    VT2CTRL_PUBLISHED* p = Published(e);
    if (p == nullptr)
        return nullptr;
    auto* reference = Routine<VT2CTRL_REFERENCE_BOARD>(p->ReferenceBoard);
    return reference != nullptr ? reference(handle) : nullptr;
}

// Another hold on the attached board, for the length of one request.
bool HoldBoard(BOARD_RECORD* board) {
    // True only if the service answered 0. Only then is there a hold to give back with
    // ReleaseBoard. The dispatcher calls this with the spin lock held, so the service runs at
    // DISPATCH_LEVEL and must not wait.
    auto* table = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->BoardServices));
    auto* reference = table != nullptr ? Routine<VT2CTRL_BOARD_USE>(table[kServiceReference]) : nullptr;
    return reference != nullptr && reference(board) == 0;
}

void ReleaseBoard(BOARD_RECORD* board) {
    auto* table = reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->BoardServices));
    if (table == nullptr)
        return;
    if (auto* release = Routine<VT2CTRL_BOARD_USE>(table[kServiceRelease]))
        release(board);
}

// The decoder's service table; null once vt2ctrl cleared it (the board is closed), and then nothing is called.
PULONG DecoderTable(BOARD_RECORD* board) {
    return reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->DecoderServices));
}

// Only the low byte of the value reaches the decoder. A cleared table, an unresolved routine and a
// non-zero answer all come back as false.
bool DecoderWrite(BOARD_RECORD* board, ULONG reg, ULONG value) {
    PULONG table = DecoderTable(board);
    auto* write = table != nullptr ? Routine<VT2CTRL_DECODER_WRITE_ROUTINE>(table[kDecoderWrite]) : nullptr;
    return write != nullptr && write(board, reg, value & 0xFF) == 0;
}

// True means the read routine was called; the routine has no separate error result. On false, the
// caller's value is left as it was.
bool DecoderRead(BOARD_RECORD* board, ULONG reg, UCHAR* value) {
    PULONG table = DecoderTable(board);
    auto* read = table != nullptr ? Routine<VT2CTRL_DECODER_READ_ROUTINE>(table[kDecoderRead]) : nullptr;
    if (read == nullptr)
        return false;
    *value = read(board, reg);
    return true;
}

ULONG Generation(BOARD_RECORD* board) {
    return AreaA(board)->BoardWords[5];
}
// Bits 22 and 23 of the configuration word, so the result is 0 to 3; 0x00400000, for example,
// gives 1.
ULONG Variant(BOARD_RECORD* board) {
    return (AreaB(board)->Configuration >> 22) & 3;
}
// Translates the record's numbering into the one area E uses: 0 becomes 2, 2 becomes 3, and
// everything else becomes 1.
ULONG LineStandardOf(BOARD_RECORD* board) {
    switch (AreaB(board)->Standard) {
    case 0:
        return 2;
    case 2:
        return 3;
    default:
        return 1;
    }
}

// --- the display driver's interrupt interface, as vt2ctrl stored it ------------------------------------------

ULONG CallService(VBI_EXTENSION* e, BOARD_RECORD* board, ULONG operation) {
    auto* service = Routine<VIDEO_INTERRUPT_SERVICE>(board->InterruptService);
    // Any non-zero result counts as a failure to the callers, so a missing service looks the same
    // as one that refused.
    if (service == nullptr)
        return 1;
    VIDEO_INTERRUPT_REQUEST request{VIDEO_INTERRUPT_SOURCE_FIELD, e->CallbackToken, e->RegistrationContext, 0};
    return service(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(board->InterruptContext)), operation, &request);
}

// Registers first and enables second. If enabling fails, the registration is taken back, so the
// flag is true only when both steps succeeded. A repeated call succeeds without registering twice.
bool CallbackOn(VBI_EXTENSION* e, BOARD_RECORD* board) {
    if (e->CallbackOn)
        return true;
    if (CallService(e, board, VIDEO_INTERRUPT_REGISTER) != 0)
        return false;
    if (CallService(e, board, VIDEO_INTERRUPT_ENABLE) != 0) {
        CallService(e, board, VIDEO_INTERRUPT_UNREGISTER);
        return false;
    }
    e->CallbackOn = true;
    return true;
}

bool CallbackOff(VBI_EXTENSION* e, BOARD_RECORD* board) {
    if (!e->CallbackOn)
        return true;
    // If disabling is refused, the registration and the flag both stay, so a later call tries
    // again instead of reporting success at once.
    if (CallService(e, board, VIDEO_INTERRUPT_DISABLE) != 0)
        return false;
    CallService(e, board, VIDEO_INTERRUPT_UNREGISTER);
    e->CallbackOn = false;
    return true;
}

// --- the caller's buffers ---------------------------------------------------------------------------------------

// Swaps buffers in under the lock; the old mappings are released once no field processing can read them.
void SetBuffers(VBI_EXTENSION* e, MAPPED_BUFFER* slots, const MAPPED_BUFFER* fresh) {
    MAPPED_BUFFER old[2];
    KIRQL irql;
    KeAcquireSpinLock(&e->Lock, &irql);
    for (int i = 0; i < 2; ++i) {
        old[i] = slots[i];
        // A null pair empties both slots; the buffers that were there are still released below.
        slots[i] = fresh != nullptr ? fresh[i] : MAPPED_BUFFER{};
    }
    if (e->Board != nullptr) {
        VBI_AREA* area = AreaE(e->Board);
        // Both pairs are written again whichever one was swapped, because slots may point at
        // either the field or the line buffers.
        for (int i = 0; i < 2; ++i) {
            area->FieldMdl[i] = area->FieldMapping[i] = Address32(e->FieldBuffers[i].Mdl);
            area->LineMdl[i] = area->LineMapping[i] = Address32(e->LineBuffers[i].Mdl);
        }
    }
    KeReleaseSpinLock(&e->Lock, irql);
    for (const MAPPED_BUFFER& m : old)
        ReleaseMapping(m.Mdl);
}

// Maps both buffers or neither: if the second fails, the first is released and both entries are
// cleared. The addresses belong to the calling process, so this must run in that caller's context.
bool MapPair(const VT2VBI_SETTINGS* r, ULONG size, KPROCESSOR_MODE mode, MAPPED_BUFFER* out) {
    for (int i = 0; i < 2; ++i)
        if (!MapCallerBuffer(r->Address[i], size, mode, IoWriteAccess, &out[i])) {
            if (i == 1)
                ReleaseMapping(out[0].Mdl);
            out[0] = out[1] = MAPPED_BUFFER{};
            return false;
        }
    return true;
}

// --- requests ---------------------------------------------------------------------------------------------------

// Everything the attachment holds goes: the callback, the buffers, the queues (their reads end with no data),
// the service record and the board reference. The caller holds the attach lock.
void DropBoard(VBI_EXTENSION* e) {
    BOARD_RECORD* board = e->Board;
    if (board == nullptr)
        return;
    // The callback goes first so that no new field work is started, then a field DPC still in the
    // queue is removed. KeRemoveQueueDpc does not stop one that is already running, which is why
    // the shared state below is changed under the lock.
    CallbackOff(e, board);
    KeRemoveQueueDpc(&e->FieldDpc);
    // Reads are gathered here under the lock and completed after it is released. Completing a
    // request can run other drivers' code, which could call back into this driver and wait for the
    // same lock.
    DONE_LIST done{};
    KIRQL irql;
    KeAcquireSpinLock(&e->Lock, &irql);
    ReleaseQueues(e, &done);
    AreaE(board)->FieldMask = 0;
    __atomic_store_n(&e->Board, static_cast<BOARD_RECORD*>(nullptr), __ATOMIC_RELEASE);
    e->BoardHandle = 0;
    e->AttachedBy = nullptr;
    KeReleaseSpinLock(&e->Lock, irql);
    FinishDone(&done);
    // SetBuffers takes the spin lock itself, so these calls must stay outside the locked section
    // above; a spin lock cannot be acquired twice by its holder.
    SetBuffers(e, e->FieldBuffers, nullptr);
    SetBuffers(e, e->LineBuffers, nullptr);
    // The word is cleared only while it still points at this driver's record, so an entry stored
    // by someone else survives.
    if (board->VbiServices == Address32(e->ServiceRecord))
        board->VbiServices = 0;
    ResetFieldState(e);
    // This gives back the attachment's own reference and must stay last, since the record may be
    // freed once it is gone.
    ReleaseBoard(board);
}

// Holds the attach lock for the life of the object.
class AttachGuard {
public:
    // A fast mutex cannot be taken again by the thread that holds it. That is why DropBoard
    // expects the caller to hold it and does not create a guard of its own.
    explicit AttachGuard(VBI_EXTENSION* e) : e_(e) { ExAcquireFastMutex(&e_->AttachLock); }
    ~AttachGuard() { ExReleaseFastMutex(&e_->AttachLock); }
    AttachGuard(const AttachGuard&) = delete;
    AttachGuard& operator=(const AttachGuard&) = delete;

private:
    VBI_EXTENSION* e_;
};

NTSTATUS Attach(VBI_EXTENSION* e, ULONG handle, PFILE_OBJECT file) {
    AttachGuard guard(e);
    // The new reference is taken before the old attachment is dropped. Attaching the same board
    // again therefore never lets its last reference go in between, and a bad handle leaves the
    // present attachment alone.
    BOARD_RECORD* board = ReferenceBoard(e, handle);
    if (board == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (board->AreaE == 0 || board->InterruptService == 0) {
        // Without the display driver's interface (vt2ctrl's hook) there is nothing to register with.
        ReleaseBoard(board);
        return STATUS_UNSUCCESSFUL;
    }
    DropBoard(e); // a board attached before goes first
    VBI_AREA* area = AreaE(board);
    KIRQL irql;
    KeAcquireSpinLock(&e->Lock, &irql);
    // The area is reset before the board pointer is stored. The release store below then ensures
    // that a reader who loads the pointer with acquire order also sees these values.
    area->FieldMask = 0;
    area->Zero88 = area->Zero96[0] = area->Zero96[1] = 0;
    area->TeletextOffset = 0;
    area->CaptionCount = 0;
    area->Pool[0] = area->Pool[1] = 0;
    area->LineStandard = LineStandardOf(board);
    e->BoardHandle = handle;
    e->AttachedBy = file;
    __atomic_store_n(&e->Board, board, __ATOMIC_RELEASE);
    KeReleaseSpinLock(&e->Lock, irql);
    board->VbiServices = Address32(e->ServiceRecord);
    // Without a callback the attachment is undone completely, reference included. The board
    // attached before is already gone by then, so this failure leaves none attached.
    if (!CallbackOn(e, board)) {
        DropBoard(e);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Detach(VBI_EXTENSION* e, BOARD_RECORD* board) {
    AttachGuard guard(e);
    // Another handle may have detached it, or attached again, since the request named it.
    if (__atomic_load_n(&e->Board, __ATOMIC_ACQUIRE) != board)
        return STATUS_INVALID_PARAMETER;
    // Clears bit 3 of register 32, so 0x0C becomes 0x04. With the decoder table already cleared
    // the step is skipped, and a closed board can still be detached. If the register access itself
    // fails, the board stays attached.
    if (Generation(board) > 5 && Variant(board) != 1 && DecoderTable(board) != nullptr) {
        UCHAR r32 = 0;
        if (!DecoderRead(board, 32, &r32) || !DecoderWrite(board, 32, r32 & 0xF7))
            return STATUS_UNSUCCESSFUL;
    }
    DropBoard(e);
    return STATUS_SUCCESS;
}

NTSTATUS Capture(VBI_EXTENSION* e, BOARD_RECORD* board, const VT2VBI_SETTINGS* r) {
    VBI_AREA* area = AreaE(board);
    const ULONG ls = LineStandardOf(board);
    UCHAR r63 = 0, r32 = 0, r25 = 0;
    // Both registers are read before anything is written, so an unreachable decoder ends the
    // request with its settings and the field mask unchanged.
    if (!DecoderRead(board, 63, &r63) || !DecoderRead(board, 32, &r32))
        return STATUS_UNSUCCESSFUL;
    // Fills registers 35 to 38 in order. The results are not checked here; the outcome of the
    // request depends on registers 63 and 32.
    auto lineControl = [&](UCHAR a, UCHAR b, UCHAR c, UCHAR d) {
        const UCHAR values[4] = {a, b, c, d};
        for (ULONG i = 0; i < 4; ++i)
            DecoderWrite(board, 35 + i, values[i]);
    };
    // Captions on a line standard other than 2, and paused teletext (mode 0), match neither branch
    // and keep registers 35 to 38 as they are.
    if (r->Value1 != 0) {
        if (ls == 2 && area->Mode == kVbiModeCaptions)
            lineControl(84, 85, 85, 1);
        else if (area->Mode == kVbiModeRaw || area->Mode == kVbiModeTeletext) {
            lineControl(168, 170, 170, 170);
            if (ls == 3 && DecoderRead(board, 25, &r25))
                DecoderWrite(board, 25, r25 | 0x80);
            area->TeletextOffset = 0;
        }
        r63 |= 2;
    } else {
        lineControl(84, 85, 21, 0);
        if (ls == 3 && DecoderRead(board, 25, &r25))
            DecoderWrite(board, 25, r25 & 0x7F);
    }
    if (!DecoderWrite(board, 63, r63) || !DecoderWrite(board, 32, r32 | 0x0C))
        return STATUS_UNSUCCESSFUL;
    KIRQL irql;
    // The mask is stored only after the register writes, so field processing sees the new
    // selection once the decoder has been set up. Value1 = 3 selects both fields and 0 stops
    // capture.
    KeAcquireSpinLock(&e->Lock, &irql);
    area->LineStandard = ls;
    area->FieldMask = r->Value1;
    KeReleaseSpinLock(&e->Lock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS SetMode(VBI_EXTENSION* e, BOARD_RECORD* board, const VT2VBI_SETTINGS* r, KPROCESSOR_MODE mode) {
    VBI_AREA* area = AreaE(board);
    const ULONG ls = LineStandardOf(board);
    UCHAR r32 = 0;
    if (!DecoderRead(board, 32, &r32))
        return STATUS_UNSUCCESSFUL;
    // Line buffers are exchanged without writing a decoder register or changing the mode. If the
    // new pair cannot be mapped, the old pair is dropped as well.
    if (r->Value2 == kVbiModeLineBuffers) {
        MAPPED_BUFFER fresh[2];
        if (!MapPair(r, kVbiLineSize, mode, fresh)) {
            SetBuffers(e, e->LineBuffers, nullptr);
            return STATUS_UNSUCCESSFUL;
        }
        SetBuffers(e, e->LineBuffers, fresh); // the buffers given before are released
        return STATUS_SUCCESS;
    }
    // An unknown mode is refused here, before the first register write, so it changes nothing.
    ULONG c;
    if (r->Value2 == kVbiModeRaw || r->Value2 == kVbiModeCaptions)
        c = 4;
    else if (r->Value2 == kVbiModeTeletext)
        c = 12;
    else
        return STATUS_UNSUCCESSFUL;
    if (!DecoderWrite(board, 6, c) || !DecoderWrite(board, 5, c))
        return STATUS_UNSUCCESSFUL;
    // The upper four bits are replaced on variant 1 and all set on the others. A register value of
    // 0x35 becomes 0xE5 on variant 1 and 0xF5 elsewhere; the low four bits are kept.
    const UCHAR value = Variant(board) == 1 ? static_cast<UCHAR>((r32 & 0x0F) | 0xE0) : static_cast<UCHAR>(r32 | 0xF0);
    if (!DecoderWrite(board, 32, value))
        return STATUS_UNSUCCESSFUL;
    if (r->Value2 == kVbiModeCaptions || ls != 2) {
        DecoderWrite(board, 35, 168);
        DecoderWrite(board, 36, 170);
        DecoderWrite(board, 37, 170);
        DecoderWrite(board, 38, 170);
    } else {
        DecoderWrite(board, 35, 84);
        DecoderWrite(board, 36, 85);
        DecoderWrite(board, 37, 85);
        DecoderWrite(board, 38, 1);
    }
    // A new mode takes new buffers; the old ones are released whether or not the new ones can be mapped.
    MAPPED_BUFFER fresh[2];
    // Mapping happens before the spin lock is taken, because locking a caller's pages may have to
    // bring them into memory, which is not possible at DISPATCH_LEVEL.
    const bool mapped = MapPair(r, kVbiFieldBufferSize, mode, fresh);
    KIRQL irql;
    KeAcquireSpinLock(&e->Lock, &irql);
    // The mode is stored even when mapping failed; the field slots are then emptied and the
    // request reports failure.
    area->Mode = r->Value2;
    area->LineStandard = ls;
    KeReleaseSpinLock(&e->Lock, irql);
    SetBuffers(e, e->FieldBuffers, mapped ? fresh : nullptr);
    return mapped ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS TeletextPause(VBI_EXTENSION* e, BOARD_RECORD* board, ULONG value) {
    VBI_AREA* area = AreaE(board);
    KIRQL irql;
    KeAcquireSpinLock(&e->Lock, &irql);
    // Mode 0 counts as paused teletext only if KeptMode says so. In raw or caption mode, or before
    // any pause, the request changes nothing and still succeeds.
    if (area->Mode == kVbiModeTeletext || (area->Mode == 0 && e->KeptMode == kVbiModeTeletext)) {
        if (value == 0xFFFFFFFFu) {
            e->KeptMode = kVbiModeTeletext;
            area->Mode = 0;
        } else {
            area->Mode = kVbiModeTeletext;
        }
    }
    KeReleaseSpinLock(&e->Lock, irql);
    return STATUS_SUCCESS;
}

// The requests on the attached board; each completes the request (reads may stay pending).
NTSTATUS BoardRequest(VBI_EXTENSION* e, PIRP irp, BOARD_RECORD* board, ULONG function, PULONG w) {
    auto* settings = reinterpret_cast<VT2VBI_SETTINGS*>(w);
    switch (function) {
    case 0x932:
        return Complete(irp, Detach(e, board), 0);
    case 0x934:
        return Complete(irp, Capture(e, board, settings), 0);
    case 0x935:
        return Complete(irp, SetMode(e, board, settings, irp->RequestorMode), 0);
    case 0x936:
        return Complete(irp, DecoderWrite(board, 39, settings->Value3 & 0xFF) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL,
                        0);
    case 0x937:
        // Uses the high byte of a 16-bit brightness, centred on zero: 0 gives -128, 32768 gives 0
        // and 65535 gives 127.
        AreaE(board)->LevelOffset = static_cast<LONG>((settings->Value3 >> 8) & 0xFFFF) - 128;
        return Complete(irp, STATUS_SUCCESS, 0);
    case 0x938:
        return Complete(irp, CreateQueues(e, reinterpret_cast<VT2VBI_QUEUES*>(w)), 0);
    case 0x939: {
        DONE_LIST done{};
        KIRQL irql;
        KeAcquireSpinLock(&e->Lock, &irql);
        ReleaseQueues(e, &done);
        KeReleaseSpinLock(&e->Lock, irql);
        FinishDone(&done);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case 0x93A:
        // The queue routines decide whether the request completes or stays pending, so it must not
        // be completed or touched here afterwards.
        return QueueBufferRead(e, irp, reinterpret_cast<VT2VBI_BUFFER_READ*>(w));
    case 0x93B:
        return QueueDescriptorRead(e, irp, reinterpret_cast<VT2VBI_DESCRIPTOR_READ*>(w));
    case 0x93C:
        // A positive status passes NT_SUCCESS, so the caller sees this request succeed.
        return Complete(irp, static_cast<NTSTATUS>(1), 0);
    case 0x93D:
        return Complete(irp, TeletextPause(e, board, settings->Value3), 0);
    case 0x93E:
        AreaE(board)->Flag = settings->Value1 & 1;
        return Complete(irp, STATUS_SUCCESS, 0);
    case 0x940:
        return Complete(irp, CallbackOn(e, board) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, 0);
    case 0x941:
        return Complete(irp, CallbackOff(e, board) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, 0);
    }
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
}

// Pairs a function number with the exact input length it demands. A new request needs an entry
// here as well as a case in BoardRequest, since a function without an entry is refused before the
// switch is reached.
struct Demand {
    USHORT Function;
    USHORT In;
};
constexpr USHORT kAny = 0xFFFF;
constexpr Demand kDemands[] = {
    {0x930, kAny}, {0x931, 4},  {0x932, 4},  {0x934, 24}, {0x935, 24}, {0x936, 24}, {0x937, 24}, {0x938, 12},
    {0x939, 12},   {0x93A, 16}, {0x93B, 12}, {0x93C, 24}, {0x93D, 24}, {0x93E, 24}, {0x940, 8},  {0x941, 8},
};

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    auto* e = static_cast<VBI_EXTENSION*>(device->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = s->Parameters.DeviceIoControl.IoControlCode;
    const ULONG in = s->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = s->Parameters.DeviceIoControl.OutputBufferLength;
    // For code 0x930424C0 the low word 0x24C0 shifted right by two gives function 0x930. The
    // device type, method and access bits are checked separately below, so a code that shares only
    // the function number is refused.
    const ULONG function = (code >> 2) & 0xFFF;
    const Demand* demand = nullptr;
    if ((code >> 16) == 0x9304 && (code & 3) == METHOD_BUFFERED && ((code >> 14) & 3) == FILE_ANY_ACCESS)
        for (const Demand& d : kDemands)
            if (d.Function == function)
                demand = &d;
    if (demand == nullptr)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    // The exact length is what lets later code read dword 0 and cast the buffer to its request
    // structure without checking again.
    if (demand->In != kAny && in != demand->In)
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
    auto* w = static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer);
    // The area size needs no board, so it is answered even before anything is attached.
    if (function == 0x930) {
        if (out != 4)
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
        w[0] = kVbiAreaSize;
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    if (function == 0x931)
        return Complete(irp, Attach(e, w[0], s->FileObject), 0);
    // Every other request names the attached board, and holds it until it is done (a detach on another thread
    // cannot free it meanwhile).
    // A board the board-control driver has freed already is held by the attachment alone: only detach then.
    BOARD_RECORD* board = nullptr;
    bool held = false;
    KIRQL irql;
    KeAcquireSpinLock(&e->Lock, &irql);
    // BoardHandle is 0 while nothing is attached, hence the test for a zero handle. Comparing and
    // holding under one lock matters: DropBoard clears the pointer under this lock before it
    // releases its reference, so the record cannot vanish between the two steps.
    if (e->Board != nullptr && w[0] != 0 && w[0] == e->BoardHandle) {
        held = HoldBoard(e->Board);
        if (held || function == 0x932)
            board = e->Board;
    }
    KeReleaseSpinLock(&e->Lock, irql);
    if (board == nullptr)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    // The request may already be completed when this returns, so neither it nor its buffer is used
    // again. The hold ends here even if a read stays pending; such a read is ended by the queue
    // release when the board is dropped.
    NTSTATUS status = BoardRequest(e, irp, board, function, w);
    if (held)
        ReleaseBoard(board);
    return status;
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
    auto* e = static_cast<VBI_EXTENSION*>(device->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    // Cleanup arrives when the last handle closes, while reads may still be waiting. Close follows
    // only after outstanding requests are finished, so waiting for it would leave those reads
    // stuck. Create and close simply succeed.
    if (s->MajorFunction == IRP_MJ_CLEANUP && s->FileObject != nullptr) {
        // The handle goes: its reads that still wait end cancelled.
        DONE_LIST done{};
        KIRQL irql;
        KeAcquireSpinLock(&e->Lock, &irql);
        CancelFileReads(e, s->FileObject, &done);
        const bool attacher = e->AttachedBy == s->FileObject;
        KeReleaseSpinLock(&e->Lock, irql);
        FinishDone(&done);
        // The handle that attached the board goes: so do the callback, the buffers and the board.
        if (attacher) {
            AttachGuard guard(e);
            // Checked again under the mutex, because another thread may have detached or attached
            // since the first look. The mutex may have to wait, so it could not be taken while the
            // spin lock was held.
            if (e->AttachedBy == s->FileObject)
                DropBoard(e);
        }
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

void Unload(PDRIVER_OBJECT driver) {
    VBI_EXTENSION* e = g_vbi;
    if (e != nullptr) {
        {
            // The inner block releases the mutex before the device is deleted; the mutex lives in
            // the device extension and goes away with it.
            AttachGuard guard(e);
            DropBoard(e);
        }
        // The tokens are released only after DropBoard has taken the callback down and removed the
        // service record from the board.
        Token32::Release(e->CallbackToken);
        Token32::Release(e->VersionToken);
        if (e->ServiceRecord != nullptr)
            ExFreePoolWithTag(e->ServiceRecord, kVbiPoolTag);
        e->ServiceRecord = nullptr;
    }
    IoDeleteSymbolicLink(&g_linkName);
    if (driver->DeviceObject != nullptr)
        IoDeleteDevice(driver->DeviceObject);
    g_vbi = nullptr;
}

NTSTATUS LookUp(PUNICODE_STRING name, PDEVICE_OBJECT* device) {
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(name, FILE_ALL_ACCESS, &file, device);
    if (NT_SUCCESS(status))
        ObDereferenceObject(file);
    return status;
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    UNREFERENCED_PARAMETER(RegistryPath);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(DriverObject, sizeof(VBI_EXTENSION), &g_deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(&g_linkName, &g_deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    auto* e = static_cast<VBI_EXTENSION*>(device->DeviceExtension);
    RtlZeroMemory(e, sizeof *e);
    e->DeviceObject = device;
    e->DriverObject = DriverObject;
    // Both devices must already exist, so the drivers that create them have to be loaded first.
    // Otherwise the lookup's status becomes the result of loading this driver.
    status = LookUp(&g_pellixName, &e->IoModuleDevice);
    if (NT_SUCCESS(status))
        status = LookUp(&g_controlName, &e->ControlDevice);
    e->ServiceRecord = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, 8 * sizeof(ULONG), kVbiPoolTag));
    if (NT_SUCCESS(status) && e->ServiceRecord == nullptr)
        status = STATUS_INSUFFICIENT_RESOURCES;
    // One exit undoes every earlier step. The allocation above is attempted even after a failed
    // lookup, so the record is freed here whenever it exists.
    if (!NT_SUCCESS(status)) {
        if (e->ServiceRecord != nullptr)
            ExFreePoolWithTag(e->ServiceRecord, kVbiPoolTag);
        IoDeleteSymbolicLink(&g_linkName);
        IoDeleteDevice(device);
        return status;
    }
    RtlZeroMemory(e->ServiceRecord, 8 * sizeof(ULONG));
    // Tokens are registered after the last step that can fail, so the error path has none to
    // release. Word 0 of the record carries the version routine and the other seven stay zero.
    e->VersionToken = Token32::Register(reinterpret_cast<void*>(&VersionRoutine));
    e->ServiceRecord[0] = e->VersionToken;
    e->CallbackToken = Token32::Register(reinterpret_cast<void*>(&FieldCallback));
    // The locks and the DPC are set up before the dispatch routines are installed, since those
    // routines use them at once.
    ExInitializeFastMutex(&e->AttachLock);
    KeInitializeSpinLock(&e->Lock);
    KeInitializeDpc(&e->FieldDpc, FieldDpc, device);
    DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    DriverObject->DriverUnload = Unload;
    device->Flags |= DO_BUFFERED_IO;
    g_vbi = e;
    return STATUS_SUCCESS;
}
