// POSIX implementation of the stand-in services declared in winlike.h.
#include "platform/winlike.h"

#include <cerrno>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <time.h>

// ---------------------------------------------------------------- last error

static thread_local DWORD t_lastError = 0;

// Nothing in this group resets the value on success, so it tells something only right after a
// failed call.
DWORD GetLastError(void) { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

void _pl_set_last_error_from_errno(void) {
    // A failing call that left errno at 0 still has to read back as a failure.
    t_lastError = errno != 0 ? static_cast<DWORD>(errno) : static_cast<DWORD>(EIO);
}

// ---------------------------------------------------------------- global memory

namespace {
// The size travels in front of the block so that GlobalSize can answer.
struct GlobalHeader {
    // The byte count as requested, without the header.
    size_t size;
    size_t pad;  // keeps the payload 16-byte aligned
};
}  // namespace

// Only GMEM_ZEROINIT changes anything; movable blocks are fixed as well. The first check keeps the
// header's size from wrapping the sum, and the caller gets the address just past the header.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    if (bytes > SIZE_MAX - sizeof(GlobalHeader)) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    void *raw = (flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(GlobalHeader) + bytes)
                                         : std::malloc(sizeof(GlobalHeader) + bytes);
    if (!raw) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    auto *h = static_cast<GlobalHeader *>(raw);
    h->size = bytes;
    return h + 1;
}

void *GlobalLock(HGLOBAL block) { return block; }
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }  // lock count reaches 0

size_t GlobalSize(HGLOBAL block) {
    if (!block) return 0;
    return (static_cast<GlobalHeader *>(block) - 1)->size;
}

// Steps back to the header, the address the heap really gave out, so only pointers from
// GlobalAlloc may come here.
HGLOBAL GlobalFree(HGLOBAL block) {
    if (block) std::free(static_cast<GlobalHeader *>(block) - 1);
    return nullptr;
}

// ---------------------------------------------------------------- kernel objects

namespace {
enum class Kind : uint32_t { Event = 0x45564E54, Thread = 0x54485244, Mutex = 0x4D555458 };

// A handle is the object's address as void *, cast back to this base to read kind. That needs the
// base to sit at the start of each object, which single inheritance gives. The virtual destructor
// lets CloseHandle delete through it.
struct KernelObject {
    Kind kind;
    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;
};

struct EventObject : KernelObject {
    std::mutex m;
    std::condition_variable cv;
    bool manualReset;
    bool signalled;
    EventObject(bool manual, bool initial) : KernelObject(Kind::Event), manualReset(manual), signalled(initial) {}
};

// Owned jointly by its handle and by the running thread, so that closing the
// handle of a thread that still runs (as Windows allows) frees nothing in use.
struct ThreadObject : KernelObject {
    // One reference for the handle, one for the running thread; whoever drops the last deletes the
    // object.
    std::atomic<int> refs{2};
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    std::thread thread;
    ThreadObject() : KernelObject(Kind::Thread) {}
};

struct MutexObject : KernelObject {
    std::recursive_timed_mutex m;
    MutexObject() : KernelObject(Kind::Mutex) {}
};

template <typename Wait>
DWORD waitWithTimeout(std::unique_lock<std::mutex> &lock, std::condition_variable &cv, DWORD ms, Wait ready) {
    // INFINITE needs its own branch: taken as a number it would be a finite wait of about 49 days.
    // The predicate is tested under the lock and again after each wake-up, so spurious ones do no
    // harm, and 0 ms simply polls.
    if (ms == INFINITE) {
        cv.wait(lock, ready);
        return WAIT_OBJECT_0;
    }
    if (cv.wait_for(lock, std::chrono::milliseconds(ms), ready)) return WAIT_OBJECT_0;
    return WAIT_TIMEOUT;
}
}  // namespace

HANDLE CreateEventA(void *, BOOL manualReset, BOOL initialState, const char *) {
    return new (std::nothrow) EventObject(manualReset != 0, initialState != 0);
}

