// Our own stand-in for the few Windows services the engine was designed around.
// Nothing here is a copy of a Windows header: the names are the ones the engine
// calls, the field widths are the documented ones, and the behaviour is what the
// engine relies on, implemented on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void *HANDLE;
typedef void *HGLOBAL;
typedef void *HMODULE;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
typedef uint32_t UINT;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// ---- Last error: one value per thread, fed from errno where a call fails ----
DWORD GetLastError(void);
void SetLastError(DWORD code);
// Records errno (or a stand-in code when errno is 0) as the thread's last error.
void _pl_set_last_error_from_errno(void);

// ---- Global memory: fixed blocks over the runtime heap; lock returns the pointer ----
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void *GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);  // null on success, as the Windows call

// ---- Events (auto-reset), waits, threads ----
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

HANDLE CreateEventA(void *security, BOOL manualReset, BOOL initialState, const char *name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

typedef DWORD (*PL_THREAD_START)(void *param);
// Starts a thread running start(param); the handle is waited on with
// WaitForSingleObject and released with CloseHandle (which joins or detaches).
HANDLE _pl_create_thread(PL_THREAD_START start, void *param);
BOOL GetExitCodeThread(HANDLE thread, DWORD *exitCode);
#define STILL_ACTIVE 259u

// One process-wide mutex kind: created unnamed, not initially owned.
HANDLE CreateMutexA(void *security, BOOL initialOwner, const char *name);
BOOL ReleaseMutex(HANDLE mutex);

BOOL CloseHandle(HANDLE object);

// ---- Time and processors ----
// Milliseconds of a monotonic clock: every time-out of the engine uses it.
int64_t _pl_clock_ms(void);
// Processors this process may run on; a test may override the answer (0 resets).
int _pl_processor_count(void);
void _pl_set_processor_count_override(int count);

// ---- Message sink: the process is never interactive, so nothing is shown ----
typedef void (*PL_MESSAGE_SINK)(const char *title, const char *text);
void _pl_set_message_sink(PL_MESSAGE_SINK sink);
void _pl_message(const char *title, const char *text);
BOOL _pl_process_is_interactive(void);
