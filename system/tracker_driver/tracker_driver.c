/* A stand-in for the product's change-journal tracker driver, so that the tracker client is tested
 * over a real device. It answers every control code of the client with the client's block layouts
 * and keeps its checkpoints in memory until the service stops.
 *
 * A checkpoint is keyed by the file's native path (upper-cased) and records what the driver can see
 * of the file when it was made: size, last-write and change times and file id. A file is unchanged
 * while all four are the same. A by-handle request is served through a duplicate of the caller's
 * handle; when that fails (the device host may not be able to reach the caller's handle table) the
 * request is answered "not valid", never "valid".
 *
 * Database requests: purge drops the checkpoints below a path (all without one) and answers how many;
 * clean drops those of changed files and answers the number of clean requests so far; clean obsolete
 * drops those of files that are gone and answers how many; save all and save database mark
 * checkpoints saved and answer how many; the committed count is the number of saved checkpoints; the
 * working folder is only kept.
 *
 * The device is named by the value "DeviceName" of the service key, else "REREvuviva". */
#include <ntifs.h>

#define TRACKER_TAG 0x6B72744Bu /* "Ktrk" */
#define TRACKER_DEVICE_TYPE 0x2A7C
#define TRACKER_CODE(fn) CTL_CODE(TRACKER_DEVICE_TYPE, (fn), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define MAX_NAME_CHARS 192
#define MAX_PATH_CHARS 32767
#define MAX_CHECKPOINTS 65536

enum {
    FN_CREATE_PATH = 1, FN_CREATE_HANDLE, FN_VALIDATE_PATH, FN_VALIDATE_HANDLE, FN_MASK_PATH, FN_MASK_HANDLE,
    FN_DELETE_PATH, FN_DELETE_HANDLE, FN_PURGE, FN_CLEAN, FN_COMMITTED, FN_WORKING_FOLDER, FN_CLEAN_OBSOLETE,
    FN_SAVE_ALL, FN_SAVE_DATABASE, FN_CHECK_VOLUME = 17
};

typedef struct FileState {
    LONGLONG size, lastWrite, change, fileId;
} FileState;

typedef struct Checkpoint {
    WCHAR* key; /* upper-cased native path */
    USHORT keyChars;
    ULONGLONG mask;
    FileState state;
    BOOLEAN saved;
} Checkpoint;

typedef struct Tracker {
    KMUTEX lock;
    Checkpoint* items;
    ULONG count, capacity;
    WCHAR workingFolder[260];
    ULONG cleanRequests;
    UNICODE_STRING link;
    WCHAR linkText[MAX_NAME_CHARS + 16];
} Tracker;

static Tracker g_tracker;

static WCHAR upperAscii(WCHAR c) { return c >= L'a' && c <= L'z' ? (WCHAR)(c - 32) : c; }

static void* allocate(SIZE_T bytes) { return ExAllocatePoolWithTag(NonPagedPool, bytes, TRACKER_TAG); }
static void release(void* p) {
    if (p) ExFreePoolWithTag(p, TRACKER_TAG);
}

/* ---- the request's file ---------------------------------------------------------------------- */

/* The target of the link \??\X: (the volume's device name) into target (capacity chars). */
static BOOLEAN driveTarget(WCHAR letter, WCHAR* target, USHORT capacity, USHORT* length) {
    WCHAR name[8] = {L'\\', L'?', L'?', L'\\', letter, L':', 0};
    UNICODE_STRING u, t;
    OBJECT_ATTRIBUTES oa;
    HANDLE link;
    NTSTATUS st;
    RtlInitUnicodeString(&u, name);
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    if (!NT_SUCCESS(ZwOpenSymbolicLinkObject(&link, GENERIC_READ, &oa))) return FALSE;
    t.Buffer = target;
    t.Length = 0;
    t.MaximumLength = (USHORT)(capacity * sizeof(WCHAR));
    st = ZwQuerySymbolicLinkObject(link, &t, NULL);
    ZwClose(link);
    if (!NT_SUCCESS(st) || t.Length == 0) return FALSE;
    *length = (USHORT)(t.Length / sizeof(WCHAR));
    return TRUE;
}

/* Under Wine a native device path cannot be opened as it is: the volume's device is found among the
 * drive links and the file is opened below the drive's link instead. */
