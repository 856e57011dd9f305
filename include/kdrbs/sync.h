/* kdrCmnBS locks: the CLock family over events, mutexes and critical sections; COptex, a named
 * recursive lock shared between processes; and the multi-reader locks. */
#ifndef KDRBS_SYNC_H
#define KDRBS_SYNC_H
#include "../kdr_common.h"

#ifdef __cplusplus
#include "str.h"

/* Kinds of CLock, stored as a 32-bit value. */
enum CLOCK_TYPE1 { CLOCK_TYPE_CS = 1, CLOCK_TYPE_EVENT = 2, CLOCK_TYPE_MUTEX = 3 };

/* One wait/release interface over three kinds of lock. wait takes a time-out in milliseconds
 * (0xFFFFFFFF: without limit) and returns 0 when the lock was obtained, else the underlying
 * operation's code; release returns 0 or that code. Destroy an object through its concrete type.
 * Lock objects cannot be copied: a copy would share, and then delete, its source's handle. */
class KDRBS_API CLock {
public:
    explicit CLock(CLOCK_TYPE1 kind) : m_kind(kind), m_handle(nullptr) {}
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    virtual unsigned long wait(unsigned long timeout) const = 0;
    virtual unsigned long release() const = 0;

protected:
    CLOCK_TYPE1 m_kind;
    void* m_handle; /* created by kdrCmnOS, null when none */
};

/* An event. A named one lives in the kernel namespace as "Global\" or "Local\" + name (+ the OEM
 * vendor) and is shared by every process that uses the same name; a name with '\' is refused and
 * gives an unnamed event. autoReset: a wait takes the event (a lock); otherwise it stays signalled
 * until reset. publicAccess: a new named event can be opened by every user and session. */
class KDRBS_API CLockEvent : public CLock {
public:
    explicit CLockEvent(bool autoReset = true);
    CLockEvent(const CStr& name, bool autoReset, bool publicAccess);
    CLockEvent(const wchar_t* name, bool autoReset, bool publicAccess);

    unsigned long wait(unsigned long timeout) const override;
    unsigned long release() const override;
    virtual ~CLockEvent();
    /* Releases the threads waiting right now; the event stays not signalled. */
    virtual unsigned long pulse() const;

    /* The kernel-object name in use, empty for an unnamed event. */
    const CStr& name() const { return m_name; }

private:
    CStr m_name;
};

/* A mutex, named as the event (recursive for its owner; a mutex whose owner ended is obtained). */
class KDRBS_API CLockMutex : public CLock {
public:
    explicit CLockMutex(const CStr& name);
    explicit CLockMutex(const wchar_t* name);

    unsigned long wait(unsigned long timeout) const override;
    unsigned long release() const override;
    virtual ~CLockMutex();

    const CStr& name() const { return m_name; }

private:
    CStr m_name;
};

/* A critical section of this process; wait ignores the time-out and waits without limit. */
class KDRBS_API CLockCS : public CLock {
public:
    CLockCS();

    unsigned long wait(unsigned long timeout) const override;
    unsigned long release() const override;
    virtual ~CLockCS();
};

/* The 16-byte record that every user of one COptex shares (all zero when new). */
struct COptexShared {
    volatile uint32_t spinCount; /* extra attempts of TryEnter */
    volatile int32_t waiters;    /* threads waiting in Enter; bit 30: a wake is on its way */
    volatile uint32_t owner;     /* holder's thread id, 0 when free: the lock word */
    volatile int32_t recursion;  /* entries of the holder */
};

/* A named recursive lock shared by threads of every process and session on the machine. Taking a
 * free lock and giving it back cost one atomic operation each and no kernel call; a taken lock is
 * retried spinCount times (on multiprocessor machines) before the thread sleeps on a named event.
 * A woken thread competes for the lock again instead of being handed it, so that a queue of sleepers
 * never holds up threads that could take the lock at once. Names of more than COptex::kMaxName
 * characters are refused. Test IsOK before use; Leave only from the owning thread.
 * Not copyable: a copy would close its source's handles. */
class KDRBS_API COptex {
public:
    static constexpr size_t kMaxName = 87;

    COptex(const char* name, unsigned long spinCount);
    COptex(const wchar_t* name, unsigned long spinCount);
    ~COptex();
    COptex(const COptex&) = delete;
    COptex& operator=(const COptex&) = delete;

    /* Non-zero when the event, the section and its view exist. */
    int IsOK();
    /* Shares a new spin count with every user (no effect on a uniprocessor machine). */
    void SetSpinCount(unsigned long spinCount);
    /* 1 when taken (or already held by this thread) within the spin count, else 0. */
    int TryEnter();
    void Enter();
    void Leave();

private:
    void construct(const char* name, unsigned long spinCount);

    uint32_t m_uniprocessor;
    uint32_t m_ok;
    void* m_event;
    void* m_mapping;
    COptexShared* m_shared;
};

/* Many readers or one writer, shared by every process that uses the same name. A waiting writer
 * goes before readers that arrive after it. Its two COptex locks are global, but the reader counter
 * ("M" + name) and the no-readers event (the plain name) live in the session's namespace, so readers
 * and writers must share a session. Names of more than kMaxName characters, and empty names, are
 * refused (IsOK 0). A thread that reads must not ask to write before it has left. Not copyable. */
class KDRBS_API CMultiReadLock {
public:
    static constexpr size_t kMaxName = COptex::kMaxName - 1;

    CMultiReadLock(const wchar_t* name, unsigned long spinCount);
    ~CMultiReadLock();
    CMultiReadLock(const CMultiReadLock&) = delete;
    CMultiReadLock& operator=(const CMultiReadLock&) = delete;

    /* 1 when both of its locks are usable, else 0. */
    int IsOK();
    void EnterExclusive();
    void LeaveExclusive();
    void EnterShared();
    void LeaveShared();

private:
    COptex* m_writer;
    COptex* m_gate;
    void* m_noReaders;
    volatile int32_t* m_readers;
};

/* The same scheme inside one process, on critical sections. Not copyable. */
class KDRBS_API CMultiReadLockLocal {
public:
    CMultiReadLockLocal();
    ~CMultiReadLockLocal();
    CMultiReadLockLocal(const CMultiReadLockLocal&) = delete;
    CMultiReadLockLocal& operator=(const CMultiReadLockLocal&) = delete;

    void EnterExclusive();
    void LeaveExclusive();
    void EnterShared();
    void LeaveShared();

private:
    void* m_countLock;
    void* m_gate;
    void* m_noReaders;
    int32_t m_readers;
};

#endif /* __cplusplus */

#endif
