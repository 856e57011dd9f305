#include "kdrbs/sync.h"

#include "kdrCmnOS.h"
#include "sync/lock_name.h"

#include <cstdio>
#include <cstring>

static_assert(sizeof(COptexShared) == 16, "the shared record is four 32-bit fields");

namespace {

// A sleeping waiter tries again after this long even unsignalled: a process that ended between its
// wake and clearing the pending bit must not leave the others asleep for good.
constexpr uint32_t kWaitSliceMs = 50;
// A formatted object name: "Global\OptE_" (12 characters) + the longest name + NUL.
constexpr size_t kObjectNameBuffer = 100;

// The owner field is the lock word: a thread takes the lock by changing it from 0 to its id and
// gives it back by exchanging it for 0. The exchange is a full barrier, so a Leave either is seen by
// a waiter's next attempt or sees that waiter counted, and then signals the event.
inline bool takeIfFree(volatile uint32_t& owner, uint32_t self) {
    if (__atomic_load_n(&owner, __ATOMIC_RELAXED) != 0) return false;  // fails without a locked operation
    uint32_t expected = 0;
    return __atomic_compare_exchange_n(&owner, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}
inline uint32_t loadRelaxed(const volatile uint32_t& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

// Beside the count of waiters, one bit of that field says that the event was signalled and no
// waiter has woken from it yet. While it is set, a Leave does not signal again: without it every
// Leave under contention would make a kernel call, and a lock that is passed on while its holder
// waits for another lock would carry that call in every turn.
constexpr int32_t kWakePending = 0x40000000;
constexpr int32_t kWaiterMask = kWakePending - 1;

// The names of the event and section of a lock: false when the name does not fit.
bool formatObjectName(char (&out)[kObjectNameBuffer], const char* kind, const char* name) {
    const char* format = dep_osIsWin2kOrBetter() ? "Global\\%s_%s" : "%s_%s";
    int n = std::snprintf(out, sizeof out, format, kind, name);
    return n > 0 && static_cast<size_t>(n) < sizeof out;
}

}  // namespace

COptex::COptex(const char* name, unsigned long spinCount) { construct(name, spinCount); }

COptex::COptex(const wchar_t* name, unsigned long spinCount) {
    if (!name) {
        construct(nullptr, spinCount);
        return;
    }
    // A wide name that does not fit before conversion is refused even where the code page would
    // shorten it.
    size_t length = 0;
    while (name[length] && length <= kMaxName) ++length;
    std::string narrow = length <= kMaxName ? kdr::sync::narrowName(name) : std::string();
    construct(length <= kMaxName ? narrow.c_str() : nullptr, spinCount);
}

void COptex::construct(const char* name, unsigned long spinCount) {
    m_event = m_mapping = nullptr;
    m_shared = nullptr;
    m_ok = 0;
    m_uniprocessor = dep_osGetProcessorCount() == 1;
    if (!name || std::strlen(name) > kMaxName) return;

    char objectName[kObjectNameBuffer];
    if (!formatObjectName(objectName, "OptE", name)) return;
    if (dep_eventCreate(kdr::sync::wideName(objectName).c_str(), &m_event, true, true)) return;

    if (!formatObjectName(objectName, "OptM", name)) return;
    uint32_t created = dep_memCreateSection(kdr::sync::wideName(objectName).c_str(), sizeof(COptexShared),
                                            dep_secGetPublicSecurity(), &m_mapping);
    if (created != 0 && created != 183) return;

    void* view = nullptr;
    if (dep_memMapSection(m_mapping, &view)) return;
    m_shared = static_cast<COptexShared*>(view);
    // Every construction shares its own spin count; spinning cannot help on one processor.
    if (!m_uniprocessor) __atomic_exchange_n(&m_shared->spinCount, spinCount, __ATOMIC_RELAXED);
    m_ok = 1;
}

COptex::~COptex() {
    dep_memUnmapSection(m_shared);
    dep_memCloseSection(m_mapping);
    dep_eventDelete(m_event);
}

int COptex::IsOK() { return m_ok != 0; }

void COptex::SetSpinCount(unsigned long spinCount) {
    if (!m_uniprocessor) __atomic_exchange_n(&m_shared->spinCount, spinCount, __ATOMIC_RELAXED);
}

int COptex::TryEnter() {
    uint32_t self = dep_osGetCurrentThreadID();
    if (loadRelaxed(m_shared->owner) == self) {
        m_shared->recursion = m_shared->recursion + 1;
        return 1;
    }
    for (uint32_t spins = loadRelaxed(m_shared->spinCount);; --spins) {
        if (takeIfFree(m_shared->owner, self)) {
            m_shared->recursion = 1;
            return 1;
        }
        if (spins == 0) return 0;
        __builtin_ia32_pause();
    }
}

void COptex::Enter() {
    if (TryEnter()) return;
    uint32_t self = dep_osGetCurrentThreadID();
    // Counted before the last attempt: a Leave after it sees this thread and signals the event.
    __atomic_add_fetch(&m_shared->waiters, 1, __ATOMIC_SEQ_CST);
    while (!takeIfFree(m_shared->owner, self)) {
        dep_eventWait(m_event, kWaitSliceMs);
        // Cleared before the next attempt: a Leave that comes after a failed attempt signals again.
        __atomic_fetch_and(&m_shared->waiters, ~kWakePending, __ATOMIC_SEQ_CST);
    }
    __atomic_sub_fetch(&m_shared->waiters, 1, __ATOMIC_RELAXED);
    m_shared->recursion = 1;
}

void COptex::Leave() {
    int32_t depth = m_shared->recursion - 1;
    m_shared->recursion = depth;
    if (depth > 0) return;
    __atomic_exchange_n(&m_shared->owner, 0u, __ATOMIC_SEQ_CST);
    // Wakes one sleeper, which competes for the lock; whoever wins signals again when leaving.
    int32_t waiters = __atomic_load_n(&m_shared->waiters, __ATOMIC_SEQ_CST);
    if ((waiters & kWaiterMask) == 0 || (waiters & kWakePending)) return;
    if (!(__atomic_fetch_or(&m_shared->waiters, kWakePending, __ATOMIC_SEQ_CST) & kWakePending))
        dep_eventRelease(m_event);
}
