#include "kdrbs/sync.h"

#include "kdrCmnOS.h"

#include <cwchar>
#include <new>
#include <string>

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;

}  // namespace

// Lock order everywhere: gate, then writer.
CMultiReadLock::CMultiReadLock(const wchar_t* name, unsigned long spinCount)
    : m_writer(nullptr), m_gate(nullptr), m_noReaders(nullptr), m_readers(nullptr) {
    // An unnamed no-readers event would not reach writers in other processes: refuse empty names.
    if (!name || !*name || std::wcslen(name) > kMaxName) return;
    const std::wstring plain = name;
    m_writer = new (std::nothrow) COptex(name, spinCount);
    m_gate = new (std::nothrow) COptex((L"R" + plain).c_str(), spinCount);
    void* memory = nullptr;
    dep_memCreateSharedMemory((L"M" + plain).c_str(), sizeof(int32_t), &memory);
    // A new counter is zero-filled and one that other holders use keeps its value. It is not set to
    // 0 here: another process may have joined the new counter already and counted its reader.
    m_readers = static_cast<volatile int32_t*>(memory);
    dep_eventCreate(name, &m_noReaders, false, false);
}

CMultiReadLock::~CMultiReadLock() {
    delete m_writer;
    delete m_gate;
    if (m_readers) dep_memCloseSharedMemory(const_cast<int32_t*>(m_readers));
    if (m_noReaders) dep_eventDelete(m_noReaders);
}

int CMultiReadLock::IsOK() { return m_writer && m_gate && m_writer->IsOK() && m_gate->IsOK() ? 1 : 0; }

void CMultiReadLock::EnterExclusive() {
    m_gate->Enter();
    m_writer->Enter();
    // Readers already inside leave under the writer lock; the last one signals the event, which
    // only readers that passed the gate (none can now) reset.
    while (m_readers && __atomic_load_n(m_readers, __ATOMIC_ACQUIRE) != 0) {
        m_writer->Leave();
        dep_eventWait(m_noReaders, kForever);
        m_writer->Enter();
    }
    m_gate->Leave();
}

void CMultiReadLock::LeaveExclusive() { m_writer->Leave(); }

void CMultiReadLock::EnterShared() {
    m_gate->Enter();
    m_writer->Enter();
    // The event is set only when the count falls to 0, so the first reader's reset is enough: it
    // spares a kernel call for every reader that joins others.
    if (!m_readers || __atomic_add_fetch(m_readers, 1, __ATOMIC_ACQ_REL) == 1) dep_eventReset(m_noReaders);
    m_writer->Leave();
    m_gate->Leave();
}

void CMultiReadLock::LeaveShared() {
    m_writer->Enter();
    if (m_readers && __atomic_sub_fetch(m_readers, 1, __ATOMIC_ACQ_REL) == 0) dep_eventRelease(m_noReaders);
    m_writer->Leave();
}

CMultiReadLockLocal::CMultiReadLockLocal()
    : m_countLock(nullptr), m_gate(nullptr), m_noReaders(nullptr), m_readers(0) {
    dep_csCreate(&m_countLock);
    dep_csCreate(&m_gate);
    dep_eventCreate(nullptr, &m_noReaders, false, false);
}

CMultiReadLockLocal::~CMultiReadLockLocal() {
    dep_csDelete(m_countLock);
    dep_csDelete(m_gate);
    m_readers = 0;
    if (m_noReaders) dep_eventDelete(m_noReaders);
}

void CMultiReadLockLocal::EnterExclusive() {
    dep_csWait(m_gate);
    dep_csWait(m_countLock);
    while (m_readers != 0) {
        dep_csRelease(m_countLock);
        dep_eventWait(m_noReaders, kForever);
        dep_csWait(m_countLock);
    }
    dep_csRelease(m_gate);
}

void CMultiReadLockLocal::LeaveExclusive() { dep_csRelease(m_countLock); }

void CMultiReadLockLocal::EnterShared() {
    dep_csWait(m_gate);
    dep_csWait(m_countLock);
    if (++m_readers == 1) dep_eventReset(m_noReaders);
    dep_csRelease(m_countLock);
    dep_csRelease(m_gate);
}

void CMultiReadLockLocal::LeaveShared() {
    dep_csWait(m_countLock);
    if (--m_readers == 0) dep_eventRelease(m_noReaders);
    dep_csRelease(m_countLock);
}
