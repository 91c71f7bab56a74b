// The MJPEG engine's paths, shared by the files of each: parameters, the request ring, capture, the playback
// feed, the interrupt path and the operations behind the I/O controls.
#pragma once

#include "internal.h"

// MjpegParams.cpp: parameters and the codec route.
CONTROL_BLOCK& C(MJPEG_AREA* a);
ULONG BigEndian(const UCHAR* p);
void PutBigEndian(PUCHAR p, ULONG v);
ULONG RouteCode(ULONG generation, ULONG a, ULONG b);
INTERRUPT_AREA* AreaA(BOARD_RECORD* b);
void DefaultParams(MJPEG_PARAMS* p);
void TakeParams(MJPEG_AREA* a, const MJPEG_PARAMS* p);
ULONG IntegerSquareRoot(ULONGLONG v);

// MjpegRing.cpp: the request ring and the locked counters.
bool TakeHead(MJPEG_AREA* a, RING_SLOT* out);
RING_SLOT* PeekHead(MJPEG_AREA* a);
ULONG QueuedCount(MJPEG_AREA* a);
void FinishSlot(RING_SLOT& s, NTSTATUS status);
void CancelQueued(PDEVICE_OBJECT, PIRP irp);
void CopyToHold(MJPEG_AREA* a, const RING_SLOT& s);
void CompleteOne(MJPEG_AREA* a, RING_SLOT& s, NTSTATUS status);
void CompleteAll(MJPEG_AREA* a, NTSTATUS status);
void UnlockCounter(PULONG* word, PMDL* mdl);
PULONG LockCounter(ULONG address, KPROCESSOR_MODE mode, PMDL* mdl);

// MjpegCapture.cpp: capture.
void RecomputeScale(MJPEG_AREA* a);
bool HasEoi(const UCHAR* data, ULONG length);
void StoreField(MJPEG_AREA* a, FIELD_SLOT& f);
void DeliverField(MJPEG_AREA* a, FIELD_SLOT& f);
void ReinitialiseCompression(MJPEG_AREA* a);

// MjpegPlayback.cpp: the playback feed.
ULONG FrameLength(const UCHAR* data, ULONG size, bool twoFields);
ULONG Feed(MJPEG_AREA* a, ULONG n);
ULONG StartDecompression(MJPEG_AREA* a, ULONG value);
ULONG PrepareDescriptorFrame(MJPEG_AREA* a, RING_SLOT& s);

// Mjpeg.cpp: the board states.
void Quiesce(MJPEG_AREA* a, ULONG state);
void StopSequence(MJPEG_AREA* a);
void CodecInit(MJPEG_AREA* a);
ULONG Start(MJPEG_AREA* a, ULONG value);
