// The display driver's private interrupt interface on "\Device\Video0", obtained with IRP_MJ_PNP /
// IRP_MN_QUERY_INTERFACE for GUID_VIDEO_INTERRUPT_INTERFACE, size 20, version 1.
//
// The interface (20 bytes): size, version, the context word, and Token32 tokens of the reference and
// dereference routines and of the service routine. The service routine takes (context, operation, request)
// and answers 0 when done, or an NTSTATUS error (STATUS_INVALID_PARAMETER, STATUS_NOT_FOUND,
// STATUS_INSUFFICIENT_RESOURCES). The request is four words {source mask, callback token, context word, 0}.
//
// Operations: register (the callback starts disabled; registering a registered callback adds to its mask),
// enable, disable, unregister. Enable, disable and unregister find the registration by its callback, whatever
// mask the request carries. Once disable has answered, the callback is not called again.
//
// Source bits of the mask: 0x10000 every field, 0x20000 code ready, 0x40000 code threshold, 0x80000 unused. At
// each interrupt the driver calls every enabled callback whose sources are pending, at interrupt level, with
// (flags, status, 0, 0): flags bit 8 set for an even field, ORed with the pending source bits the callback
// selected (bit 0 field, bit 1 code ready, bit 2 code threshold); status all pending source bits.
#pragma once

#include "ntkernel/ntddk.h"

inline constexpr GUID GUID_VIDEO_INTERRUPT_INTERFACE = {
    0x8885DA7E, 0xCAD5, 0x4D14, {0xA2, 0x1C, 0xC2, 0xBA, 0x70, 0x7E, 0x38, 0x90}};

#define VIDEO_DEVICE_NAME u"\\Device\\Video0"
// The second display card of a machine that has one, with the interrupt interface of its own capture board.
#define VIDEO_SECOND_DEVICE_NAME u"\\Device\\Video1"
#define VIDEO_INTERRUPT_INTERFACE_VERSION 1

#define VIDEO_INTERRUPT_REGISTER 0x100
#define VIDEO_INTERRUPT_UNREGISTER 0x101
#define VIDEO_INTERRUPT_ENABLE 0x102
#define VIDEO_INTERRUPT_DISABLE 0x103

#define VIDEO_INTERRUPT_SOURCE_FIELD 0x10000
#define VIDEO_INTERRUPT_SOURCE_CODE_READY 0x20000
#define VIDEO_INTERRUPT_SOURCE_CODE_THRESHOLD 0x40000
#define VIDEO_INTERRUPT_FLAG_EVEN_FIELD 0x100

struct VIDEO_INTERRUPT_INTERFACE {
    USHORT Size;
    USHORT Version;
    ULONG Context;
    ULONG InterfaceReference;
    ULONG InterfaceDereference;
    ULONG ServiceRoutine;
};
static_assert(sizeof(VIDEO_INTERRUPT_INTERFACE) == 20, "the interface is 20 bytes");

struct VIDEO_INTERRUPT_REQUEST {
    ULONG SourceMask;
    ULONG Callback;
    ULONG Context;
    ULONG Reserved;
};
static_assert(sizeof(VIDEO_INTERRUPT_REQUEST) == 16, "four words");

typedef ULONG VIDEO_INTERRUPT_SERVICE(PVOID Context, ULONG Operation, PVOID Request);
typedef void VIDEO_INTERFACE_NOTIFY(PVOID Context);
typedef void VIDEO_INTERRUPT_CALLBACK(ULONG Flags, ULONG Status, ULONG Reserved1, ULONG Reserved2);
