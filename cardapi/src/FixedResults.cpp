// Entries without function on this card: each answers one fixed value and touches nothing.
#include "cardapi/vtapi.h"

extern "C" {

// Answers a range of exported calls with constants, without checking a handle, reading an argument
// or reaching a driver. The answer depends on the function alone: 8 here and in
// VTSetDefaultAttribute, 36 for the two Mjpeg input calls, 1 for
// VTSetWatchWindowRelativeDestination and 0 for the others. The functions share no state, so they
// may be called in any order and from any thread. With WINAPI on 32-bit x86 the callee removes the
// arguments from the stack, so each fixed parameter list must keep the size its callers push.
LONG WINAPI VTResetModule(ULONG_PTR, ULONG_PTR) {
    return 8;
}

LONG WINAPI VTSetDefaultAttribute(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 8;
}

LONG WINAPI VTSetSrcWndAddress(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTUpdateOcclusionMask(VTHANDLE, const struct _RGNDATA*) {
    return 0;
}

LONG WINAPI VTFlipImage(VTHANDLE, LONG, LONG) {
    return 0;
}

// Neither LONG is written through its pointer, so after the call the caller still finds whatever
// it stored there before. A caller that reads them must set them first.
LONG WINAPI VTGetFlipState(VTHANDLE, LONG*, LONG*) {
    return 0;
}

LONG WINAPI VTSetScalerInputFormat(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetScalerInput(ULONG_PTR, ULONG_PTR) {
    return 0;
}

// The arguments are pointer-sized integers, so an address passed here fits but is not followed; a
// 0 from this call says nothing about the memory behind it.
LONG WINAPI VTGetScalerInput(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetUnderscanDestination(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetScalerProcAmpsStatus(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetScalerWatchdogState(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTGetScalerWatchdogState(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTQuadCheckFor() {
    return 0;
}

LONG WINAPI VTQuadStartStopRecord(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTQuadSetDestTopOffset(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetMpegType(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTGetMpegType(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetMpegQueueSize(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTQueryAsyncResult(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTMpegPlay(ULONG_PTR) {
    return 0;
}

LONG WINAPI VTMpegStop(ULONG_PTR) {
    return 0;
}

LONG WINAPI VTMpegPause(ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetMpegSyncState(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetMpegSCR(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTGetMpegSCR(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetMpegPictureRate(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTRegStallEvent(ULONG_PTR, ULONG_PTR) {
    return 0;
}

// This setter and VTGetMjpegInput give the same non-zero answer, so a caller that compares the
// result with 0 sees both directions refused alike.
LONG WINAPI VTSetMjpegInput(ULONG_PTR, ULONG_PTR) {
    return 36;
}

LONG WINAPI VTGetMjpegInput(ULONG_PTR, ULONG_PTR) {
    return 36;
}

LONG WINAPI MJPGQueryAsyncResult(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI MjpgCallBack16Code(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI MjpgInitCb16Code() {
    return 0;
}

LONG WINAPI MjpgUnInitCb16Code() {
    return 0;
}

LONG WINAPI VTSetVoutAttribute(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTGetVoutAttribute(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTGetVoutDefaultAttribute(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetVoutState(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTGetVoutState(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetTVOutPosition(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetTVOutFlickerState(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetTVOutAttribute(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetTVOutUnderscanState(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetDencState(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetDencInput(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTGetDencInput(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetGenLockState(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTGetGenLockState(ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetInputBusData(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetOutputBusData(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTSetCodecState(ULONG_PTR, ULONG_PTR) {
    return 0;
}

// A variadic function cannot use the callee-cleans-up convention, so on 32-bit x86 the caller
// removes the arguments here despite WINAPI. Giving it a fixed parameter list would change who
// adjusts the stack.
LONG WINAPI VTSetOuputBusSyncSrc(...) {
    return 0;
}

LONG WINAPI VTVcapGetTimingInfo(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapGetStreamPos(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapUpdateSkipCounter(ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapSetDoneBufferMethod(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapSetPalette(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapCaptureSingleFrame(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapAddBuffer(ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapRemoveAllBuffer(ULONG_PTR) {
    return 0;
}

// Nothing is started or remembered, so VTVcapStopCapture answers the same with or without a start
// before it.
LONG WINAPI VTVcapStartCapture(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapStopCapture(ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapInit(ULONG_PTR) {
    return 0;
}

LONG WINAPI VTVcapFini(ULONG_PTR) {
    return 0;
}

// The only entry here that answers 1; a change to 0 would be visible to callers that test the
// result.
LONG WINAPI VTSetWatchWindowRelativeDestination(ULONG_PTR, ULONG_PTR) {
    return 1;
}

LONG WINAPI I2cWrite() {
    return 0;
}

LONG WINAPI I2cRead() {
    return 0;
}

} // extern "C"
