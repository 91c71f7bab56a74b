// Interrupt sources of the capture chips, the display driver's field interrupt hook, the field DPC with its
// events and the caller's counter words, and board close.
#include "internal.h"

#include "drvsupport/CallerBuffer.h"
#include "win32/token32.h"

using telvio::win32::Token32;

namespace {

// Turns field interrupts of the display driver into counts, events and words the caller can read,
// and keeps a list of subscribers with a use count per interrupt source. A callback only notes the
// field and queues a DPC, which takes the pending fields under the hook's lock and publishes the
// results. HookOn ties a board to one of the hook slots and HookOff unties it; events and caller
// words may be given up only when the DPC can no longer reach them. Subscriber lists have their
// own lock per board, apart from the hook's.
struct SUBSCRIBER_NODE {
    ULONG Next;
    ULONG Callback;
    ULONG Mask;
};

// Callers change one bit in the shadow and write the whole word, holding the area's lock so that
// shadow and register stay in step.
void WriteShadow(BOARD_RECORD* board, INTERRUPT_AREA* a) {
    WriteChip(board, 0, 0x3E38, a->EnableShadow);
}

// Sources 0 to 3 each own the shadow bit of their number, source 2 giving 0x4; source 4 has none
// and is switched in register 0x1E1C instead.
void SwitchOn(BOARD_RECORD* board, INTERRUPT_AREA* a, ULONG source) {
    if (source == 0) {
        // A multi-chip board has its chips pulsed one by one, at most four: with ChipCount 6 the
        // loop covers chips 0 to 3. Otherwise only chip 0 is pulsed.
        const ULONG chips = board->MultiChip != 0 ? (board->ChipCount < 4 ? board->ChipCount : 4) : 1;
        for (ULONG c = 0; c < chips; ++c) {
            WriteChip(board, c, 0x3E1C, 0);
            WriteChip(board, c, 0x3E1C, 1);
        }
        WriteChip(board, 0, 0x3E34, 1);
        a->EnableShadow |= 1;
        WriteShadow(board, a);
    } else if (source <= 3) {
        a->EnableShadow |= 1u << source;
        WriteShadow(board, a);
    } else if ((ReadChip(board, 0, 0x1E14) & 0x50) == 0) {
        WriteChip(board, 0, 0x1E1C, ReadChip(board, 0, 0x1E1C) | 0x40);
    }
}

void SwitchOff(BOARD_RECORD* board, INTERRUPT_AREA* a, ULONG source) {
    if (source <= 3) {
        a->EnableShadow &= ~(1u << source);
        WriteShadow(board, a);
    } else {
        WriteChip(board, 0, 0x1E1C, ReadChip(board, 0, 0x1E1C) & ~0x40u);
    }
}

SUBSCRIBER_NODE* NodeAt(ULONG address) {
    return reinterpret_cast<SUBSCRIBER_NODE*>(static_cast<ULONG_PTR>(address));
}

HOOK* HookOf(DEVICE_EXTENSION* e, BOARD_RECORD* board) {
    for (HOOK& h : e->Hooks)
        if (h.Board == board && board != nullptr)
            return &h;
    return nullptr;
}

void SetEvent(ULONG token) {
    auto* event = Token32::ResolveAs<KEVENT>(token);
    if (event != nullptr)
        KeSetEvent(event, 0, FALSE);
}

void WriteWord(ULONG token, ULONG value) {
    // The caller's thread reads the word while fields come: one whole store.
    auto* word = Token32::ResolveAs<ULONG>(token);
    if (word != nullptr)
        __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

// The callback takes the field and queues the DPC; fields and status bits add up until the DPC takes them.
void OnField(ULONG slot, ULONG flags, ULONG status) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr)
        return;
    HOOK& h = e->Hooks[slot];
    // Pairs with the release store in HookOn, so a callback that sees the board also sees the
    // service fields and the cleared counter written before it.
    BOARD_RECORD* board = __atomic_load_n(&h.Board, __ATOMIC_ACQUIRE);
    if (board == nullptr)
        return;
    INTERRUPT_AREA* a = AreaA(board);
    a->FieldFlags = flags;
    __atomic_fetch_or(&a->PendingSources, static_cast<LONG>(status), __ATOMIC_SEQ_CST);
    // Raised after the flags are stored, because the DPC acts only on a count above 0 and then
    // reads them. A DPC already queued is not queued twice, so three callbacks before it runs
    // leave a count of 3 for one run.
    InterlockedIncrement(&a->PendingFields);
    KeInsertQueueDpc(&h.Dpc, nullptr, nullptr);
}

