// The device "\Device\vtctrl20" ("\\.\VOVIVA2"), its dispatch routines and the catalogue of I/O-control codes.
#include "internal.h"

#include "win32/token32.h"

using telvio::win32::Token32;

// Creates the control device, answers its requests and keeps what an open handle holds until that
// handle goes. A control code is first looked up in a constant table that fixes its buffer sizes
// and treatment; only then can it reach a handler, which reads and answers in the same system
// buffer. Handlers that work on a board run under a use of its record, taken before the call and
// dropped after it. DriverEntry fills the extension and publishes it in g_extension, which
// interrupt callbacks and Unload read.
DEVICE_EXTENSION* g_extension = nullptr;

namespace {

UNICODE_STRING g_deviceName = RTL_CONSTANT_STRING(VT2CTRL_DEVICE_NAME);
UNICODE_STRING g_linkName = RTL_CONSTANT_STRING(VT2CTRL_LINK_NAME);

// Marks a size that is not checked. It is compared before the cast to ULONG, because -1 would
// otherwise become 0xFFFFFFFF and match no real length.
constexpr SHORT kAny = -1;

// Decides how far a request travels: kNop and kEcho are completed before the buffer pointer is
// taken or a board looked up, so the Board flag matters for kHandler rows only.
enum Kind : UCHAR {
    kNop,     // status 0, nothing returned
    kEcho,    // status 0, the record returned unchanged
    kHandler, // the code's own handler
};

// Sizes are in bytes and are exact, not minimums, which lets handlers index the buffer without
// checking its length themselves.
struct CatalogueEntry {
    USHORT Type; // 0x9300 or 0x9301
    USHORT Function;
    SHORT In;
    SHORT Out;
    // Bytes reported on completion, lowered to 0 when the output buffer is shorter: 0x93C has 24
    // here, so a caller with an 8-byte output buffer is told 0. It must be a real count and not
    // kAny, since it is cast without a test.
    SHORT Ret;
    Kind Handling;
    bool Board; // dword 0 is a board handle that must be live
};

// clang-format off
constexpr CatalogueEntry kCatalogue[] = {
    // driver-wide
    {0x9300, 0x930, 4, 4, 4, kHandler, false},      {0x9300, 0x931, kAny, kAny, 0, kNop, false},
    {0x9300, 0x932, kAny, kAny, 0, kNop, false},    {0x9300, 0x933, 80, 4, 4, kHandler, false},
    {0x9300, 0x934, kAny, kAny, 0, kHandler, false}, {0x9300, 0x935, 4, 4, 4, kHandler, false},
    {0x9300, 0x936, 8, 12, 12, kHandler, false},    {0x9300, 0x937, 8, kAny, 0, kHandler, false},
    {0x9300, 0x938, 12, 12, 12, kHandler, false},   {0x9300, 0x939, 12, kAny, 0, kNop, false},
    {0x9300, 0x93A, 12, 4, 4, kHandler, false},     {0x9300, 0x93B, 12, 4, 4, kHandler, false},
    {0x9300, 0x93C, 24, kAny, 24, kHandler, false}, {0x9300, 0x93D, 4, kAny, 4, kHandler, false},
    {0x9300, 0xB8A, 16, 16, 16, kHandler, false},   {0x9300, 0xB8B, 16, kAny, 0, kHandler, false},
    // board group
    {0x9301, 0x930, 4, 4, 4, kHandler, false},      {0x9301, 0x931, 4, kAny, 0, kHandler, true},
    {0x9301, 0x932, 4, kAny, 0, kHandler, true},    {0x9301, 0x933, 16, kAny, 0, kHandler, true},
    {0x9301, 0x934, 4, kAny, 0, kHandler, true},    {0x9301, 0x935, 16, 16, 16, kHandler, true},
    {0x9301, 0x936, 16, 16, 16, kHandler, true},    {0x9301, 0x937, 4, kAny, 0, kHandler, true},
    {0x9301, 0x938, 4, kAny, 0, kHandler, true},    {0x9301, 0x939, 4, kAny, 0, kHandler, true},
    // register records
    {0x9301, 0x944, 28, kAny, 0, kHandler, true},   {0x9301, 0x949, 28, kAny, 0, kHandler, true},
    {0x9301, 0x94B, 28, kAny, 0, kHandler, true},   {0x9301, 0x958, 28, 28, 28, kHandler, true},
    {0x9301, 0x95D, 28, 28, 28, kHandler, true},    {0x9301, 0x96C, 28, 28, 28, kHandler, true},
    {0x9301, 0x971, 28, 28, 28, kHandler, true},    {0x9301, 0x973, 28, 28, 28, kHandler, true},
    {0x9301, 0x945, kAny, kAny, 0, kNop, false},    {0x9301, 0x946, kAny, kAny, 0, kNop, false},
    {0x9301, 0x947, kAny, kAny, 0, kNop, false},    {0x9301, 0x948, kAny, kAny, 0, kNop, false},
    {0x9301, 0x94A, kAny, kAny, 0, kNop, false},    {0x9301, 0x95B, 28, 28, 0, kNop, false},
    {0x9301, 0x959, 28, 28, 28, kEcho, false},      {0x9301, 0x95A, 28, 28, 28, kEcho, false},
    {0x9301, 0x95C, 28, 28, 28, kEcho, false},      {0x9301, 0x95E, 28, 28, 28, kEcho, false},
    {0x9301, 0x95F, 28, 28, 28, kEcho, false},      {0x9301, 0x96D, 28, 28, 28, kEcho, false},
    {0x9301, 0x96E, 28, 28, 28, kEcho, false},      {0x9301, 0x96F, 28, 28, 28, kEcho, false},
    {0x9301, 0x970, 28, 28, 28, kEcho, false},      {0x9301, 0x972, 28, 28, 28, kEcho, false},
    {0x9301, 0x980, 28, 28, 28, kEcho, false},
    // video decoder
    {0x9301, 0x9F8, 4, kAny, 0, kHandler, true},    {0x9301, 0x9F9, 12, kAny, 0, kHandler, true},
    {0x9301, 0x9FA, 12, kAny, 0, kHandler, true},   {0x9301, 0x9FB, 12, 12, 12, kHandler, true},
    {0x9301, 0x9FC, 12, kAny, 0, kHandler, true},   {0x9301, 0x9FD, 12, kAny, 0, kHandler, true},
    {0x9301, 0x9FE, 12, kAny, 0, kHandler, true},   {0x9301, 0x9FF, 12, kAny, 0, kHandler, true},
    {0x9301, 0xA00, 12, kAny, 0, kHandler, true},   {0x9301, 0xA01, 12, kAny, 0, kHandler, true},
    {0x9301, 0xA02, 12, kAny, 0, kHandler, true},   {0x9301, 0xA03, 12, kAny, 0, kHandler, true},
    {0x9301, 0xA04, 12, kAny, 0, kHandler, true},   {0x9301, 0xA05, 12, kAny, 0, kHandler, true},
    {0x9301, 0xA06, 12, kAny, 0, kHandler, true},   {0x9301, 0xA07, 12, kAny, 0, kHandler, true},
    {0x9301, 0xA08, 12, kAny, 0, kHandler, true},   {0x9301, 0xA09, 12, kAny, 0, kHandler, true},
    {0x9301, 0xA0A, 12, kAny, 0, kHandler, true},   {0x9301, 0xA0B, 12, kAny, 0, kHandler, true},
    {0x9301, 0xA12, 20, kAny, 0, kNop, true},       {0x9301, 0xA13, 20, kAny, 0, kHandler, true},
    {0x9301, 0xA14, 12, kAny, 0, kHandler, true},   {0x9301, 0xA15, 12, kAny, 0, kHandler, true},
    {0x9301, 0xA16, 12, 12, 12, kHandler, true},    {0x9301, 0xA17, 12, kAny, 12, kHandler, true},
    {0x9301, 0xA18, 12, kAny, 0, kHandler, true},   {0x9301, 0xA19, 12, kAny, 0, kHandler, true},
    {0x9301, 0xA1A, 12, kAny, 0, kHandler, false},  {0x9301, 0xA1B, 12, kAny, 0, kHandler, true},
    // TV-output encoder
    {0x9301, 0xA5C, 4, kAny, 0, kHandler, true},    {0x9301, 0xA5D, 8, kAny, 0, kHandler, true},
    {0x9301, 0xA5E, 8, kAny, 0, kHandler, true},    {0x9301, 0xA5F, 8, kAny, 0, kHandler, true},
    {0x9301, 0xA60, 8, kAny, 0, kHandler, true},    {0x9301, 0xA61, 8, kAny, 0, kHandler, true},
    {0x9301, 0xA62, 8, kAny, 0, kHandler, true},    {0x9301, 0xA63, 8, kAny, 0, kHandler, true},
    {0x9301, 0xA64, 8, kAny, 0, kHandler, true},    {0x9301, 0xA65, 8, kAny, 0, kHandler, true},
    {0x9301, 0xA66, 8, kAny, 0, kHandler, true},    {0x9301, 0xA67, 8, kAny, 0, kHandler, true},
    {0x9301, 0xA6B, 8, kAny, 0, kHandler, true},    {0x9301, 0xA68, 8, kAny, 0, kHandler, true},
    {0x9301, 0xA69, 8, kAny, 0, kHandler, true},    {0x9301, 0xA6A, 8, kAny, 0, kHandler, true},
    {0x9301, 0xA6C, 16, kAny, 0, kHandler, true},
    // tuner
    {0x9301, 0xAC0, 4, kAny, 0, kHandler, true},    {0x9301, 0xAC1, 32, kAny, 0, kHandler, true},
    {0x9301, 0xAC2, 32, 32, 32, kHandler, true},    {0x9301, 0xAC3, 32, kAny, 0, kHandler, true},
    {0x9301, 0xAC4, 32, kAny, 0, kHandler, true},   {0x9301, 0xAC5, 32, 32, 32, kHandler, true},
    // audio switch
    {0x9301, 0xB24, 4, kAny, 0, kHandler, true},    {0x9301, 0xB25, 8, kAny, 0, kHandler, true},
    {0x9301, 0xB26, 8, kAny, 0, kHandler, true},    {0x9301, 0xB27, 8, kAny, 0, kHandler, true},
    {0x9301, 0xB28, 8, kAny, 0, kHandler, true},    {0x9301, 0xB29, 8, 8, 8, kHandler, true},
    // audio processor
    {0x9301, 0xB56, 4, kAny, 0, kHandler, true},    {0x9301, 0xB57, 12, kAny, 0, kHandler, true},
    {0x9301, 0xB58, 12, 12, 12, kHandler, true},    {0x9301, 0xB59, 12, kAny, 0, kHandler, true},
    {0x9301, 0xB5A, 12, 12, 12, kHandler, true},    {0x9301, 0xB5B, 12, 12, 12, kHandler, true},
    {0x9301, 0xB5C, 12, kAny, 0, kHandler, true},   {0x9301, 0xB5D, 12, kAny, 0, kHandler, true},
    {0x9301, 0xB5E, 12, kAny, 0, kHandler, true},   {0x9301, 0xB5F, 12, kAny, 0, kHandler, true},
    {0x9301, 0xB60, 12, kAny, 0, kHandler, true},   {0x9301, 0xB62, 12, kAny, 0, kHandler, true},
    {0x9301, 0xB63, 12, kAny, 0, kHandler, true},   {0x9301, 0xB64, 12, kAny, 0, kHandler, true},
    {0x9301, 0xB71, 12, kAny, 0, kHandler, true},   {0x9301, 0xB72, 12, kAny, 0, kHandler, true},
    {0x9301, 0xB73, 12, kAny, 0, kHandler, true},
    {0x9301, 0xB61, kAny, kAny, 0, kNop, false},    {0x9301, 0xB65, kAny, kAny, 0, kNop, false},
    {0x9301, 0xB66, kAny, kAny, 0, kNop, false},    {0x9301, 0xB67, kAny, kAny, 0, kNop, false},
    {0x9301, 0xB68, kAny, kAny, 0, kNop, false},    {0x9301, 0xB69, kAny, kAny, 0, kNop, false},
    {0x9301, 0xB6D, kAny, kAny, 0, kNop, false},
    {0x9301, 0xB6A, 12, kAny, 0, kNop, false},      {0x9301, 0xB6B, 12, kAny, 0, kNop, false},
    {0x9301, 0xB6C, 12, kAny, 0, kNop, false},      {0x9301, 0xB6E, 12, kAny, 0, kNop, false},
    {0x9301, 0xB6F, 12, 12, 12, kEcho, false},      {0x9301, 0xB70, 12, 12, 12, kEcho, false},
    // capture engine and EEPROM
    {0x9301, 0xB7A, 72, 4, 4, kHandler, true},      {0x9301, 0xB7B, 8, kAny, 0, kHandler, true},
    {0x9301, 0xB88, 144, 144, 144, kHandler, true}, {0x9301, 0xB89, 144, kAny, 144, kHandler, true},
};
// clang-format on

const CatalogueEntry* Find(ULONG code) {
    // Splits the code as CTL_CODE builds it: bits 0-1 method, 2-13 function, 14-15 access, 16-31
    // device type. For 0x93012510 both low checks pass, the type is 0x9301 and the function is
    // 0x2510 >> 2 = 0x944. Only buffered codes are accepted, since handlers rely on one shared
    // system buffer.
    if ((code & 3) != METHOD_BUFFERED || ((code >> 14) & 3) != FILE_ANY_ACCESS)
        return nullptr;
    const ULONG type = code >> 16, function = (code >> 2) & 0xFFF;
    for (const CatalogueEntry& c : kCatalogue)
        if (c.Type == type && c.Function == function)
            return &c;
    return nullptr;
}

OPEN_CONTEXT* OpenOf(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return file != nullptr ? static_cast<OPEN_CONTEXT*>(file->FsContext) : nullptr;
}

// After IoCompleteRequest the IRP belongs to the I/O manager and may be gone, so the status is
// returned from the argument and not read back from the IRP.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Handles type 0x9300. w is the system buffer, input and output at once, so a case must read what
// it needs before it overwrites dword 0. For 0x934 the catalogue accepts any input length, so w
// may be null there and the case leaves it alone.
NTSTATUS DriverWide(DEVICE_EXTENSION* e, PIRP irp, ULONG function, PULONG w) {
    switch (function) {
    case 0x930:
        w[0] = kInterruptAreaSize;
        return STATUS_SUCCESS;
    case 0x933: {
        ULONG handle = 0;
        NTSTATUS status = RecordNewBoard(e, irp, reinterpret_cast<VT2CTRL_NEW_BOARD*>(w), &handle);
        w[0] = handle;
        return status;
    }
    case 0x934:
        FreeBoards(e);
        return STATUS_SUCCESS;
    case 0x935:
        w[0] = e->BoardCount;
        return STATUS_SUCCESS;
    case 0x936:
    case 0x937:
    case 0xB8A:
    case 0xB8B: {
        // These four work on memory or mappings booked to the open handle, so that cleanup can
        // give them back; without a context there is nowhere to book them and the request is
        // refused.
        OPEN_CONTEXT* open = OpenOf(irp);
        if (open == nullptr)
            return STATUS_INVALID_PARAMETER;
        if (function == 0x936)
            return AllocateForCaller(open, reinterpret_cast<VT2CTRL_MEMORY*>(w));
        if (function == 0x937)
            return FreeForCaller(open, reinterpret_cast<VT2CTRL_MEMORY_FREE*>(w));
        if (function == 0xB8A)
            return MapForCaller(open, reinterpret_cast<VT2CTRL_MAPPING*>(w));
        return UnmapForCaller(open, reinterpret_cast<VT2CTRL_MAPPING*>(w));
    }
    case 0x938:
        // Rounds dword 1 up by its own low 12 bits; nothing sends it, it is kept for the catalogue.
        if (w[1] != 0)
            w[1] += w[1] & 0xFFF;
        return STATUS_SUCCESS;
    case 0x93A:
    case 0x93B: {
        // Callback addresses are honoured from kernel mode only.
        if (irp->RequestorMode != KernelMode)
            return STATUS_INVALID_PARAMETER;
        BOARD_RECORD* board = ResolveBoard(w[0]);
        if (board == nullptr)
            return STATUS_INVALID_PARAMETER;
        ULONG result = function == 0x93A ? Subscribe(board, w[1], w[2], 0) : Unsubscribe(board, w[1], w[2], 0);
        ReleaseBoard(board);
        w[0] = function == 0x93A ? result : 0;
        return Answer(result);
    }
    case 0x93C:
        return SetApertures(e, reinterpret_cast<VT2CTRL_APERTURES*>(w));
    case 0x93D:
        return SetAperture0(e, w[0]);
    }
    return STATUS_INVALID_PARAMETER;
}

// Handles the first ten functions of type 0x9301. board is null only for 0x930, which just answers
// a size; the other cases use it unchecked because the dispatcher has resolved it.
NTSTATUS BoardGroup(DEVICE_EXTENSION* e, PIRP irp, BOARD_RECORD* board, ULONG function, PULONG w) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    switch (function) {
    case 0x930:
        w[0] = kBoardStateAreaSize;
        return STATUS_SUCCESS;
    case 0x931:
        return Answer(Initialize(e, board));
    case 0x932:
        return Answer(CloseBoard(e, board));
    case 0x933:
        // The requestor's mode governs how the two event handles are checked, and the file object
        // records who owns them, so that cleanup of that file can take the events off again.
        return Answer(FieldEventsOn(e, board, w[1], w[2], irp->RequestorMode, file));
    case 0x934:
        return Answer(FieldEventsOff(e, board));
    case 0x935: {
        BOARD_STATE* b = AreaB(board);
        // Replaces only the low four bits, then returns the stored word ORed into the caller's.
        // With Configuration 0x120 and w[3] 0x35, the field becomes 0x125, MultiChip becomes 1
        // because the low digit is 5, and w[3] returns as 0x135.
        b->Configuration = (b->Configuration & ~0xFu) | (w[3] & 0xF);
        board->MultiChip = (w[3] & 0xF) == 5 ? 1 : 0;
        w[3] |= b->Configuration;
        return STATUS_SUCCESS;
    }
    case 0x936:
        return Answer(FieldCounter(e, board, reinterpret_cast<VT2CTRL_BOARD_WORDS*>(w), irp->RequestorMode, file));
    case 0x937: {
        // Both devices are written back even when the decoder fails, and the audio type is kept.
        ULONG decoder = DecoderWriteBack(board);
        LockDevices(board);
        ULONG audio = AudioWriteBack(board);
        UnlockDevices(board);
        return Answer(decoder | audio);
    }
    case 0x938:
        return Answer(HookOn(e, board));
    case 0x939:
        return Answer(HookOff(e, board));
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
    auto* e = static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = s->Parameters.DeviceIoControl.IoControlCode;
    const ULONG in = s->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG out = s->Parameters.DeviceIoControl.OutputBufferLength;
    const CatalogueEntry* c = Find(code);
    if (c == nullptr)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    // 0x936 wants 8 bytes in and 12 out, so 16 out is refused. The system buffer is as large as
    // the longer of the two, which is what lets that handler write 12 bytes over an 8-byte input.
    if ((c->In != kAny && in != static_cast<ULONG>(c->In)) || (c->Out != kAny && out != static_cast<ULONG>(c->Out)))
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
    // The reported count is copied back only into an output buffer that can take it.
    const ULONG_PTR ret = out >= static_cast<ULONG>(c->Ret) ? static_cast<ULONG>(c->Ret) : 0;
    if (c->Handling == kNop)
        return Complete(irp, STATUS_SUCCESS, 0);
    // Nothing needs copying: with METHOD_BUFFERED the input already lies in the buffer that the
    // I/O manager copies out, so reporting the count is enough.
    if (c->Handling == kEcho)
        return Complete(irp, STATUS_SUCCESS, ret);
    auto* w = static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer);
    const ULONG function = c->Function;
    // The two types reuse function numbers, 0x930 to 0x939 among them, so the type has to be
    // settled before any test on the function alone.
    if (c->Type == 0x9300)
        return Complete(irp, DriverWide(e, irp, function, w), ret);
    if (function == 0x930)
        return Complete(irp, BoardGroup(e, irp, nullptr, function, w), ret);
    // This copy resolves no board, so it must branch off before the lookup below; if it fell
    // through, its false Board flag would give a null board and a refusal.
    if (function == 0xA1A) {
        NTSTATUS status = CopyFromMemoryWindow(e, reinterpret_cast<VT2CTRL_COPY*>(w), irp->RequestorMode);
        return Complete(irp, status, 0);
    }
    // The request holds the board until it is done, so that no other handle frees it meanwhile.
    BOARD_RECORD* board = c->Board ? ResolveBoard(w[0]) : nullptr;
    if (board == nullptr)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    ULONG returned = 0;
    NTSTATUS status;
    // The exact function picks the module, not its place in the table: 0x958 goes to
    // CaptureControl, 0x95D to DecoderControl and 0x973 to DeviceControl. The last branch takes
    // whatever the others leave, so a new code with no test of its own lands there.
    if (function >= 0x930 && function <= 0x939)
        status = BoardGroup(e, irp, board, function, w);
    else if (function == 0x944 || function == 0x958 || function == 0x96C || function == 0xB7A || function == 0xB7B)
        status = CaptureControl(e, board, function, w, &returned);
    else if (function == 0x949 || function == 0x95D || function == 0x971 || (function >= 0x9F8 && function <= 0xA1B))
        status = DecoderControl(board, function, w, &returned);
    else
        status = DeviceControl(board, function, w, &returned);
    // Dropped only after the handler is done; board must not be touched past this point, since
    // another request may then free the record.
    ReleaseBoard(board);
    // ret is passed even with a failing status; the I/O manager copies no data back for an error
    // status on a buffered request.
    return Complete(irp, status, ret);
}

