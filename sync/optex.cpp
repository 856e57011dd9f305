#include "kdrbs/sync.h"

#include "kdrCmnOS.h"
#include "sync/lock_name.h"

#include <cstdio>
#include <cstring>

static_assert(sizeof(COptexShared) == 16, "the shared record is four 32-bit fields");

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;
// A formatted object name: "Global\OptE_" (12 characters) + the longest name + NUL.
constexpr size_t kObjectNameBuffer = 100;

// The lock word is shared with other processes; every access to it is atomic. The owner field is
// only ever compared with the reader's own thread id, which no other thread writes, so plain atomic
// stores are enough for it and an uncontended Enter/Leave costs two locked operations.
inline bool takeIfFree(volatile int32_t& word) {
    int32_t expected = 0;
    return __atomic_compare_exchange_n(&word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}
inline int32_t increment(volatile int32_t& word) { return __atomic_add_fetch(&word, 1, __ATOMIC_ACQ_REL); }
inline int32_t decrement(volatile int32_t& word) { return __atomic_sub_fetch(&word, 1, __ATOMIC_ACQ_REL); }
inline void storeOwner(volatile uint32_t& owner, uint32_t id) { __atomic_store_n(&owner, id, __ATOMIC_RELAXED); }
inline uint32_t loadRelaxed(const volatile uint32_t& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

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
    uint32_t spins = loadRelaxed(m_shared->spinCount);
    for (;;) {
        if (takeIfFree(m_shared->lockCount)) {
            storeOwner(m_shared->owner, self);
            m_shared->recursion = 1;
            return 1;
        }
        if (loadRelaxed(m_shared->owner) == self) {
            increment(m_shared->lockCount);
            m_shared->recursion = m_shared->recursion + 1;
            return 1;
        }
        if (spins == 0) return 0;
        --spins;
        __builtin_ia32_pause();
    }
}

void COptex::Enter() {
    if (TryEnter()) return;
    uint32_t self = dep_osGetCurrentThreadID();
    if (increment(m_shared->lockCount) != 1) {
        if (loadRelaxed(m_shared->owner) == self) {
            m_shared->recursion = m_shared->recursion + 1;
            return;
        }
        // The count includes this thread now: every Leave that sees waiters signals one of them.
        dep_eventWait(m_event, kForever);
    }
    storeOwner(m_shared->owner, self);
    m_shared->recursion = 1;
}

void COptex::Leave() {
    int32_t depth = m_shared->recursion - 1;
    m_shared->recursion = depth;
    if (depth > 0) {
        decrement(m_shared->lockCount);
        return;
    }
    storeOwner(m_shared->owner, 0);
    if (decrement(m_shared->lockCount) > 0) dep_eventRelease(m_event);
}