// The arguments used here do not tell which hook fired, so each slot gets its own instantiation
// with the slot number built in.
template <ULONG Slot> void FieldCallback(ULONG flags, ULONG status, ULONG, ULONG) {
    OnField(Slot, flags, status);
}

void FieldDpc(PKDPC, PVOID context, PVOID, PVOID) {
    DEVICE_EXTENSION* e = g_extension;
    if (e == nullptr)
        return;
    HOOK& h = e->Hooks[static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(context))];
    KeAcquireSpinLockAtDpcLevel(&h.Lock);
    // Read under the lock: HookOff clears it under the same lock, so a board found here stays
    // hooked until the lock is released.
    BOARD_RECORD* board = h.Board;
    if (board != nullptr) {
        INTERRUPT_AREA* a = AreaA(board);
        BOARD_STATE* b = AreaB(board);
        // Takes all pending fields in one step; a field arriving after this is counted by the next
        // run. The result is 0 when FieldCounter reset the count in between, and then nothing is
        // published.
        const LONG fields = InterlockedExchange(&a->PendingFields, 0);
        if (fields > 0) {
            const ULONG flags = a->FieldFlags;
            InterlockedExchange(&a->PendingSources, 0);
            b->FieldCount += static_cast<ULONG>(fields);
            b->Last1E20 = ReadChip(board, 0, 0x1E20);
            WriteWord(b->CountWord, b->FieldCount);
            WriteWord(b->StatusWord, b->Last1E20);
            if (b->EvenHandle != 0 && b->OddHandle != 0) {
                // Two fields taken at once are one of each parity.
                if (fields >= 2 || (flags & VIDEO_INTERRUPT_FLAG_EVEN_FIELD) != 0)
                    SetEvent(b->EvenEvent);
                if (fields >= 2 || (flags & VIDEO_INTERRUPT_FLAG_EVEN_FIELD) == 0)
                    SetEvent(b->OddEvent);
            }
        }
    }
    KeReleaseSpinLockFromDpcLevel(&h.Lock);
}

using FieldCallbackRoutine = void(ULONG, ULONG, ULONG, ULONG);
FieldCallbackRoutine* const kCallbacks[kMaxHooks] = {FieldCallback<0>, FieldCallback<1>, FieldCallback<2>,
                                                     FieldCallback<3>};

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so
// QueryInterface can still read the status and free it.
NTSTATUS QueryDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the query to the display driver and waits for the answer, so it must run at PASSIVE_LEVEL.
// The event lives on this stack, so the function may not return while the request is pending.
NTSTATUS QueryInterface(PDEVICE_OBJECT device, VIDEO_INTERRUPT_INTERFACE* out) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // PnP requests start out with this status; a driver that does not know the interface leaves
    // it, and the query then fails instead of seeming to succeed.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = IRP_MN_QUERY_INTERFACE;
    s->Parameters.QueryInterface.InterfaceType = &GUID_VIDEO_INTERRUPT_INTERFACE;
    s->Parameters.QueryInterface.Size = sizeof(VIDEO_INTERRUPT_INTERFACE);
    s->Parameters.QueryInterface.Version = VIDEO_INTERRUPT_INTERFACE_VERSION;
    s->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(out);
    s->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, QueryDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(device, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

ULONG CallService(BOARD_RECORD* board, ULONG operation, ULONG callback, ULONG context) {
    auto* service = Routine<VIDEO_INTERRUPT_SERVICE>(board->InterruptService);
    if (service == nullptr)
        return 1;
    VIDEO_INTERRUPT_REQUEST request{VIDEO_INTERRUPT_SOURCE_FIELD, callback, context, 0};
    return service(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(board->InterruptContext)), operation, &request);
}