NTSTATUS DispatchInternal(PDEVICE_OBJECT, PIRP irp) {
    // The partner drivers reach this one through the board record, never by internal requests.
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
}

// Ties a handle's holdings to its OPEN_CONTEXT. Cleanup comes when the last handle closes, close
// when the last reference to the file object is gone, and requests may still be running between
// the two; so cleanup releases the holdings but only close frees the context.
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
    auto* e = static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = s->FileObject;
    switch (s->MajorFunction) {
    case IRP_MJ_CREATE: {
        if (file == nullptr)
            break;
        auto* open =
            static_cast<OPEN_CONTEXT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(OPEN_CONTEXT), kVt2ctrlPoolTag));
        if (open == nullptr)
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        RtlZeroMemory(open, sizeof *open);
        file->FsContext = open;
        break;
    }
    case IRP_MJ_CLEANUP:
        // The handle is closed: whatever it holds goes, the board's events and counter words and the boards it
        // recorded included.
        if (file != nullptr) {
            ReleaseForFile(e, file);
            if (file->FsContext != nullptr)
                ReleaseOpen(static_cast<OPEN_CONTEXT*>(file->FsContext));
        }
        break;
    case IRP_MJ_CLOSE:
        if (file != nullptr && file->FsContext != nullptr) {
            // A second pass after cleanup: a request still in flight at that time may have added a
            // holding. ReleaseOpen must therefore cope with a context it has already emptied.
            ReleaseOpen(static_cast<OPEN_CONTEXT*>(file->FsContext));
            ExFreePoolWithTag(file->FsContext, kVt2ctrlPoolTag);
            file->FsContext = nullptr;
        }
        break;
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

