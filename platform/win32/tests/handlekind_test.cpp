/*
 * Checks that KindOfHandle names the kind of a live event, mutex, semaphore and file handle, and
 * answers Invalid for null and for closed handles.
 */
#include "testing/Prefix.h"

#include "win32/win32.h"

#include <gtest/gtest.h>

using telvio::win32::HandleKind;
using telvio::win32::KindOfHandle;

TEST(HandleKind, TellsEachKindAndRejectsClosedHandles) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    HANDLE file = CreateFileA("C:\\kind.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(KindOfHandle(event), HandleKind::Event);
    EXPECT_EQ(KindOfHandle(mutex), HandleKind::Mutex);
    EXPECT_EQ(KindOfHandle(semaphore), HandleKind::Semaphore);
    EXPECT_EQ(KindOfHandle(file), HandleKind::File);
    EXPECT_EQ(KindOfHandle(nullptr), HandleKind::Invalid);
    for (HANDLE h : {event, mutex, semaphore, file})
        CloseHandle(h);
    // The variables still hold the old values. No handle is opened after the closes, so these
    // values cannot name a new object.
    EXPECT_EQ(KindOfHandle(event), HandleKind::Invalid);
    EXPECT_EQ(KindOfHandle(file), HandleKind::Invalid);
}
