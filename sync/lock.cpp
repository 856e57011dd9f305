/*
 * Gives events, mutexes and critical sections one wait/release interface over the dep_ functions.
 * Each constructor obtains m_handle, the methods hand it on and return the dep_ result unchanged,
 * and the destructor gives it up. Names pass through kernelObjectName first, and the converted
 * form is kept in m_name.
 */
#include "kdrbs/sync.h"

#include "kdrCmnOS.h"
#include "sync/lock_name.h"

CLockEvent::CLockEvent(bool autoReset) : CLock(CLOCK_TYPE_EVENT) {
    dep_eventCreate(nullptr, &m_handle, autoReset, false);
}

// The cast selects the pointer overload; with the CStr itself the constructor would delegate to
// itself.
CLockEvent::CLockEvent(const CStr& name, bool autoReset, bool publicAccess)
    : CLockEvent(static_cast<const wchar_t*>(name), autoReset, publicAccess) {}

CLockEvent::CLockEvent(const wchar_t* name, bool autoReset, bool publicAccess)
    : CLock(CLOCK_TYPE_EVENT), m_name(kdr::sync::kernelObjectName(name)) {
    dep_eventCreate(static_cast<const wchar_t*>(m_name), &m_handle, autoReset, publicAccess);
}

CLockEvent::~CLockEvent() { dep_eventDelete(m_handle); }

unsigned long CLockEvent::wait(unsigned long timeout) const { return dep_eventWait(m_handle, timeout); }
unsigned long CLockEvent::release() const { return dep_eventRelease(m_handle); }
unsigned long CLockEvent::pulse() const { return dep_eventPulse(m_handle); }

CLockMutex::CLockMutex(const CStr& name) : CLockMutex(static_cast<const wchar_t*>(name)) {}

CLockMutex::CLockMutex(const wchar_t* name)
    : CLock(CLOCK_TYPE_MUTEX), m_name(kdr::sync::kernelObjectName(name)) {
    dep_mutexCreate(static_cast<const wchar_t*>(m_name), &m_handle);
}

CLockMutex::~CLockMutex() { dep_mutexDelete(m_handle); }

unsigned long CLockMutex::wait(unsigned long timeout) const { return dep_mutexWait(m_handle, timeout); }
unsigned long CLockMutex::release() const { return dep_mutexRelease(m_handle); }

CLockCS::CLockCS() : CLock(CLOCK_TYPE_CS) { dep_csCreate(&m_handle); }

CLockCS::~CLockCS() {
    // Deletion is skipped when there is no handle.
    if (m_handle) dep_csDelete(m_handle);
    m_handle = nullptr;
}

// The timeout is ignored: dep_csWait receives only the handle, so 0 acts like any other value.
unsigned long CLockCS::wait(unsigned long) const { return dep_csWait(m_handle); }
unsigned long CLockCS::release() const { return dep_csRelease(m_handle); }