// The address must be non-null and 4-aligned, so 0x1002 is refused: an aligned word lies in one
// page and can be stored whole by WriteWord. On success the caller owns both tokens and gives them
// back through UnlockWord; on failure they are left untouched.
bool LockWord(ULONG address, KPROCESSOR_MODE mode, ULONG* mdlToken, ULONG* wordToken) {
    if (address == 0 || (address & 3) != 0)
        return false;
    LOCKED_BUFFER locked;
    if (!NT_SUCCESS(LockCallerBuffer(address, 4, mode, IoWriteAccess, &locked)))
        return false;
    *mdlToken = Token32::Register(locked.Mdl);
    *wordToken = Token32::Register(locked.System);
    return true;
}

void UnlockWord(ULONG mdlToken, ULONG wordToken) {
    auto* mdl = Token32::ResolveAs<MDL>(mdlToken);
    Token32::Release(wordToken);
    Token32::Release(mdlToken);
    UnlockCallerBuffer(mdl);
}

} // namespace

// Sources are bits 0 to 4 of mask, so 32 and above is refused. A callback has one node however
// often it subscribes. The lock is held across the list, the counts and the chip registers, so
// they change together.
ULONG Subscribe(BOARD_RECORD* board, ULONG callback, ULONG mask, ULONG) {
    if (mask >= 32 || board == nullptr)
        return 1;
    INTERRUPT_AREA* a = AreaA(board);
    KIRQL irql;
    KeAcquireSpinLock(&a->Lock, &irql);
    SUBSCRIBER_NODE* node = nullptr;
    ULONG* link = &a->Subscribers;
    for (ULONG at = a->Subscribers; at != 0; at = NodeAt(at)->Next) {
        link = &NodeAt(at)->Next;
        if (NodeAt(at)->Callback == callback) {
            node = NodeAt(at);
            break;
        }
    }
    ULONG added = mask;
    if (node != nullptr) {
        // With a node mask of 0x3 and a request of 0x6, only 0x4 is new; the node ends with 0x7
        // and just source 2 is counted.
        added = mask & ~node->Mask;
        node->Mask |= mask;
    } else {
        node = static_cast<SUBSCRIBER_NODE*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(SUBSCRIBER_NODE), kVt2ctrlPoolTag));
        if (node == nullptr) {
            KeReleaseSpinLock(&a->Lock, irql);
            return 1;
        }
        *node = SUBSCRIBER_NODE{0, callback, mask};
        *link = Address32(node);
    }
    // Only the sources this subscriber really adds are counted, so the counts never drift.
    for (ULONG source = 0; source < 5; ++source) {
        if ((added & (1u << source)) == 0)
            continue;
        // Source 0 is switched on again for each added subscriber when ChipCount is set, which
        // pulses 0x3E1C anew; the other sources are switched only when their count reaches 1.
        if (++a->SourceCounts[source] == 1 || (source == 0 && board->ChipCount != 0))
            SwitchOn(board, a, source);
    }
    a->EnabledMask |= mask;
    KeReleaseSpinLock(&a->Lock, irql);
    return 0;
}

// An unknown callback, or bits its node does not hold, change nothing and still answer 0, so an
// unsubscribe may be repeated. A node goes once its last bit is dropped.
ULONG Unsubscribe(BOARD_RECORD* board, ULONG callback, ULONG mask, ULONG) {
    if (mask >= 32 || board == nullptr)
        return 1;
    INTERRUPT_AREA* a = AreaA(board);
    KIRQL irql;
    KeAcquireSpinLock(&a->Lock, &irql);
    ULONG* link = &a->Subscribers;
    while (*link != 0 && NodeAt(*link)->Callback != callback)
        link = &NodeAt(*link)->Next;
    if (*link != 0) {
        SUBSCRIBER_NODE* node = NodeAt(*link);
        const ULONG dropped = mask & node->Mask;
        node->Mask &= ~mask;
        if (node->Mask == 0) {
            *link = node->Next;
            ExFreePoolWithTag(node, kVt2ctrlPoolTag);
        }
        for (ULONG source = 0; source < 5; ++source) {
            if ((dropped & (1u << source)) == 0 || a->SourceCounts[source] == 0)
                continue;
            if (--a->SourceCounts[source] == 0) {
                SwitchOff(board, a, source);
                a->EnabledMask &= ~(1u << source);
            }
        }
    }
    KeReleaseSpinLock(&a->Lock, irql);
    return 0;
}

