#include "frame/sibling_bind.h"

#include "frame/win.h"
#include "frame/module.h"

#include <wchar.h>

namespace kdr::frame {

volatile long g_bindGeneration = 0;

namespace {

SRWLOCK g_bindLock = SRWLOCK_INIT;
HMODULE g_modules[2] = {nullptr, nullptr};
const wchar_t* const kFileNames[2] = {L"kdrCmnOS.dll", L"kdrCmnIS.dll"};
// Longest path of a sibling, in characters, without the terminator.
constexpr size_t kMaxComposedPath = MAX_PATH - 1;

bool startsWithKdr(const wchar_t* name) {
    return _wcsnicmp(name, L"kdr", 3) == 0;
}

// Loads a library the way every delay-bound one is loaded: ours from our own folder with the altered
// search path (so their dependencies are found there too), anything else by its bare name. Only the
// composed path is held to MAX_PATH; our own file's path may be longer when its name is. A file name
// has at most 255 characters, so a path that does not fit 2 x MAX_PATH has a folder too long anyway.
HMODULE loadBound(const wchar_t* fileName) {
    if (!startsWithKdr(fileName)) return LoadLibraryW(fileName);
    wchar_t path[2 * MAX_PATH];
    DWORD n = GetModuleFileNameW(moduleHandle(), path, 2 * MAX_PATH);
    if (n == 0) return nullptr;
    const wchar_t* slash = n < 2 * MAX_PATH ? wcsrchr(path, L'\\') : nullptr;
    size_t folderLength = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    size_t nameLength = wcslen(fileName);
    if (n >= 2 * MAX_PATH || folderLength + nameLength > kMaxComposedPath) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nullptr;
    }
    wmemcpy(path + folderLength, fileName, nameLength + 1);
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

void* bindEntry(Sibling which, const char* name, EntrySlot& slot) {
    int idx = static_cast<int>(which);
    AcquireSRWLockExclusive(&g_bindLock);
    long generation = g_bindGeneration;
    if (!g_modules[idx]) g_modules[idx] = loadBound(kFileNames[idx]);
    DWORD lastError = GetLastError();
    void* fn = g_modules[idx] ? reinterpret_cast<void*>(GetProcAddress(g_modules[idx], name)) : nullptr;
    if (!fn) {
        if (g_modules[idx] || lastError == 0) lastError = ERROR_PROC_NOT_FOUND;
        ReleaseSRWLockExclusive(&g_bindLock);
        SetLastError(lastError);
        return nullptr;
    }
    SetLastError(lastError);
    slot.fn = fn;
    MemoryBarrier();
    slot.generation = generation;
    ReleaseSRWLockExclusive(&g_bindLock);
    return fn;
}

uint32_t bindError() { return GetLastError(); }

void unloadSiblings() {
    AcquireSRWLockExclusive(&g_bindLock);
    InterlockedIncrement(&g_bindGeneration);
    for (HMODULE& m : g_modules) {
        if (m) FreeLibrary(m);
        m = nullptr;
    }
    ReleaseSRWLockExclusive(&g_bindLock);
}

bool siblingLoaded(Sibling which) {
    AcquireSRWLockShared(&g_bindLock);
    bool loaded = g_modules[static_cast<int>(which)] != nullptr;
    ReleaseSRWLockShared(&g_bindLock);
    return loaded;
}

}  // namespace kdr::frame
