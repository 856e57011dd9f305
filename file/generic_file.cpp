// CGenericFile: the object, its four kinds of content, opening, closing, copies and moves.
#include "kdrbs/file.h"

#include "file/internal.h"
#include "frame/os_owner.h"
#include "frame/settings.h"
#include "kdrCmnOS.h"

#include <new>
#include <string.h>

using namespace kdr::file;

namespace {

constexpr uint32_t kProcessVmRead = 0x10;  // PROCESS_VM_READ

// A nonzero create decides alone; write counts only for existing files, where anything but 1 and 0
// selects the alternative read mode.
uint32_t openModeFor(int create, signed char write, bool share) {
    uint32_t mode;
    if (create)
        mode = KDR_OPEN_MODE_CREATE;
    else if (write == 1)
        mode = KDR_OPEN_MODE_READWRITE;
    else if (write == 0)
        mode = KDR_OPEN_MODE_READ;
    else
        mode = KDR_OPEN_MODE_READ_ALT;
    if (share) mode |= KDR_OPEN_SHARE_WRITE | KDR_OPEN_SHARE_DELETE;
    return mode;
}

// Moves the option field of the open flags to its place in the open mode: 0x400 becomes option 4,
// the one openNamed pairs with the temporary attribute. Fields below 0x400 add nothing.
uint32_t optionMode(unsigned long flags) {
    unsigned long field = flags & KDR_GF_OPTION_MASK;
    return field >= 0x400 ? static_cast<uint32_t>(field >> 8) << KDR_OPEN_OPTION_SHIFT : 0;
}

}  // namespace

CGenericFile::CGenericFile() { resetState(); }

CGenericFile::CGenericFile(const CGenericFile& other) {
    // The assignment starts with _Close, which acts on the handle, the window and the flags, so
    // these need values first.
    resetState();
    *this = other;
}

// A constructor returns no code: after a failed open the reason is in m_error.
CGenericFile::CGenericFile(const std::wstring& name, int write, int create, bool share) {
    InitFile(name);
    InitFile(write, create, share, 0, 0);
}

CGenericFile::CGenericFile(const wchar_t* name, int write, int create, bool share) {
    InitFile(name);
    InitFile(write, create, share, 0, 0);
}

CGenericFile::CGenericFile(const std::wstring& name, unsigned int size) {
    InitFile(name);
    InitFile(size);
}

CGenericFile::CGenericFile(const wchar_t* name, unsigned int size) {
    InitFile(name);
    InitFile(size);
}

CGenericFile::CGenericFile(unsigned int size) {
    resetState();
    InitFile(size);
}

CGenericFile::CGenericFile(const void* block, unsigned int size) {
    resetState();
    InitFile(block, size, false);
}

CGenericFile::~CGenericFile() { _Close(); }

// Forgets the file object and the window without releasing them, so an object that still holds
// either must go through _Close first. The name is left as it is.
void CGenericFile::resetState() {
    m_share = false;
    m_write = 0;
    m_memOnly = false;
    m_opened = false;
    m_userMemory = false;
    m_simulated = false;
    m_privileged = false;
    m_writableMap = 0;
    m_position = 0;
    m_mapOff = 0;
    m_size = 0;
    m_file = nullptr;
    m_window = nullptr;
    m_mapSize = 0;
    m_sfl = kdr::frame::defaultMappingWindow();
    m_depth = 0;
    m_attributes = kUnsetAttributes;
    m_error = 0;
}

unsigned long CGenericFile::InitFile(const std::wstring& name) { return InitFile(name.c_str()); }

// Only stores the name and default state; the file is opened by a later InitFile with modes. Null
// counts as an empty name.
unsigned long CGenericFile::InitFile(const wchar_t* name) {
    resetState();
    m_name = name ? name : L"";
    return 0;
}

unsigned long CGenericFile::InitFile(const std::wstring& name, unsigned long attributes) {
    return InitFile(name.c_str(), attributes);
}

// Attributes given here spare the later open its own query. The caller vouches for them: the
// device and folder checks then rely on this value.
unsigned long CGenericFile::InitFile(const wchar_t* name, unsigned long attributes) {
    InitFile(name);
    m_attributes = attributes;
    return 0;
}

