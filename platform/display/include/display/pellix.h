// The display card's I/O-module driver, "\Device\pellix20": the I2C master of the card's bus, offered to the
// capture drivers through a table in the board record.
//
// Requests (device control, METHOD_BUFFERED, kernel mode only):
//   IOCTL_PELLIX_AREA_SIZE     out 4 bytes: the size of the module's area (area C) in every board record
//   IOCTL_PELLIX_ATTACH_BOARD  in 4 bytes: the address of a board record; the module takes area C (the
//                              record's word at offset 84) and puts the address of its I2C service table into
//                              the record's word at offset 148
// The module's device extension has a pointer word at offset 64 that the board-control driver may overwrite
// with its current record.
//
// Area C: 0 the module's mark "PLX2"; 4 and 8 the addresses of chip 0's indirect index and data registers (the
// board-control driver writes them); 12 reserved; 16 the I2C service table.
//
// The I2C service table (16 bytes): word 0 the board record it serves, then at +4, +8 and +12 Token32 tokens
// of the three operations below. Each takes the table itself first; bus addresses are 8-bit (write address
// even, read address = write address + 1); the result is 0 done, 1 failed (absent device, a byte not
// acknowledged, a bad argument).
#pragma once

#include "ntkernel/ntddk.h"

#include <cstddef>

#define PELLIX_DEVICE_NAME u"\\Device\\pellix20"
#define PELLIX_DEVICE_TYPE 0x9302
#define IOCTL_PELLIX_AREA_SIZE CTL_CODE(PELLIX_DEVICE_TYPE, 0x930, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_PELLIX_ATTACH_BOARD CTL_CODE(PELLIX_DEVICE_TYPE, 0x931, METHOD_BUFFERED, FILE_ANY_ACCESS)

static_assert(IOCTL_PELLIX_AREA_SIZE == 0x930224C0u && IOCTL_PELLIX_ATTACH_BOARD == 0x930224C4u, "codes");

inline constexpr ULONG kPellixAreaSize = 32;
inline constexpr ULONG kPellixMark = 0x32584C50;   // "PLX2"
inline constexpr ULONG kBoardRecordAreaC = 84;     // head offset of the area C pointer
inline constexpr ULONG kBoardRecordI2cTable = 148; // head offset of the I2C service table pointer
inline constexpr ULONG kBoardRecordHeadSize = 216;
inline constexpr ULONG kPellixTableOffset = 16; // in area C

struct PELLIX_AREA {
    ULONG Mark;
    ULONG IndexRegister;
    ULONG DataRegister;
    ULONG Reserved;
    ULONG Board;     // the I2C service table: the record it serves
    ULONG Write;     // +4
    ULONG WriteRead; // +8
    ULONG ReadByte;  // +12
};
static_assert(sizeof(PELLIX_AREA) == kPellixAreaSize && offsetof(PELLIX_AREA, Board) == kPellixTableOffset,
              "area C layout");

struct PELLIX_EXTENSION {
    ULONG Mark;
    ULONG Attaches;
    UCHAR Reserved[56];
    ULONG CurrentRecord; // offset 64
};
static_assert(offsetof(PELLIX_EXTENSION, CurrentRecord) == 64, "the record word at offset 64");

// +4: one write transfer: START, address, the first part, the second part (a part of length 0 is left out), STOP.
typedef ULONG PELLIX_I2C_WRITE(PVOID Table, PVOID Board, ULONG Address, const UCHAR* First, ULONG FirstLength,
                               const UCHAR* Second, ULONG SecondLength);
// +8: the write part to Address - 1, then a repeated START at Address and ReadLength bytes read.
typedef ULONG PELLIX_I2C_WRITE_READ(PVOID Table, PVOID Board, ULONG Address, const UCHAR* Write, ULONG WriteLength,
                                    PUCHAR Read, ULONG ReadLength);
// +12: one byte read at Address (0xFF when nothing answers).
typedef UCHAR PELLIX_I2C_READ_BYTE(PVOID Table, PVOID Board, ULONG Address);