static NTSTATUS openNative(const WCHAR* path, ULONG chars, HANDLE* file) {
    static volatile LONG lastLetter = 0; /* most requests name the drive of the one before */
    WCHAR target[260];
    LONG k;
    for (k = -1; k < 26; ++k) {
        const WCHAR letter = k < 0 ? (WCHAR)lastLetter : (WCHAR)(L'A' + k);
        USHORT n = 0, i;
        if (!letter || (k >= 0 && letter == (WCHAR)lastLetter)) continue;
        if (!driveTarget(letter, target, 260, &n) || n > chars) continue;
        for (i = 0; i < n && upperAscii(path[i]) == upperAscii(target[i]); ++i) {}
        if (i < n || (chars > n && path[n] != L'\\')) continue;
        {
            const ULONG restChars = chars - n;
            const SIZE_T bytes = (6 + restChars + 1) * sizeof(WCHAR);
            WCHAR* dos;
            UNICODE_STRING u;
            OBJECT_ATTRIBUTES oa;
            IO_STATUS_BLOCK io;
            NTSTATUS st;
            if (restChars > MAX_PATH_CHARS) return STATUS_OBJECT_NAME_INVALID;
            dos = (WCHAR*)allocate(bytes);
            if (!dos) return STATUS_INSUFFICIENT_RESOURCES;
            dos[0] = L'\\'; dos[1] = L'?'; dos[2] = L'?'; dos[3] = L'\\'; dos[4] = letter; dos[5] = L':';
            RtlCopyMemory(dos + 6, path + n, restChars * sizeof(WCHAR));
            dos[6 + restChars] = 0;
            u.Buffer = dos;
            u.Length = (USHORT)((6 + restChars) * sizeof(WCHAR));
            u.MaximumLength = u.Length;
            if ((6 + restChars) * sizeof(WCHAR) > 0xFFFE) {
                release(dos);
                return STATUS_OBJECT_NAME_INVALID;
            }
            InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
            st = ZwCreateFile(file, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &oa, &io, NULL, 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                              FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
            release(dos);
            lastLetter = letter;
            return st;
        }
    }
    return STATUS_OBJECT_PATH_NOT_FOUND;
}

/* A duplicate, in the driver's process, of the requesting process's handle. */
static NTSTATUS duplicateCallerHandle(PIRP irp, ULONG callerHandle, HANDLE* file) {
    PEPROCESS process = IoGetRequestorProcess(irp);
    CLIENT_ID id;
    OBJECT_ATTRIBUTES oa;
    HANDLE caller;
    NTSTATUS st;
    if (!process || !callerHandle) return STATUS_INVALID_HANDLE;
    id.UniqueProcess = PsGetProcessId(process);
    id.UniqueThread = NULL;
    InitializeObjectAttributes(&oa, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    st = ZwOpenProcess(&caller, PROCESS_DUP_HANDLE, &oa, &id);
    if (!NT_SUCCESS(st)) return st;
    st = ZwDuplicateObject(caller, (HANDLE)(ULONG_PTR)callerHandle, NtCurrentProcess(), file, 0, 0,
                           DUPLICATE_SAME_ACCESS);
    ZwClose(caller);
    return st;
}

static NTSTATUS stateOf(HANDLE file, FileState* state) {
    IO_STATUS_BLOCK io;
    FILE_BASIC_INFORMATION basic;
    FILE_STANDARD_INFORMATION standard;
    FILE_INTERNAL_INFORMATION internal;
    NTSTATUS st = ZwQueryInformationFile(file, &io, &basic, sizeof basic, FileBasicInformation);
    if (!NT_SUCCESS(st)) return st;
    st = ZwQueryInformationFile(file, &io, &standard, sizeof standard, FileStandardInformation);
    if (!NT_SUCCESS(st)) return st;
    if (!NT_SUCCESS(ZwQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation)))
        internal.IndexNumber.QuadPart = 0;
    state->size = standard.EndOfFile.QuadPart;
    state->lastWrite = basic.LastWriteTime.QuadPart;
    state->change = basic.ChangeTime.QuadPart;
    state->fileId = internal.IndexNumber.QuadPart;
    return STATUS_SUCCESS;
}

/* The native path of an open file, from its object name "\??\X:\..." (what Wine reports). */
static NTSTATUS nativeNameOf(HANDLE file, WCHAR** key, USHORT* keyChars) {
    ULONG got = 0, bytes = sizeof(OBJECT_NAME_INFORMATION) + 2 * 1024;
    POBJECT_NAME_INFORMATION name = (POBJECT_NAME_INFORMATION)allocate(bytes);
    NTSTATUS st;
    WCHAR target[260];
    USHORT targetChars = 0;
    ULONG chars, restChars, i;
    if (!name) return STATUS_INSUFFICIENT_RESOURCES;
    st = ZwQueryObject(file, ObjectNameInformation, name, bytes, &got);
    if ((st == STATUS_BUFFER_OVERFLOW || st == STATUS_INFO_LENGTH_MISMATCH || st == STATUS_BUFFER_TOO_SMALL) &&
        got > bytes && got <= sizeof(OBJECT_NAME_INFORMATION) + 0x10000) {
        release(name);
        bytes = got;
        name = (POBJECT_NAME_INFORMATION)allocate(bytes);
        if (!name) return STATUS_INSUFFICIENT_RESOURCES;
        st = ZwQueryObject(file, ObjectNameInformation, name, bytes, &got);
    }
    if (!NT_SUCCESS(st)) {
        release(name);
        return st;
    }
    chars = name->Name.Length / sizeof(WCHAR);
    if (chars < 6 || name->Name.Buffer[0] != L'\\' || name->Name.Buffer[1] != L'?' || name->Name.Buffer[2] != L'?' ||
        name->Name.Buffer[3] != L'\\' || name->Name.Buffer[5] != L':' ||
        !driveTarget(upperAscii(name->Name.Buffer[4]), target, 260, &targetChars)) {
        release(name);
        return STATUS_OBJECT_NAME_INVALID;
    }
    restChars = chars - 6;
    *key = (WCHAR*)allocate((targetChars + restChars + 1) * sizeof(WCHAR));
    if (!*key) {
        release(name);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (i = 0; i < targetChars; ++i) (*key)[i] = upperAscii(target[i]);
    for (i = 0; i < restChars; ++i) (*key)[targetChars + i] = upperAscii(name->Name.Buffer[6 + i]);
    (*key)[targetChars + restChars] = 0;
    *keyChars = (USHORT)(targetChars + restChars);
    release(name);
    return STATUS_SUCCESS;
}

/* What one checkpoint request names: its key and the file's current state (when it could be seen). */
typedef struct Subject {
    WCHAR* key;
    USHORT keyChars;
    BOOLEAN seen;
    FileState state;
} Subject;

static void subjectFree(Subject* s) { release(s->key); }

static NTSTATUS subjectByPath(const WCHAR* path, ULONG chars, Subject* s) {
    HANDLE file;
    ULONG i;
    RtlZeroMemory(s, sizeof *s);
    if (chars == 0 || chars > MAX_PATH_CHARS) return STATUS_INVALID_PARAMETER;
    s->key = (WCHAR*)allocate((chars + 1) * sizeof(WCHAR));
    if (!s->key) return STATUS_INSUFFICIENT_RESOURCES;
    for (i = 0; i < chars; ++i) s->key[i] = upperAscii(path[i]);
    s->key[chars] = 0;
    s->keyChars = (USHORT)chars;
    if (NT_SUCCESS(openNative(path, chars, &file))) {
        s->seen = NT_SUCCESS(stateOf(file, &s->state));
        ZwClose(file);
    }
    return STATUS_SUCCESS;
}

static NTSTATUS subjectByHandle(PIRP irp, ULONG callerHandle, Subject* s) {
    HANDLE file;
    NTSTATUS st;
    RtlZeroMemory(s, sizeof *s);
    st = duplicateCallerHandle(irp, callerHandle, &file);
    if (!NT_SUCCESS(st)) return st;
    st = nativeNameOf(file, &s->key, &s->keyChars);
    if (NT_SUCCESS(st)) s->seen = NT_SUCCESS(stateOf(file, &s->state));
    ZwClose(file);
    return st;
}

/* ---- the checkpoints (under the lock) -------------------------------------------------------- */

static BOOLEAN sameState(const FileState* a, const FileState* b) {
    return a->size == b->size && a->lastWrite == b->lastWrite && a->change == b->change && a->fileId == b->fileId;
}

static LONG findCheckpoint(const WCHAR* key, USHORT chars) {
    ULONG i;
    for (i = 0; i < g_tracker.count; ++i)
        if (g_tracker.items[i].keyChars == chars && RtlCompareMemory(g_tracker.items[i].key, key, chars * sizeof(WCHAR)) ==
                                                         chars * sizeof(WCHAR))
            return (LONG)i;
    return -1;
}

static void removeCheckpoint(ULONG index) {
    release(g_tracker.items[index].key);
    g_tracker.items[index] = g_tracker.items[g_tracker.count - 1];
    --g_tracker.count;
}

/* Is the checkpoint's file still as it was? */
static BOOLEAN stillUnchanged(const Checkpoint* c) {
    HANDLE file;
    FileState now;
    BOOLEAN same = FALSE;
    if (NT_SUCCESS(openNative(c->key, c->keyChars, &file))) {
        same = NT_SUCCESS(stateOf(file, &now)) && sameState(&now, &c->state);
        ZwClose(file);
    }
    return same;
}

static BOOLEAN belowPath(const Checkpoint* c, const WCHAR* path, ULONG chars) {
    ULONG i;
    if (chars == 0) return TRUE;
    if (c->keyChars < chars) return FALSE;
    for (i = 0; i < chars; ++i)
        if (c->key[i] != upperAscii(path[i])) return FALSE;
    return TRUE;
}

/* The checkpoint requests; out is the 16-byte output: answer at 0, mask at 8. */
static void checkpointRequest(ULONG fn, const Subject* s, ULONGLONG mask, ULONG* answer, ULONGLONG* maskOut) {
    LONG at = findCheckpoint(s->key, s->keyChars);
    Checkpoint* c = at >= 0 ? &g_tracker.items[at] : NULL;
    const BOOLEAN valid = c && s->seen && sameState(&c->state, &s->state);
    *answer = 0;
    *maskOut = 0;
    switch (fn) {
    case FN_CREATE_PATH:
    case FN_CREATE_HANDLE:
        if (!s->seen) return;
        if (c && valid) {
            c->mask |= mask;
        } else if (c) {
            c->state = s->state;
            c->mask = mask;
            c->saved = FALSE;
        } else {
            if (g_tracker.count == g_tracker.capacity) {
                ULONG capacity = g_tracker.capacity ? g_tracker.capacity * 2 : 64;
                Checkpoint* grown;
                if (capacity > MAX_CHECKPOINTS) return;
                grown = (Checkpoint*)allocate(capacity * sizeof(Checkpoint));
                if (!grown) return;
                if (g_tracker.count) RtlCopyMemory(grown, g_tracker.items, g_tracker.count * sizeof(Checkpoint));
                release(g_tracker.items);
                g_tracker.items = grown;
                g_tracker.capacity = capacity;
            }
            c = &g_tracker.items[g_tracker.count];
            c->key = (WCHAR*)allocate((s->keyChars + 1) * sizeof(WCHAR));
            if (!c->key) return;
            RtlCopyMemory(c->key, s->key, (s->keyChars + 1) * sizeof(WCHAR));
            c->keyChars = s->keyChars;
            c->state = s->state;
            c->mask = mask;
            c->saved = FALSE;
            ++g_tracker.count;
        }
        *answer = 1;
        return;
    case FN_VALIDATE_PATH:
    case FN_VALIDATE_HANDLE:
        /* Valid while the file is unchanged and the checkpoint carries every asked-for bit. */
        *answer = valid && (c->mask & mask) == mask ? 1 : 0;
        return;
    case FN_MASK_PATH:
    case FN_MASK_HANDLE:
        if (valid) {
            *answer = 1;
            *maskOut = c->mask;
        }
        return;
    case FN_DELETE_PATH:
    case FN_DELETE_HANDLE:
        if (!c) return;
        /* Mask 0 deletes the whole checkpoint, else only those bits. */
        c->mask &= ~mask;
        if (mask == 0 || c->mask == 0) removeCheckpoint((ULONG)at);
        *answer = 1;
        return;
    case FN_CHECK_VOLUME:
        *answer = s->seen ? 1 : 0;
        return;
    }
}

static ULONG databaseRequest(ULONG fn, const WCHAR* path, ULONG chars) {
    ULONG i, n = 0;
    switch (fn) {
    case FN_PURGE:
        for (i = g_tracker.count; i-- > 0;)
            if (belowPath(&g_tracker.items[i], path, chars)) {
                removeCheckpoint(i);
                ++n;
            }
        return n;
    case FN_CLEAN:
        /* Drops the checkpoints of changed files; answers how many clean requests came so far. */
        for (i = g_tracker.count; i-- > 0;)
            if (!stillUnchanged(&g_tracker.items[i])) removeCheckpoint(i);
        return ++g_tracker.cleanRequests;
    case FN_CLEAN_OBSOLETE:
        for (i = g_tracker.count; i-- > 0;) {
            HANDLE file;
            if (NT_SUCCESS(openNative(g_tracker.items[i].key, g_tracker.items[i].keyChars, &file))) {
                ZwClose(file);
            } else {
                removeCheckpoint(i);
                ++n;
            }
        }
        return n;
    case FN_COMMITTED:
        for (i = 0; i < g_tracker.count; ++i)
            if (g_tracker.items[i].saved) ++n;
        return n;
    case FN_WORKING_FOLDER:
        if (chars >= 260) return 0;
        RtlCopyMemory(g_tracker.workingFolder, path, chars * sizeof(WCHAR));
        g_tracker.workingFolder[chars] = 0;
        return 1;
    case FN_SAVE_ALL:
    case FN_SAVE_DATABASE:
        for (i = 0; i < g_tracker.count; ++i)
            if (fn == FN_SAVE_ALL || belowPath(&g_tracker.items[i], path, chars)) {
                g_tracker.items[i].saved = TRUE;
                ++n;
            }
        return n;
    }
    return 0;
}

/* ---- dispatch -------------------------------------------------------------------------------- */

/* The length in characters of a NUL-terminated UTF-16 path filling bytes [0, length), or -1. */
static LONG pathChars(const UCHAR* bytes, ULONG length) {
    const WCHAR* p = (const WCHAR*)bytes;
    ULONG chars = length / sizeof(WCHAR), i;
    if (length % sizeof(WCHAR) || chars == 0) return -1;
    for (i = 0; i < chars; ++i)
        if (p[i] == 0) return i + 1 == chars ? (LONG)i : -1;
    return -1;
}

static NTSTATUS control(PIRP irp, ULONG code, UCHAR* buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information) {
    const ULONG fn = (code >> 2) & 0xFFF;
    if (code != TRACKER_CODE(fn)) return STATUS_INVALID_DEVICE_REQUEST;
    if ((fn >= FN_CREATE_PATH && fn <= FN_DELETE_HANDLE) || fn == FN_CHECK_VOLUME) {
        const BOOLEAN byHandle = fn == FN_CHECK_VOLUME || fn % 2 == 0;
        ULONGLONG mask;
        ULONG answer = 0;
        ULONGLONG maskOut = 0;
        Subject s;
        NTSTATUS st;
        if (outLength < 16) return STATUS_BUFFER_TOO_SMALL;
        if (inLength < 8) return STATUS_INVALID_PARAMETER;
        RtlCopyMemory(&mask, buffer, 8);
        if (byHandle) {
            ULONG handle;
            if (inLength != 16) return STATUS_INVALID_PARAMETER;
            RtlCopyMemory(&handle, buffer + 8, 4);
            st = subjectByHandle(irp, handle, &s);
        } else {
            LONG chars = pathChars(buffer + 8, inLength - 8);
            if (chars <= 0) return STATUS_INVALID_PARAMETER;
            st = subjectByPath((const WCHAR*)(buffer + 8), (ULONG)chars, &s);
        }
        if (NT_SUCCESS(st)) {
            KeWaitForSingleObject(&g_tracker.lock, Executive, KernelMode, FALSE, NULL);
            checkpointRequest(fn, &s, mask, &answer, &maskOut);
            KeReleaseMutex(&g_tracker.lock, FALSE);
        }
        /* A request that could not be served is answered, not failed: "not valid". */
        subjectFree(&s);
        RtlZeroMemory(buffer, 16);
        RtlCopyMemory(buffer, &answer, 4);
        RtlCopyMemory(buffer + 8, &maskOut, 8);
        *information = 16;
        return STATUS_SUCCESS;
    }
    if (fn >= FN_PURGE && fn <= FN_SAVE_DATABASE) {
        const BOOLEAN takesPath = fn == FN_PURGE || fn == FN_WORKING_FOLDER || fn == FN_SAVE_DATABASE;
        LONG chars = 0;
        WCHAR* path = NULL;
        ULONG answer;
        if (outLength < 4) return STATUS_BUFFER_TOO_SMALL;
        if (inLength) {
            if (!takesPath) return STATUS_INVALID_PARAMETER;
            chars = pathChars(buffer, inLength);
            if (chars < 0) return STATUS_INVALID_PARAMETER;
            path = (WCHAR*)allocate((chars + 1) * sizeof(WCHAR));
            if (!path) return STATUS_INSUFFICIENT_RESOURCES;
            RtlCopyMemory(path, buffer, (chars + 1) * sizeof(WCHAR));
        }
        KeWaitForSingleObject(&g_tracker.lock, Executive, KernelMode, FALSE, NULL);
        answer = databaseRequest(fn, path ? path : L"", (ULONG)chars);
        KeReleaseMutex(&g_tracker.lock, FALSE);
        release(path);
        RtlCopyMemory(buffer, &answer, 4);
        *information = 4;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

static NTSTATUS NTAPI dispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG_PTR information = 0;
    NTSTATUS st = control(irp, sp->Parameters.DeviceIoControl.IoControlCode, (UCHAR*)irp->AssociatedIrp.SystemBuffer,
                          sp->Parameters.DeviceIoControl.InputBufferLength,
                          sp->Parameters.DeviceIoControl.OutputBufferLength, &information);
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = NT_SUCCESS(st) ? information : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

static NTSTATUS NTAPI dispatchOpenClose(PDEVICE_OBJECT device, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

static void NTAPI unload(PDRIVER_OBJECT driver) {
    ULONG i;
    IoDeleteSymbolicLink(&g_tracker.link);
    if (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
    for (i = 0; i < g_tracker.count; ++i) release(g_tracker.items[i].key);
    release(g_tracker.items);
    g_tracker.items = NULL;
    g_tracker.count = g_tracker.capacity = 0;
}

/* The device name from the service key's "DeviceName" value into name (MAX_NAME_CHARS + 1). */
static void deviceName(PUNICODE_STRING registryPath, WCHAR* name) {
    static const WCHAR fallback[] = L"REREvuviva";
    UNICODE_STRING valueName;
    OBJECT_ATTRIBUTES oa;
    HANDLE key;
    UCHAR data[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + (MAX_NAME_CHARS + 1) * sizeof(WCHAR)];
    PKEY_VALUE_PARTIAL_INFORMATION value = (PKEY_VALUE_PARTIAL_INFORMATION)data;
    ULONG got = 0;
    RtlCopyMemory(name, fallback, sizeof fallback);
    InitializeObjectAttributes(&oa, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &oa))) return;
    RtlInitUnicodeString(&valueName, L"DeviceName");
    if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, value, sizeof data, &got)) &&
        value->Type == REG_SZ && value->DataLength >= 2 * sizeof(WCHAR) &&
        value->DataLength <= MAX_NAME_CHARS * sizeof(WCHAR)) {
        ULONG chars = value->DataLength / sizeof(WCHAR), i;
        for (i = 0; i < chars && ((const WCHAR*)value->Data)[i]; ++i) name[i] = ((const WCHAR*)value->Data)[i];
        name[i] = 0;
        if (i == 0) RtlCopyMemory(name, fallback, sizeof fallback);
    }
    ZwClose(key);
}

/* prefix + name into out (room for MAX_NAME_CHARS + 16). */
static void joinName(WCHAR* out, const WCHAR* prefix, const WCHAR* name) {
    ULONG n = 0;
    while (*prefix) out[n++] = *prefix++;
    while (*name) out[n++] = *name++;
    out[n] = 0;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    WCHAR name[MAX_NAME_CHARS + 1];
    WCHAR deviceText[MAX_NAME_CHARS + 16];
    UNICODE_STRING device;
    PDEVICE_OBJECT object;
    NTSTATUS st;
    RtlZeroMemory(&g_tracker, sizeof g_tracker);
    KeInitializeMutex(&g_tracker.lock, 0);
    deviceName(registryPath, name);
    joinName(deviceText, L"\\Device\\", name);
    joinName(g_tracker.linkText, L"\\DosDevices\\", name);
    RtlInitUnicodeString(&device, deviceText);
    RtlInitUnicodeString(&g_tracker.link, g_tracker.linkText);
    st = IoCreateDevice(driver, 0, &device, FILE_DEVICE_UNKNOWN, 0, FALSE, &object);
    if (!NT_SUCCESS(st)) return st;
    st = IoCreateSymbolicLink(&g_tracker.link, &device);
    if (st == STATUS_OBJECT_NAME_COLLISION) {
        /* A link left behind by a device host that ended without unloading us. */
        IoDeleteSymbolicLink(&g_tracker.link);
        st = IoCreateSymbolicLink(&g_tracker.link, &device);
    }
    if (!NT_SUCCESS(st)) {
        IoDeleteDevice(object);
        return st;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = dispatchOpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatchOpenClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