void CGenericFile::setModes(int write, bool share, unsigned long flags) {
    m_share = share;
    m_write = static_cast<signed char>(write);
    // Write access wins over the alternative read mode. The -1 also keeps the open from calling
    // ResetFileTime, which is done for 0 only.
    if ((flags & KDR_GF_READ_ALT) && m_write <= 0) m_write = -1;
    m_simulated = flags & KDR_GF_SIMULATED;
    m_privileged = flags & KDR_GF_PRIVILEGED;
    m_writableMap = (flags & KDR_GF_WRITABLE_MAP) ? 1 : 0;
}

unsigned long CGenericFile::openNamed(const wchar_t* path, unsigned long mode) {
    const kdr::own::UniqueOsLongPath longPath(dep_fsUseNTLongPath(path) ? dep_fsGetNTLongPath(path) : nullptr);
    uint32_t attributes = (mode & KDR_OPEN_OPTION_MASK) == (4u << KDR_OPEN_OPTION_SHIFT) ? kTemporaryAttribute : 0;
    unsigned long rc = dep_fsOpenFile(longPath ? longPath.get() : path, mode, &m_file, attributes);
    if (rc) m_file = nullptr;
    return rc;
}

// Opens the file named by m_name. A failed attribute query or a device name returns before
// anything is closed, so a file already open stays open; a failure after that point leaves the
// object closed.
unsigned long CGenericFile::InitFile(int write, int create, bool share, unsigned long flags, unsigned int size) {
    const wchar_t* path = m_name;
    uint32_t found = static_cast<uint32_t>(m_attributes);
    if (!create) {
        if (found == kUnsetAttributes) {
            if (unsigned long rc = dep_fsGetFileAttributes(path, &found)) return m_error = rc;
        }
        if (found & kDeviceAttribute) return m_error = KDR_ERROR_NAME_IS_DEVICE;
    }
    // finishOpen resets the window limit only if the simulated state changes, so a limit set
    // earlier survives a reopen of the same kind.
    bool oldSimulated = m_simulated;
    setModes(create ? 1 : write, share, flags);

    uint32_t mode = openModeFor(create, m_write, share);
    // A negative create adds the create-new flag to the create mode; a positive one uses the
    // create mode alone.
    if (create < 0) mode |= KDR_OPEN_CREATE_NEW;
    if (m_privileged) mode |= KDR_OPEN_BACKUP;
    mode |= optionMode(flags);
    bool temporary = (flags & KDR_GF_OPTION_MASK) == KDR_GF_OPTION_TEMP;

    // The levels of direct access end before their file is closed, and both happen before
    // openNamed overwrites m_file.
    if (m_file) {
        closeAllLevels(nullptr);
        dep_fsCloseFile(m_file);
        m_file = nullptr;
    }
    if (unsigned long rc = openNamed(path, mode)) {
        m_error = rc;
        _Close();
        return rc;
    }
    m_opened = true;
    if (dep_fsGetHandleFlags(m_file) & KDR_HANDLE_NOT_MAPPABLE)
        m_simulated = true;
    else if (m_write == 0)
        ResetFileTime();

    m_attributes = create ? (temporary ? kTemporaryAttribute : 0) : found;
    bool folder = m_attributes & kFolderAttribute;
    m_size = (folder || create) ? 0 : dep_fsGetFileSizeHandle(m_file);
    // A folder has no content to map, so a request for direct access is dropped and the open can
    // still succeed.
    if (folder) flags &= ~static_cast<unsigned long>(KDR_GF_DIRECT);
    m_error = 0;
    return finishOpen(flags, size, m_simulated != oldSimulated);
}

unsigned long CGenericFile::finishOpen(unsigned long flags, unsigned int size, bool simulatedChanged) {
    if (flags & KDR_GF_DIRECT) {
        unsigned long rc = 0;
        // A new or shorter file opened for writing grows to the size its window is to hold: a view
        // cannot reach past the end of what is there.
        if (size > m_size && m_write == 1) rc = dep_fsSetEndOfFile(m_file, size);
        // A size below the file's length limits this object's view but does not cut the file: 40
        // on a 100-byte file gives m_size 40. Zero keeps the size found at opening.
        if (size) m_size = size;
        if (rc == 0) rc = ChangeSmallFileLimit(m_size);
        if (rc == 0 && !begindirectaccess(0)) rc = m_error;
        if (rc) {
            _Close();
            return m_error = rc;
        }
    } else if (simulatedChanged) {
        m_sfl = m_simulated ? kdr::frame::defaultSimulatedWindow() : kdr::frame::defaultMappingWindow();
    }
    return m_error = 0;
}