BOOL SetEvent(HANDLE event) {
    auto *o = static_cast<KernelObject *>(event);
    if (!o || o->kind != Kind::Event) return FALSE;
    auto *e = static_cast<EventObject *>(o);
    {
        std::lock_guard<std::mutex> g(e->m);
        e->signalled = true;
    }
    // Wakes all waiters even for an auto-reset event: the first to get the lock clears the signal,
    // and the others find it false and wait on. Setting an event twice before a wait still counts
    // once.
    e->cv.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto *o = static_cast<KernelObject *>(event);
    if (!o || o->kind != Kind::Event) return FALSE;
    auto *e = static_cast<EventObject *>(o);
    std::lock_guard<std::mutex> g(e->m);
    e->signalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    auto *o = static_cast<KernelObject *>(object);
    if (!o) return WAIT_FAILED;
    switch (o->kind) {
    case Kind::Event: {
        auto *e = static_cast<EventObject *>(o);
        std::unique_lock<std::mutex> lock(e->m);
        DWORD r = waitWithTimeout(lock, e->cv, milliseconds, [e] { return e->signalled; });
        // The lock is still held from the successful test, so one signal of an auto-reset event
        // releases exactly one waiter.
        if (r == WAIT_OBJECT_0 && !e->manualReset) e->signalled = false;
        return r;
    }
    case Kind::Thread: {
        auto *t = static_cast<ThreadObject *>(o);
        std::unique_lock<std::mutex> lock(t->m);
        // finished is never cleared, so waits after the thread's end succeed at once.
        return waitWithTimeout(lock, t->cv, milliseconds, [t] { return t->finished; });
    }
    case Kind::Mutex: {
        auto *mx = static_cast<MutexObject *>(o);
        if (milliseconds == INFINITE) {
            // The mutex is recursive: a thread that already holds it gets it again and owes one
            // ReleaseMutex for each successful wait.
            mx->m.lock();
            return WAIT_OBJECT_0;
        }
        return mx->m.try_lock_for(std::chrono::milliseconds(milliseconds)) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    }
    return WAIT_FAILED;
}

HANDLE _pl_create_thread(PL_THREAD_START start, void *param) {
    auto *t = new (std::nothrow) ThreadObject();
    if (!t) return nullptr;
    try {
        t->thread = std::thread([t, start, param] {
            DWORD code = start(param);
            {
                // Code and flag change under one lock, so a waiter that sees finished also sees
                // the final exit code.
                std::lock_guard<std::mutex> g(t->m);
                t->exitCode = code;
                t->finished = true;
            }
            t->cv.notify_all();
            // Until this line the thread's own reference keeps t alive, even if the handle was
            // closed meanwhile.
            if (t->refs.fetch_sub(1) == 1) delete t;
        });
    } catch (...) {
        // No thread was started, so nobody else holds a reference and the count can be ignored.
        delete t;
        SetLastError(EAGAIN);
        return nullptr;
    }
    return t;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD *exitCode) {
    auto *o = static_cast<KernelObject *>(thread);
    if (!o || o->kind != Kind::Thread || !exitCode) return FALSE;
    auto *t = static_cast<ThreadObject *>(o);
    // Reads STILL_ACTIVE until the start function has returned; a thread that itself returns 259
    // looks the same.
    std::lock_guard<std::mutex> g(t->m);
    *exitCode = t->exitCode;
    return TRUE;
}

HANDLE CreateMutexA(void *, BOOL initialOwner, const char *) {
    auto *mx = new (std::nothrow) MutexObject();
    // The calling thread becomes the owner and must be the one to release it.
    if (mx && initialOwner) mx->m.lock();
    return mx;
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto *o = static_cast<KernelObject *>(mutex);
    if (!o || o->kind != Kind::Mutex) return FALSE;
    // Must run on the thread that holds the mutex, as the standard mutex requires; one call undoes
    // one lock.
    static_cast<MutexObject *>(o)->m.unlock();
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    auto *o = static_cast<KernelObject *>(object);
    if (!o) return FALSE;
    if (o->kind == Kind::Thread) {
        auto *t = static_cast<ThreadObject *>(o);
        bool done;
        {
            std::lock_guard<std::mutex> g(t->m);
            done = t->finished;
        }
        // A finished thread is joined, which takes only its last few steps; a running one is
        // detached so that closing never waits for its work. A thread closing its own handle is
        // detached too, since it cannot join itself.
        if (done && t->thread.get_id() != std::this_thread::get_id())
            t->thread.join();
        else
            t->thread.detach();
        // Comes after the join or detach: destroying a std::thread that is still joinable would
        // end the program.
        if (t->refs.fetch_sub(1) == 1) delete t;
        return TRUE;
    }
    // Events and mutexes have no reference count, so no thread may still be waiting on or holding
    // one.
    delete o;
    return TRUE;
}

// ---------------------------------------------------------------- time and processors

int64_t _pl_clock_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 5 s and 250999999 ns give 5250. The starting point is
    // arbitrary, so only differences between two readings mean something.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

static int g_processorOverride = 0;

int _pl_processor_count(void) {
    if (g_processorOverride > 0) return g_processorOverride;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors in the affinity mask, not those installed: a process pinned to 2 of 8
    // gets 2. If the mask cannot be read the answer is 1, so callers never see 0.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return 1;
}

void _pl_set_processor_count_override(int count) { g_processorOverride = count > 0 ? count : 0; }

// ---------------------------------------------------------------- messages

static PL_MESSAGE_SINK g_messageSink = nullptr;

void _pl_set_message_sink(PL_MESSAGE_SINK sink) { g_messageSink = sink; }

void _pl_message(const char *title, const char *text) {
    // Without a sink the message is dropped. Null strings become empty ones, so a sink need not
    // test for null.
    if (g_messageSink) g_messageSink(title ? title : "", text ? text : "");
}

BOOL _pl_process_is_interactive(void) { return FALSE; }
