// The requests of the kernel tests' driver. Built twice: the main driver, with "\\.\TESTDEV" and the exclusive
// "\\.\TESTEXCL", and its peer "\\.\TESTPEER" ("\Device\TestPeer0"), which answers internal requests.
#pragma once

#include "ntkernel/ntddk.h"

constexpr ULONG kTestDeviceType = 0x8000;

// Output = input with every byte plus one; returns the input length.
constexpr ULONG IOCTL_TEST_ECHO_BUFFERED = CTL_CODE(kTestDeviceType, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_ECHO_OUT_DIRECT = CTL_CODE(kTestDeviceType, 0x801, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_ECHO_NEITHER = CTL_CODE(kTestDeviceType, 0x802, METHOD_NEITHER, FILE_ANY_ACCESS);
// The device reads the locked buffer and returns how many leading bytes equal the input.
constexpr ULONG IOCTL_TEST_COMPARE_IN_DIRECT = CTL_CODE(kTestDeviceType, 0x803, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
// Pends; a kernel timer's DPC completes it after 10 ms with the ULONG 0x1234 (4 bytes).
constexpr ULONG IOCTL_TEST_PEND_TIMER = CTL_CODE(kTestDeviceType, 0x810, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Pends with a cancel routine until cancelled.
constexpr ULONG IOCTL_TEST_PEND_CANCELLABLE = CTL_CODE(kTestDeviceType, 0x811, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Out: TestStats.
constexpr ULONG IOCTL_TEST_STATS = CTL_CODE(kTestDeviceType, 0x820, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Out: the registry path DriverEntry got (UTF-16, no terminator).
constexpr ULONG IOCTL_TEST_REGISTRY_PATH = CTL_CODE(kTestDeviceType, 0x821, METHOD_BUFFERED, FILE_ANY_ACCESS);
// In: ULONG value. Sends it to the peer as an internal request; out: ULONG the peer's answer (value * 2).
constexpr ULONG IOCTL_TEST_CALL_PEER = CTL_CODE(kTestDeviceType, 0x830, METHOD_BUFFERED, FILE_ANY_ACCESS);
// In: TestInterruptSetup. Connects the ISR: it reads the status register, claims a non-zero status, writes 0
// to it and requests the DPC, which synchronises with the ISR once.
constexpr ULONG IOCTL_TEST_CONNECT_INTERRUPT = CTL_CODE(kTestDeviceType, 0x840, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_DISCONNECT_INTERRUPT = CTL_CODE(kTestDeviceType, 0x841, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Asks the peer for an interface with its own IRP (IRP_MJ_PNP / IRP_MN_QUERY_INTERFACE), which the peer
// completes from a DPC; the completion routine keeps the IRP, which the driver frees. Out: TestQueryResult.
constexpr ULONG IOCTL_TEST_QUERY_PEER_INTERFACE = CTL_CODE(kTestDeviceType, 0x831, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Needs a handle opened for writing.
constexpr ULONG IOCTL_TEST_WRITE_ACCESS = CTL_CODE(kTestDeviceType, 0x850, METHOD_BUFFERED, FILE_WRITE_ACCESS);

// The peer's internal request: in ULONG, out ULONG doubled.
constexpr ULONG IOCTL_TEST_PEER_DOUBLE = CTL_CODE(kTestDeviceType, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);

// {8885DA7E-0000-4D14-A21C-C2BA707E3890}: what the peer answers to.
constexpr GUID kTestInterfaceGuid = {0x8885DA7E, 0x0000, 0x4D14, {0xA2, 0x1C, 0xC2, 0xBA, 0x70, 0x7E, 0x38, 0x90}};

struct TestQueryResult {
    NTSTATUS callStatus;  // what IoCallDriver answered
    NTSTATUS finalStatus; // the IRP's status
    USHORT size;          // the interface as the peer filled it
    USHORT version;
    ULONG contextIsPeer;           // the interface context is the peer's device object
    ULONG completionRanAt;         // IRQL of the completion routine
    ULONG completionDeviceWasNull; // the originator's completion routine gets no device object
};

struct TestInterruptSetup {
    ULONG line;
    ULONG reserved;
    ULONGLONG statusRegister; // address of a 32-bit register
};

struct TestStats {
    ULONG creates;
    ULONG cleanups;
    ULONG closes;
    ULONG isrCount;
    ULONG dpcCount;
    ULONG lastStatus; // what the ISR read
    UCHAR isrIrql;
    UCHAR dpcIrql;
    UCHAR syncIrql;
    UCHAR reserved;
    ULONG pending; // requests queued now
    char log[64];  // one letter per event: C create, U cleanup, X close, K cancel, I ISR, D DPC, S synchronised
};