// Takes over an existing file object. Without KDR_GF_DUPLICATE it belongs to this object from then
// on and is closed with it, even if a later step here fails; with the flag the caller keeps its
// own. The previously held file is closed first, so it is gone even when handle is null.
unsigned long CGenericFile::InitFile(void* handle, int write, bool share, unsigned long flags, unsigned int size) {
    if (m_file) {
        closeAllLevels(nullptr);
        dep_fsCloseFile(m_file);
        m_file = nullptr;
    }
    auto failWith = [this](unsigned long rc) {
        m_error = rc;
        _Close();
        return rc;
    };
    if (!handle) return failWith(6);
    if (flags & KDR_GF_DUPLICATE) {
        if (unsigned long rc = dep_fsDuplicateFile(handle, &m_file)) {
            m_file = nullptr;
            return failWith(rc);
        }
    } else {
        m_file = handle;
    }
    bool oldSimulated = m_simulated;
    setModes(write, share, flags);
    if (dep_fsGetHandleFlags(m_file) & KDR_HANDLE_NOT_MAPPABLE)
        m_simulated = true;
    else if (m_write == 0)
        ResetFileTime();
    // m_position and the pointer of the file object must agree: either the current pointer is
    // taken over or both go to 0.
    if (flags & KDR_GF_KEEP_POINTER) {
        m_position = dep_fsGetFilePointer(m_file);
    } else {
        m_position = 0;
        if (unsigned long rc = dep_fsSetFilePointer(m_file, 0, 0, nullptr)) return failWith(rc);
    }
    m_opened = true;
    // Unset attributes or a zero size cause one query that supplies both values, replacing
    // attributes given earlier.
    if (m_attributes == kUnsetAttributes || size == 0) {
        KdrFileInfo info;
        if (unsigned long rc = dep_fsGetFileInfoHandle(m_file, &info)) return failWith(rc);
        m_attributes = info.attributes;
        m_size = info.size;
    } else {
        m_size = size;  // the caller knows the attributes and the size
    }
    m_error = 0;
    return finishOpen(flags, size, m_simulated != oldSimulated);
}

// Makes a memory block owned by this object. _Close has to run before resetState, as it needs the
// old flags to know what to release. Size 0 still allocates one byte, so the window is non-null
// and the object counts as opened.
unsigned long CGenericFile::InitFile(unsigned int size) {
    _Close();
    resetState();
    m_name = L"";
    m_memOnly = true;
    m_write = 1;
    m_writableMap = 1;
    m_attributes = kMemoryAttributes;
    m_size = size;
    m_sfl = size;
    m_window = new (std::nothrow) unsigned char[size ? size : 1];
    m_opened = m_window != nullptr;
    m_mapSize = m_window ? size : 0;
    return m_error = m_window ? 0 : 8;
}

unsigned long CGenericFile::InitFile(unsigned long processId, void* process, unsigned long long address,
                                     unsigned int size) {
    if (unsigned long rc = InitFile(size)) return rc;
    kdr::own::UniqueOsProcess opened;  // only a process opened here is closed here
    if (!process) {
        if (unsigned long rc = dep_memOpenProcess(processId, opened.put(), kProcessVmRead)) return rc;
    }
    return dep_memReadProcessMemory(process ? process : opened.get(), address, size, m_window);
}

// Wraps the caller's block without copying it: the caller must keep it alive while this object or
// a copy uses it, and frees it. The writable argument affects m_writableMap only. A null block
// returns 0 but leaves m_opened false.
unsigned long CGenericFile::InitFile(const void* block, unsigned int size, bool writable) {
    _Close();
    resetState();
    m_name = L"";
    m_memOnly = true;
    m_userMemory = true;
    m_share = true;
    m_write = 1;
    m_writableMap = writable ? 1 : 0;
    m_attributes = kMemoryAttributes;
    m_size = size;
    m_mapSize = size;
    m_sfl = size;
    m_window = static_cast<unsigned char*>(const_cast<void*>(block));
    m_opened = block != nullptr;
    return m_error = 0;
}