// The I/O manager calls this only when no handle to the device is open. Events and caller words go
// first, while the board records they hang on still exist; the extension itself lives until
// IoDeleteDevice, so everything reached through it must be released before that.
void Unload(PDRIVER_OBJECT driver) {
    DEVICE_EXTENSION* e = g_extension;
    if (e != nullptr) {
        for (ULONG i = 0; i < kMaxBoards; ++i)
            if (e->Boards[i].Record != nullptr) {
                FieldEventsOff(e, e->Boards[i].Record);
                ReleaseCallerWords(e, e->Boards[i].Record);
            }
        FreeAllBoardsAtUnload(e);
        DeleteHooks(e);
        DeleteServiceTables(e);
        UnmapResources(e);
        Token32::Release(e->Published.ResolveBoard);
        Token32::Release(e->Published.ReferenceBoard);
    }
    IoDeleteSymbolicLink(&g_linkName);
    if (driver->DeviceObject != nullptr)
        IoDeleteDevice(driver->DeviceObject);
    g_extension = nullptr;
}

// Without a use: the partner takes its reference with board service slot 9.
BOARD_RECORD* ResolveForPartners(ULONG handle) {
    // Resolving takes a use and the next line gives it back; the pointer returned does not keep
    // the record alive, so a partner has to take its own reference before relying on it.
    BOARD_RECORD* board = ResolveBoard(handle);
    ReleaseBoard(board);
    return board;
}

