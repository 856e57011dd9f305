#include "kdrCmnOS.h"
#include "frame/win.h"

#include <string.h>

namespace {

uint64_t fileTime(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

void copyEntry(const WIN32_FIND_DATAW& fd, KdrFindData* data) {
    data->attributes = fd.dwFileAttributes;
    data->size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    data->lastWriteTime = fileTime(fd.ftLastWriteTime);
    static_assert(sizeof(data->name) == sizeof(fd.cFileName));
    memcpy(data->name, fd.cFileName, sizeof(data->name));
    data->name[259] = 0;
}

}  // namespace

extern "C" uint32_t KDR_CALL dep_fsFindFirst(const wchar_t* pattern, void** find, KdrFindData* data) {
    if (!pattern || !find || !data) return ERROR_INVALID_PARAMETER;
    *find = nullptr;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    copyEntry(fd, data);
    *find = h;
    return 0;
}

extern "C" uint32_t KDR_CALL dep_fsFindNext(void* find, KdrFindData* data) {
    if (!find || !data) return ERROR_INVALID_PARAMETER;
    WIN32_FIND_DATAW fd;
    if (!FindNextFileW(find, &fd)) return GetLastError();
    copyEntry(fd, data);
    return 0;
}

extern "C" uint32_t KDR_CALL dep_fsFindClose(void* find) {
    if (find) FindClose(find);
    return 0;
}