// Levels end first, while file and window are still there. A caller's block is only forgotten, an
// own one is deleted. Name, modes and attributes stay, which lets ReopenFile open the file again,
// and the nulled pointers make a second call release nothing twice.
unsigned long CGenericFile::_Close() {
    closeAllLevels(nullptr);
    if (!m_userMemory) {
        if (m_file) dep_fsCloseFile(m_file);
        if (m_memOnly) delete[] m_window;
    }
    m_file = nullptr;
    m_window = nullptr;
    return 0;
}

unsigned long CGenericFile::CloseFile() { return _Close(); }

// Gives up the file object but keeps the object's name and modes for ReopenFile, which takes the
// same depth counter. A memory block is kept, since its content could not be fetched again.
unsigned long CGenericFile::UnlockFile(int* depth) {
    closeAllLevels(depth);
    if (!m_userMemory && !m_memOnly && m_file) {
        dep_fsCloseFile(m_file);
        m_file = nullptr;
    }
    return 0;
}

unsigned long CGenericFile::ReopenFile(int* depth) {
    if (!empty() && !m_memOnly) {
        unsigned long flags = (m_privileged ? KDR_GF_PRIVILEGED : 0) | (m_simulated ? KDR_GF_SIMULATED : 0);
        // Passing 0 for create keeps the content. The kept attributes are reused, while the size
        // is read anew from the handle. An m_write of -1 selects the alternative read mode again
        // by itself.
        if (unsigned long rc = InitFile(m_write, 0, m_share, flags, 0)) return rc;
        m_position = 0;
    }
    // A memory block stays through UnlockFile; only its levels of direct access come back.
    if (depth) {
        // One call for each level: a depth of 2 enters direct access twice.
        for (int i = 0; i < *depth; ++i)
            if (!begindirectaccess(0)) return m_error;
    }
    return 0;
}

// Every member but the resources: the file object and the window address.
void CGenericFile::copyState(const CGenericFile& other) {
    m_name = other.m_name;
    m_share = other.m_share;
    m_write = other.m_write;
    m_memOnly = other.m_memOnly;
    m_opened = other.m_opened;
    m_userMemory = other.m_userMemory;
    m_simulated = other.m_simulated;
    m_privileged = other.m_privileged;
    m_writableMap = other.m_writableMap;
    m_position = other.m_position;
    m_mapOff = other.m_mapOff;
    m_size = other.m_size;
    m_mapSize = other.m_mapSize;
    m_sfl = other.m_sfl;
    // The depth is copied although the window is not: operator= reads it to decide whether the
    // copy needs a window of its own.
    m_depth = other.m_depth;
    m_attributes = other.m_attributes;
    m_error = other.m_error;
}

// Moves the file object and window instead of duplicating them, so exactly one object owns them
// afterwards. With reset the other becomes nameless and blank; InitFile releases nothing, so what
// was moved stays valid. Without it the other keeps its name and modes but has no resources and
// depth 0.
void CGenericFile::Reassign(CGenericFile& other, bool reset) {
    if (&other == this) return;
    _Close();
    copyState(other);
    m_file = other.m_file;
    m_window = other.m_window;
    if (reset) {
        other.InitFile(L"");
    } else {
        other.m_file = nullptr;
        other.m_window = nullptr;
        other.m_depth = 0;
    }
}