BOARD_RECORD* ReferenceForPartners(ULONG handle) {
    return ResolveBoard(handle); // the use is the partner's reference, released with slot 10
}

} // namespace

// Each failure undoes what was done before it, because Unload is not called when DriverEntry
// fails. Opens cannot arrive while this runs: the I/O manager keeps the new device marked as
// initializing until DriverEntry returns, so the steps after the symbolic link may still fill the
// extension.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    UNREFERENCED_PARAMETER(RegistryPath);
    PDEVICE_OBJECT device = nullptr;
    // IoCreateDevice zeroes the extension, so counts, board slots and hooks start out empty
    // without further code.
    NTSTATUS status =
        IoCreateDevice(DriverObject, sizeof(DEVICE_EXTENSION), &g_deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternal;
    DriverObject->DriverUnload = Unload;
    status = IoCreateSymbolicLink(&g_linkName, &g_deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    device->Flags |= DO_BUFFERED_IO;
    auto* e = static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
    e->DeviceObject = device;
    e->DriverObject = DriverObject;
    KeInitializeSpinLock(&e->Lock);
    KeInitializeSpinLock(&e->BoardsLock);
    // Keeps 0 free to mean no board, which is what 0x933 starts its answer with.
    e->NextBoardHandle = 1;
    g_extension = e;
    // If CreateServiceTables fails, CreateHooks is not run, and a failing CreateHooks leaves later
    // slots untouched. Both Delete functions are called all the same, so they must accept parts
    // that are still zero.
    if (!CreateServiceTables(e) || !CreateHooks(e)) {
        DeleteHooks(e);
        DeleteServiceTables(e);
        IoDeleteSymbolicLink(&g_linkName);
        IoDeleteDevice(device);
        g_extension = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    e->Published.Mark = kVt2ctrlExtensionMark;
    e->Published.ResolveBoard = Token32::Register(reinterpret_cast<void*>(&ResolveForPartners));
    e->Published.ReferenceBoard = Token32::Register(reinterpret_cast<void*>(&ReferenceForPartners));
    SetEngineMasks();
    return STATUS_SUCCESS;
}