// Walks the list with the area's lock held, so callbacks run at DISPATCH_LEVEL and must neither
// wait nor call Subscribe or Unsubscribe for this board, which would take the same lock again.
void SubscriberRoutine(PKDPC, PDEVICE_OBJECT device, PIRP, PVOID) {
    auto* e = static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
    BOARD_RECORD* board = e->InterruptBoard;
    if (board == nullptr)
        return;
    INTERRUPT_AREA* a = AreaA(board);
    KeAcquireSpinLockAtDpcLevel(&a->Lock);
    for (ULONG at = a->Subscribers; at != 0; at = NodeAt(at)->Next) {
        SUBSCRIBER_NODE* node = NodeAt(at);
        auto* callback = Routine<VT2CTRL_SUBSCRIBER>(node->Callback);
        if ((node->Mask & static_cast<ULONG>(a->PendingSources)) != 0 && callback != nullptr)
            callback(e, board);
    }
    KeReleaseSpinLockFromDpcLevel(&a->Lock);
}

bool CreateHooks(DEVICE_EXTENSION* e) {
    for (ULONG i = 0; i < kMaxHooks; ++i) {
        HOOK& h = e->Hooks[i];
        KeInitializeSpinLock(&h.Lock);
        KeInitializeDpc(&h.Dpc, FieldDpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(i)));
        h.Callback = Token32::Register(reinterpret_cast<void*>(kCallbacks[i]));
        if (h.Callback == 0)
            return false;
    }
    return true;
}

void DeleteHooks(DEVICE_EXTENSION* e) {
    for (HOOK& h : e->Hooks) {
        if (h.Board != nullptr)
            HookOff(e, h.Board);
        Token32::Release(h.Callback);
        h.Callback = 0;
    }
}

ULONG HookOn(DEVICE_EXTENSION* e, BOARD_RECORD* board) {
    if (HookOf(e, board) != nullptr)
        return 0;
    HOOK* hook = nullptr;
    // VideoFile is tested too, because HookOff clears Board first; a slot still being torn down
    // must not be taken.
    for (HOOK& h : e->Hooks)
        if (h.Board == nullptr && h.VideoFile == nullptr) {
            hook = &h;
            break;
        }
    if (hook == nullptr)
        return 1;
    // The display driver's device of the card the board sits on (the second card's board: the second device).
    const BOARD_RESOURCES* card = ResourcesOfMemoryWindow(e, board->MemoryWindow);
    const bool second = card != nullptr && card == &e->Resources[1];
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, reinterpret_cast<PCWSTR>(second ? VIDEO_SECOND_DEVICE_NAME : VIDEO_DEVICE_NAME));
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT video = nullptr;
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &video)))
        return 1;
    VIDEO_INTERRUPT_INTERFACE iface{};
    if (!NT_SUCCESS(QueryInterface(video, &iface))) {
        ObDereferenceObject(file);
        return 1;
    }
    board->InterruptService = iface.ServiceRoutine;
    board->InterruptContext = iface.Context;
    hook->Interface = iface;
    hook->VideoFile = file;
    KIRQL irql;
    KeAcquireSpinLock(&hook->Lock, &irql);
    AreaA(board)->PendingFields = 0;
    KeReleaseSpinLock(&hook->Lock, irql);
    // Published before the callback is registered, so the first field already finds its board, and
    // after the counter was cleared, so that this field is not wiped out.
    __atomic_store_n(&hook->Board, board, __ATOMIC_RELEASE);
    ULONG result = CallService(board, VIDEO_INTERRUPT_REGISTER, hook->Callback, e->RegistrationContext);
    if (result == 0)
        result = CallService(board, VIDEO_INTERRUPT_ENABLE, hook->Callback, e->RegistrationContext);
    if (result != 0) {
        HookOff(e, board);
        return 1;
    }
    return 0;
}