// Makes an independent copy with its own file object and, where direct access is active, its own
// window. A failure shows only in m_error; the copy then keeps name and modes but holds no
// resources.
CGenericFile& CGenericFile::operator=(const CGenericFile& other) {
    if (&other == this) return *this;
    _Close();
    InitFile(L"");
    copyState(other);
    // The copied offset and length describe the other's view. They are cleared where this object
    // has no such window yet.
    if (!m_memOnly && !(m_simulated && other.m_window)) {
        m_mapOff = 0;
        m_mapSize = 0;
    }

    unsigned long rc = 0;
    if (other.m_file) {
        rc = m_error = dep_fsDuplicateFile(other.m_file, &m_file);
        if (rc) m_file = nullptr;
    }
    if (m_memOnly) {
        if (m_userMemory || !other.m_window) {
            m_window = other.m_window;  // a caller-owned block is shared
        } else {
            m_window = new (std::nothrow) unsigned char[m_size ? m_size : 1];
            if (m_window) memcpy(m_window, other.m_window, static_cast<size_t>(m_size));
            else rc = 8;
        }
    } else if (!rc && m_depth > 0 && m_simulated) {
        // The buffer holds the smaller of window limit and file size, in whole granules: with a
        // granularity of 65536, a 100000-byte file under a larger limit gets 131072 bytes.
        uint32_t capacity = static_cast<uint32_t>(roundUp(m_sfl < m_size ? m_sfl : m_size, granularity()));
        void* buffer = nullptr;
        rc = dep_memVirtualAlloc(&buffer, capacity, 0x1000, 4);
        if (!rc) {
            m_window = static_cast<unsigned char*>(buffer);
            if (other.m_window) memcpy(m_window, other.m_window, other.m_mapSize);
            rc = Remap(m_position < m_size ? m_position : m_mapOff, true);
        }
    } else if (!rc && m_depth > 0) {
        // The other's view is only the source of ours: a forced Remap makes a second view and leaves
        // the other's alone. Without a view to start from, ours is made from our own file object.
        bool fromOther = other.m_window && (m_position < m_size || other.m_mapOff < m_size);
        // The offset should lie inside the file. For size 100 and position 100, the start of the
        // other's view is used, or byte 99 if there is no view.
        uint64_t at = m_position < m_size ? m_position : fromOther ? other.m_mapOff : m_size - 1;
        m_window = fromOther ? other.m_window : nullptr;
        rc = Remap(at, true);
        // If Remap left the other's address in place, it is dropped here: otherwise closing this
        // object would act on a view that belongs to the other.
        if (m_window == other.m_window) m_window = nullptr;
    }
    if (rc) {
        m_error = rc;
        _Close();
    }
    return *this;
}

void* CGenericFile::GetAPIHandle() const { return dep_fsGetAPIHandle(m_file, 0); }

bool CGenericFile::rename(const std::wstring& name) { return rename(name.c_str()); }

// Sets the name of an object that is still empty() and refuses otherwise. Nothing on disk is
// renamed.
bool CGenericFile::rename(const wchar_t* name) {
    if (!empty()) return false;
    m_name = name ? name : L"";
    return true;
}

// With narrow, the question is whether the file is found under its name after conversion to narrow
// text and back, so a name without such a form gives false. Only the wide query takes an open file
// object as proof without asking the disk.
bool CGenericFile::existsondisk(bool narrow, bool mode) {
    if (m_memOnly || empty()) return false;
    uint32_t existMode = mode ? KDR_EXIST_FILES_ONLY : 0;
    if (!narrow) return m_file || dep_fsExistFileX(m_name, existMode) != 0;
    if (!dep_strHasAnsiForm(m_name, 0)) return false;
    CStr copy(m_name);
    const char* bytes = copy;
    if (!bytes) return false;
    CStr back(bytes);
    return dep_fsExistFileX(back, existMode) != 0;
}

// Computes the size from the DOS header: bytes 2-3 hold the bytes used in the last 512-byte page,
// bytes 4-5 the page count. With 144 and 3 this is 2 * 512 + 144 = 1168; a last-page value of 0
// means a full page. The signature is not checked, and a failed read gives 0.
unsigned long CGenericFile::GetImageSize() {
    unsigned char header[6];
    unsigned int count = sizeof header;
    if (!seekreadin(0, header, count)) return 0;
    unsigned long lastPage = header[2] | (header[3] << 8);
    unsigned long pages = header[4] | (header[5] << 8);
    if (lastPage == 0) return pages * 512;
    // A last-page count without any page is no image.
    if (pages == 0) return 0;
    return (pages - 1) * 512 + lastPage;
}

unsigned long CGenericFile::ResetFileTime() {
    void* h = dep_fsGetAPIHandle(m_file, 0);
    if (!h || h == reinterpret_cast<void*>(-1)) return 6;
    // All ones as the access time is the Windows convention for leaving the last access time alone
    // during operations through this handle. The opens ignore the result, so a refusal does not
    // stop them.
    const uint64_t keep = ~0ull;
    return dep_fsSetFileTime(m_file, nullptr, &keep, nullptr);
}

// One granule less than the window limit: rounding a start offset down to the granularity moves it
// by less than a granule, so a part still fits. The subtraction is unsigned, so m_sfl must not be
// below the granularity.
unsigned int CGenericFile::partsize() const { return m_sfl - granularity(); }

// Rounds up, so a shorter last part counts: size 250 in parts of 100 gives 3. A part size of 0
// gives 0 instead of a division by zero.
unsigned long long CGenericFile::partcount() const {
    unsigned int part = partsize();
    return part ? (m_size + part - 1) / part : 0;
}
