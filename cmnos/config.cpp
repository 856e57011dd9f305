#include "kdrCmnOS.h"
#include "frame/win.h"

#include <sddl.h>

#include <string>

extern "C" uint32_t KDR_CALL dep_fsCreateFolder(const wchar_t* path, void* security, uint32_t) {
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    auto isFolder = [](const std::wstring& p) {
        DWORD a = GetFileAttributesW(p.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    };
    std::wstring full(path);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    if (full.empty() || isFolder(full)) return 0;
    auto* sa = static_cast<SECURITY_ATTRIBUTES*>(security);
    if (CreateDirectoryW(full.c_str(), sa)) return 0;
    DWORD rc = GetLastError();
    if (rc != ERROR_PATH_NOT_FOUND) return isFolder(full) ? 0 : rc;
    // A parent is missing: create it first, then retry this level once.
    size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut == 0) return rc;
    std::wstring parent = full.substr(0, cut);
    if (parent.size() == 2 && parent[1] == L':') return rc;
    if (uint32_t up = dep_fsCreateFolder(parent.c_str(), security, 0)) return up;
    if (CreateDirectoryW(full.c_str(), sa) || isFolder(full)) return 0;
    return GetLastError();
}

namespace {

SECURITY_ATTRIBUTES g_publicDir;
bool g_publicDirBuilt = false;

// Everyone may read, write and delete inside the folder but not change its permissions or owner.
BOOL CALLBACK buildPublicDirSecurity(PINIT_ONCE, PVOID, PVOID*) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301BF;;;WD)",
                                                             SDDL_REVISION_1, &sd, nullptr)) {
        g_publicDir = SECURITY_ATTRIBUTES{sizeof g_publicDir, sd, FALSE};
        g_publicDirBuilt = true;
    }
    return TRUE;
}

}  // namespace

extern "C" void* KDR_CALL dep_secGetPublicDirSecurity(void) {
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&once, buildPublicDirSecurity, nullptr, nullptr);
    return g_publicDirBuilt ? &g_publicDir : nullptr;
}

extern "C" uint32_t KDR_CALL dep_strSetEnvVar(const wchar_t* name, const wchar_t* value) {
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    return SetEnvironmentVariableW(name, value) ? 0 : GetLastError();
}

// gcc for mingw has no __try. The guarded call saves the callee-saved registers and its stack pointer;
// a vectored handler that sees a fault on a thread inside a guarded call puts that stack pointer back
// and resumes at the call's epilogue, which restores the registers and returns the fault result.
asm(R"(
    .text
    .p2align 4
    .globl _kdr_guarded_call
_kdr_guarded_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 28(%esp), %eax
    movl %esp, (%eax)
    movl 24(%esp), %eax
    movl 20(%esp), %ecx
    pushl %eax
    call *%ecx
    addl $4, %esp
    .globl _kdr_guarded_resume
_kdr_guarded_resume:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

extern "C" {
uint32_t kdr_guarded_call(KdrGuardedRoutine routine, void* context, uint32_t* savedStack);
extern char kdr_guarded_resume[];
}

namespace {

struct GuardFrame {
    uint32_t stack;
    uint32_t faultResult;
    uintptr_t viewStart;
    uintptr_t viewEnd;
    GuardFrame* outer;
};

DWORD g_guardSlot = TLS_OUT_OF_INDEXES;

// Only a fault on the memory a call guards is its business: the innermost call whose view holds the
// faulting address is abandoned. Every other fault (a wild pointer, a stack overflow) goes on to the
// process's own handling, so that a real memory bug is not turned into an error code.
LONG CALLBACK guardedCallHandler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    DWORD code = record->ExceptionCode;
    if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_IN_PAGE_ERROR) return EXCEPTION_CONTINUE_SEARCH;
    if (record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t address = record->ExceptionInformation[1];
    auto* frame = static_cast<GuardFrame*>(TlsGetValue(g_guardSlot));
    while (frame && !(frame->stack && address >= frame->viewStart && address < frame->viewEnd)) frame = frame->outer;
    if (!frame) return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT* ctx = info->ContextRecord;
    ctx->Esp = frame->stack;
    ctx->Eax = frame->faultResult;
    ctx->Eip = reinterpret_cast<DWORD>(kdr_guarded_resume);
    ctx->EFlags &= ~0x400u;  // the direction flag, as compiled code expects it
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Installed on first use, removed when this library unloads, so that no handler outlives its code.
class GuardedCallHandler {
public:
    bool ensure() {
        InitOnceExecuteOnce(&once_, install, this, nullptr);
        return handler_ != nullptr;
    }
    ~GuardedCallHandler() {
        if (handler_) RemoveVectoredExceptionHandler(handler_);
    }

private:
    static BOOL CALLBACK install(PINIT_ONCE, PVOID self, PVOID*) {
        g_guardSlot = TlsAlloc();
        if (g_guardSlot != TLS_OUT_OF_INDEXES)
            static_cast<GuardedCallHandler*>(self)->handler_ = AddVectoredExceptionHandler(1, guardedCallHandler);
        return TRUE;
    }
    INIT_ONCE once_ = INIT_ONCE_STATIC_INIT;
    void* handler_ = nullptr;
};

GuardedCallHandler g_guardedCalls;

}  // namespace

extern "C" uint32_t KDR_CALL dep_memGuardedCall(KdrGuardedRoutine routine, void* context, const void* view,
                                                uint32_t viewSize, uint32_t faultResult) {
    if (!routine) return ERROR_INVALID_PARAMETER;
    if (!g_guardedCalls.ensure()) return routine(context);
    const uintptr_t start = reinterpret_cast<uintptr_t>(view);
    // A view that would wrap around the address space ends at its top.
    const uintptr_t end = viewSize > UINTPTR_MAX - start ? UINTPTR_MAX : start + viewSize;
    auto* outer = static_cast<GuardFrame*>(TlsGetValue(g_guardSlot));
    GuardFrame frame{0, faultResult, start, end, outer};
    TlsSetValue(g_guardSlot, &frame);
    uint32_t rc = kdr_guarded_call(routine, context, &frame.stack);
    TlsSetValue(g_guardSlot, outer);
    return rc;
}
