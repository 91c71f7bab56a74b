// Threads: creation (also the C run-time's form), suspension, priorities, exit codes, and sleeping.
//
// A thread handle is signalled when the thread ends; GetExitCodeThread answers STILL_ACTIVE until then. A
// mutex the thread still owns when it ends is abandoned. Thread ids are 32-bit and unique among the running
// threads of the machine.
//
// SuspendThread on another running thread stops it where it is (with a signal; this layer reserves
// SIGRTMIN+6 for it) before it returns; a thread inside the platform's shared-object lock stops right after
// it leaves the lock. As on Windows, suspending a thread that holds a lock others need blocks them too.
#pragma once

#include "win32/handles.h"
#include "win32/types.h"

#include <cstdint>

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

#define STILL_ACTIVE 259
#define MAXIMUM_SUSPEND_COUNT 0x7F

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#ifndef ERROR_SIGNAL_REFUSED
#define ERROR_SIGNAL_REFUSED 156L
#endif

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);
// The C run-time's thread: returns the handle (0 on failure, errno set), closed with CloseHandle.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* startAddress)(void*), void* argList,
                              unsigned initFlag, unsigned* threadAddress);
[[noreturn]] void _endthreadex(unsigned returnValue);
[[noreturn]] void ExitThread(DWORD dwExitCode);

// Both return the previous suspend count, or 0xFFFFFFFF on failure. Only threads of the calling process.
DWORD SuspendThread(HANDLE hThread);
DWORD ResumeThread(HANDLE hThread);

// The priority is kept with the thread object and validated; the host scheduler is not changed.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetCurrentThreadId();

// Sleep(0) gives up the rest of the time slice. There are no asynchronous procedure calls, so SleepEx always
// returns 0.
void Sleep(DWORD dwMilliseconds);
DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable);