// Asks the display driver to stop, removes a queued DPC, then clears Board under the lock, which
// waits out a DPC that is running; only after that are the interface and file references dropped.
// Answers 0 when the board has no hook, so it may be called more than once.
ULONG HookOff(DEVICE_EXTENSION* e, BOARD_RECORD* board) {
    HOOK* hook = HookOf(e, board);
    if (hook == nullptr)
        return 0;
    if (board->InterruptService != 0 &&
        CallService(board, VIDEO_INTERRUPT_DISABLE, hook->Callback, e->RegistrationContext) == 0)
        CallService(board, VIDEO_INTERRUPT_UNREGISTER, hook->Callback, e->RegistrationContext);
    // No DPC of this hook runs once the board is taken out under its lock.
    KeRemoveQueueDpc(&hook->Dpc);
    KIRQL irql;
    KeAcquireSpinLock(&hook->Lock, &irql);
    hook->Board = nullptr;
    KeReleaseSpinLock(&hook->Lock, irql);
    // The reference the query gave goes with the hook. The service routine and its context stay in the record
    // (head offsets 208 and 212): the VBI driver registers its own callback through them.
    if (auto* dereference = Routine<VIDEO_INTERFACE_NOTIFY>(hook->Interface.InterfaceDereference))
        dereference(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(hook->Interface.Context)));
    hook->Interface = VIDEO_INTERRUPT_INTERFACE{};
    if (hook->VideoFile != nullptr)
        ObDereferenceObject(hook->VideoFile);
    hook->VideoFile = nullptr;
    return 0;
}

ULONG FieldEventsOn(DEVICE_EXTENSION* e, BOARD_RECORD* board, ULONG even, ULONG odd, KPROCESSOR_MODE mode,
                    PFILE_OBJECT owner) {
    BOARD_STATE* b = AreaB(board);
    if (b->EvenHandle != 0 || b->OddHandle != 0)
        return 1;
    PVOID evenObject = nullptr, oddObject = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(even)), 0x1F0003,
                                              *ExEventObjectType, mode, &evenObject, nullptr)))
        return 1;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(odd)), 0x1F0003,
                                              *ExEventObjectType, mode, &oddObject, nullptr))) {
        ObDereferenceObject(evenObject);
        return 1;
    }
    b->EvenEvent = Token32::Register(evenObject);
    b->OddEvent = Token32::Register(oddObject);
    b->EvenHandle = even;
    b->OddHandle = odd;
    SetOwners(board, &owner, nullptr);
    // The events are stored before the hook goes on, because the first field may come at once. On
    // failure FieldEventsOff drops both references.
    if (HookOn(e, board) != 0) {
        FieldEventsOff(e, board);
        return 1;
    }
    return 0;
}

ULONG FieldEventsOff(DEVICE_EXTENSION* e, BOARD_RECORD* board) {
    BOARD_STATE* b = AreaB(board);
    if (b->EvenHandle == 0 && b->OddHandle == 0)
        return 0;
    // The hook goes first: after this no DPC can read the event tokens released below.
    HookOff(e, board);
    const ULONG tokens[2] = {b->EvenEvent, b->OddEvent};
    b->EvenEvent = b->OddEvent = 0;
    b->EvenHandle = b->OddHandle = 0;
    for (ULONG token : tokens) {
        PVOID object = Token32::Resolve(token);
        Token32::Release(token);
        if (object != nullptr)
            ObDereferenceObject(object);
    }
    return 0;
}

