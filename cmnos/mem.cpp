#include "kdrCmnOS.h"
#include "frame/win.h"

// gcc for mingw has no __try. The guarded routines are written in assembly so that their fault
// points and their recovery point are known: a vectored handler that sees an access or in-page fault
// inside one of them sets the result register and resumes at the routine's epilogue. The epilogue
// only pops what the prologue pushed, so resuming there from any point of the copy is sound.
asm(R"(
    .text
    .p2align 4
    .globl _kdr_guarded_copy
_kdr_guarded_copy:
    pushl %esi
    pushl %edi
    movl 12(%esp), %edi
    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    cld
    .globl _kdr_copy_begin
_kdr_copy_begin:
    movl %ecx, %edx
    shrl $2, %ecx
    rep movsl
    movl %edx, %ecx
    andl $3, %ecx
    rep movsb
    .globl _kdr_copy_end
_kdr_copy_end:
    xorl %eax, %eax
    .globl _kdr_copy_fault
_kdr_copy_fault:
    popl %edi
    popl %esi
    ret

    .p2align 4
    .globl _kdr_guarded_find
_kdr_guarded_find:
    pushl %edi
    movl 8(%esp), %edi
    movl 12(%esp), %ecx
    movl 16(%esp), %eax
    movl %ecx, %edx
    cld
    testl %ecx, %ecx
    jz 1f
    .globl _kdr_find_begin
_kdr_find_begin:
    repne scasb
    .globl _kdr_find_end
_kdr_find_end:
    jne 1f
    subl %ecx, %edx
    decl %edx
1:
    movl 20(%esp), %ecx
    movl %edx, (%ecx)
    xorl %eax, %eax
    .globl _kdr_find_fault
_kdr_find_fault:
    popl %edi
    ret
)");

extern "C" {
uint32_t kdr_guarded_copy(void* destination, const void* source, uint32_t count);
uint32_t kdr_guarded_find(const void* data, uint32_t count, uint32_t value, uint32_t* index);
extern char kdr_copy_begin[], kdr_copy_end[], kdr_copy_fault[];
extern char kdr_find_begin[], kdr_find_end[], kdr_find_fault[];
}

namespace {

bool within(DWORD ip, const char* begin, const char* end) {
    return ip >= reinterpret_cast<DWORD>(begin) && ip < reinterpret_cast<DWORD>(end);
}

LONG CALLBACK guardHandler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    if (rec->ExceptionCode != EXCEPTION_ACCESS_VIOLATION && rec->ExceptionCode != EXCEPTION_IN_PAGE_ERROR)
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT* ctx = info->ContextRecord;
    bool writing = rec->NumberParameters >= 1 && rec->ExceptionInformation[0] == 1;
    if (within(ctx->Eip, kdr_copy_begin, kdr_copy_end)) {
        ctx->Eax = writing ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
        ctx->Eip = reinterpret_cast<DWORD>(kdr_copy_fault);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (within(ctx->Eip, kdr_find_begin, kdr_find_end)) {
        ctx->Eax = ERROR_READ_FAULT;
        ctx->Eip = reinterpret_cast<DWORD>(kdr_find_fault);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The handler is installed on the first guarded call and removed when this library unloads, so that
// a host never keeps a handler that points into an unloaded module.
class GuardRegistration {
public:
    void ensure() {
        if (m_handler) return;
        INIT_ONCE* once = &m_once;
        InitOnceExecuteOnce(once, &GuardRegistration::install, this, nullptr);
    }
    ~GuardRegistration() {
        if (m_handler) RemoveVectoredExceptionHandler(m_handler);
    }

private:
    static BOOL CALLBACK install(INIT_ONCE*, void* self, void**) {
        static_cast<GuardRegistration*>(self)->m_handler = AddVectoredExceptionHandler(1, guardHandler);
        return TRUE;
    }
    INIT_ONCE m_once = INIT_ONCE_STATIC_INIT;
    void* volatile m_handler = nullptr;
};

GuardRegistration g_guard;

using Wow64Read = LONG(WINAPI*)(HANDLE, ULONG64, PVOID, ULONG64, PULONG64);

}  // namespace

extern "C" uint32_t KDR_CALL dep_memGuardedCopy(void* destination, const void* source, uint32_t count) {
    if (count == 0) return 0;
    g_guard.ensure();
    return kdr_guarded_copy(destination, source, count);
}

extern "C" uint32_t KDR_CALL dep_memGuardedFindByte(const void* data, uint32_t count, uint32_t value,
                                                    uint32_t* index) {
    if (!index) return ERROR_INVALID_PARAMETER;
    g_guard.ensure();
    return kdr_guarded_find(data, count, value & 0xFF, index);
}

extern "C" uint32_t KDR_CALL dep_memVirtualAlloc(void** address, uint32_t size, uint32_t type, uint32_t protect) {
    if (!address) return ERROR_INVALID_PARAMETER;
    void* block = VirtualAlloc(*address, size, type, protect);
    if (!block) return GetLastError();
    *address = block;
    return 0;
}

extern "C" uint32_t KDR_CALL dep_memVirtualFree(void* address, uint32_t size, uint32_t type) {
    if (!address) return ERROR_INVALID_PARAMETER;
    return VirtualFree(address, size, type) ? 0 : GetLastError();
}

extern "C" uint32_t KDR_CALL dep_memOpenProcess(uint32_t processId, void** process, uint32_t access) {
    if (!process) return ERROR_INVALID_PARAMETER;
    *process = OpenProcess(access, FALSE, processId);
    return *process ? 0 : GetLastError();
}

extern "C" uint32_t KDR_CALL dep_memReadProcessMemory(void* process, uint64_t address, uint32_t size, void* buffer) {
    if (!process || (!buffer && size)) return ERROR_INVALID_PARAMETER;
    if (address <= 0xFFFFFFFFull && 0xFFFFFFFFull - address >= size) {
        SIZE_T got = 0;
        if (ReadProcessMemory(process, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), buffer, size,
                              &got))
            return 0;
        return GetLastError();
    }
    // A 64-bit address of a 64-bit process, seen from this 32-bit one: only the WoW64 call reaches it.
    static Wow64Read read64 = reinterpret_cast<Wow64Read>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtWow64ReadVirtualMemory64")));
    if (!read64) return ERROR_NOT_SUPPORTED;
    ULONG64 got = 0;
    LONG status = read64(process, address, buffer, size, &got);
    if (status == 0) return 0;
    return got ? ERROR_PARTIAL_COPY : ERROR_READ_FAULT;
}

extern "C" uint32_t KDR_CALL dep_memCloseProcess(void* process) {
    if (!process) return ERROR_INVALID_HANDLE;
    return CloseHandle(process) ? 0 : GetLastError();
}