// Word1 and Word2 are the addresses of the caller's count and status words; a nonzero Word3 asks
// only for a reset. A word already locked is kept, so a later address is ignored. If one lock
// fails the answer is 1, though the other word may be in place.
ULONG FieldCounter(DEVICE_EXTENSION* e, BOARD_RECORD* board, VT2CTRL_BOARD_WORDS* r, KPROCESSOR_MODE mode,
                   PFILE_OBJECT owner) {
    BOARD_STATE* b = AreaB(board);
    if (r->Word3 != 0) {
        // Serialised with the field DPC's count, so that the reset is not lost under a field.
        HOOK* hook = HookOf(e, board);
        KIRQL irql = PASSIVE_LEVEL;
        if (hook != nullptr)
            KeAcquireSpinLock(&hook->Lock, &irql);
        InterlockedExchange(&AreaA(board)->PendingFields, 0);
        b->FieldCount = 0;
        WriteWord(b->CountWord, 0);
        if (hook != nullptr)
            KeReleaseSpinLock(&hook->Lock, irql);
        return 0;
    }
    ULONG result = 0;
    // The field DPC reads the words and counts under the hook's lock.
    HOOK* hook = HookOf(e, board);
    // Without a hook no DPC runs for this board, so the step can go ahead without a lock.
    auto locked = [hook](auto step) {
        KIRQL irql = PASSIVE_LEVEL;
        if (hook != nullptr)
            KeAcquireSpinLock(&hook->Lock, &irql);
        step();
        if (hook != nullptr)
            KeReleaseSpinLock(&hook->Lock, irql);
    };
    if (b->CountWord == 0) {
        ULONG mdl = 0, word = 0;
        // Done outside the spin lock: locking a caller's page may have to fault it in, which
        // cannot be done at DISPATCH_LEVEL.
        if (LockWord(r->Word1, mode, &mdl, &word)) {
            locked([&] {
                b->CountMdl = mdl;
                b->CountWord = word;
            });
        } else {
            result = 1;
        }
    }
    locked([&] { WriteWord(b->CountWord, b->FieldCount); });
    if (b->StatusWord == 0) {
        ULONG mdl = 0, word = 0;
        if (LockWord(r->Word2, mode, &mdl, &word)) {
            locked([&] {
                b->StatusMdl = mdl;
                b->StatusWord = word;
            });
        } else {
            result = 1;
        }
    }
    SetOwners(board, nullptr, &owner);
    return result;
}

// Copies and clears the tokens under the lock, so a running DPC finishes its writes first and a
// later one finds 0; the pages are unlocked only then.
void ReleaseCallerWords(DEVICE_EXTENSION* e, BOARD_RECORD* board) {
    BOARD_STATE* b = AreaB(board);
    HOOK* hook = HookOf(e, board);
    KIRQL irql = PASSIVE_LEVEL;
    if (hook != nullptr)
        KeAcquireSpinLock(&hook->Lock, &irql);
    const ULONG count[2] = {b->CountMdl, b->CountWord}, status[2] = {b->StatusMdl, b->StatusWord};
    b->CountMdl = b->CountWord = b->StatusMdl = b->StatusWord = 0;
    if (hook != nullptr)
        KeReleaseSpinLock(&hook->Lock, irql);
    if (count[0] != 0)
        UnlockWord(count[0], count[1]);
    if (status[0] != 0)
        UnlockWord(status[0], status[1]);
}

ULONG CloseBoard(DEVICE_EXTENSION* e, BOARD_RECORD* board) {
    FieldEventsOff(e, board);
    // FieldEventsOff returns early when no events are set, so this call covers a hook put on
    // without them.
    HookOff(e, board);
    board->DecoderServices = 0;
    // The decoder's outputs go off; the mappings are released whatever the decoder answers.
    ULONG result = 0;
    UCHAR r30 = 0, r4 = 0;
    // If the register cannot be read, the shadow copy stands in, so the bits outside the mask keep
    // their last known values. 0xCF clears bits 4 and 5, turning 0x3F into 0x0F; 0xFE below clears
    // bit 0 of register 4.
    if (DecoderReadChecked(board, 30, &r30) != 0)
        r30 = DecoderShadow(board, 30);
    result |= DecoderWrite(board, 30, r30 & 0xCF);
    if (DecoderReadChecked(board, 4, &r4) != 0)
        r4 = DecoderShadow(board, 4);
    result |= DecoderWrite(board, 4, r4 & 0xFE);
    ReleaseCallerWords(e, board);
    PFILE_OBJECT none = nullptr;
    SetOwners(board, &none, &none);
    return result;
}
