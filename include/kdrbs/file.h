/* kdrCmnBS files: CGenericFile, one file object for files on disk, file handles and memory blocks,
 * read sequentially or in direct access through mapped or simulated windows. */
#ifndef KDRBS_FILE_H
#define KDRBS_FILE_H
#include "../kdr_common.h"

/* Creates an empty file with a unique name in the special temporary folder and copies its full path
 * with the terminating 0 into buffer. Returns the length, or 0 with the thread's last error set (122
 * when the name does not fit; the file is then removed again). */
KDR_EXTERN_C KDRBS_API unsigned int KDR_CALL fsGetKodraTempFileName(wchar_t* buffer, unsigned int capacity);

#ifdef __cplusplus
#include <string>

#include "str.h"

/* Mode flags of the opening initializers. */
#define KDR_GF_DIRECT          0x1u    /* begin direct access at once, the window holding the whole file */
#define KDR_GF_SIMULATED       0x2u    /* windows are private buffers filled by reading */
#define KDR_GF_PRIVILEGED      0x4u    /* backup-privileged open */
#define KDR_GF_READ_ALT        0x8u    /* a read-only open uses the alternative read mode */
#define KDR_GF_WRITABLE_MAP    0x10u   /* windows are writable copies over a file opened for reading */
#define KDR_GF_OPTION_MASK     0x700u  /* 0x400 temporary, 0x500..0x700 further open options */
#define KDR_GF_OPTION_TEMP     0x400u
#define KDR_GF_KEEP_POINTER    0x4000u /* handle opening: the handle's file pointer is the position */
#define KDR_GF_DUPLICATE       0x8000u /* handle opening: work on a duplicate of the handle */

/* InitTempFile mode word. */
#define KDR_TEMP_KIND_MASK     0x7u    /* 0 create and keep open, 1 create empty, 2 folder, 3 test, 4 open */
#define KDR_TEMP_SHARE         0x10u
#define KDR_TEMP_DIRECT        0x20u
#define KDR_TEMP_OPEN_WRITE    0x40u   /* kind 4 opens for writing */

/* crc32block mode. */
#define KDR_CRC_KIND_MASK      0xFu    /* 0 CRC-32, 1 CRC-32C, 2 CRC-16, 3 CRC-16/CCITT */
#define KDR_CRC_INVERT         0x10u

/* A CGenericFile is used by one thread at a time. Pointers into the window stay valid until the next
 * operation that may move it. Every initializer and most operations keep their result in error();
 * bool operations report success and leave the code there. Codes: 0, the kdrCmnOS operation's own
 * code, or those named at each member. */
class KDRBS_API CGenericFile {
public:
    /* A closed, unnamed object (as InitFile(L"")). */
    CGenericFile();
    /* An empty object, then assignment from other. */
    CGenericFile(const CGenericFile& other);
    /* Names the object and opens the file as InitFile(write, create, share); the result is in error(). */
    CGenericFile(const std::wstring& name, int write, int create, bool share);
    CGenericFile(const wchar_t* name, int write, int create, bool share);
    /* An owned memory block of size bytes; the object ends unnamed. */
    CGenericFile(const std::wstring& name, unsigned int size);
    CGenericFile(const wchar_t* name, unsigned int size);
    /* An owned memory block of size bytes (error() 8 when it cannot be allocated). */
    explicit CGenericFile(unsigned int size);
    /* A caller-owned block without writable-map mode (as InitFile(block, size, false)). Its write mode
     * is still 1: writes reach the block. */
    CGenericFile(const void* block, unsigned int size);
    /* Closes as _Close: the file object and an owned block are released. */
    virtual ~CGenericFile();

    /* Releases this object's content, then copies the other with its own duplicate file object, its
     * own block or simulated buffer and its own view at the same position (a caller's block is
     * shared). On failure the object is closed and error() holds the code (8 without memory). */
    CGenericFile& operator=(const CGenericFile& other);

    /* --- initialization and closing --- */
    /* Resets to a closed object with this name: no file, no window, attributes unset, the default
     * mapping window as limit. Releases nothing. 0. */
    unsigned long InitFile(const std::wstring& name);
    unsigned long InitFile(const wchar_t* name);
    /* As InitFile(name), with the attributes known, so that opening does not ask for them. 0. */
    unsigned long InitFile(const std::wstring& name, unsigned long attributes);
    unsigned long InitFile(const wchar_t* name, unsigned long attributes);
    /* Opens the named file: write 1 for writing, 0 for reading; create non-zero creates it (negative:
     * only if absent). flags are KDR_GF_*; size replaces the size for KDR_GF_DIRECT when non-zero. 0,
     * 42006 for a device, 110 for direct access on an empty file, or the open's code (the object is
     * then closed but keeps its name and modes). */
    unsigned long InitFile(int write, int create, bool share, unsigned long flags = 0, unsigned int size = 0);
    /* Takes a kdrCmnOS file object: adopted, or duplicated with KDR_GF_DUPLICATE. Position 0 (the
     * file pointer is set there) unless KDR_GF_KEEP_POINTER. 0, 6 for a null handle, or the failing
     * step's code (the object is then closed, an adopted handle with it). */
    unsigned long InitFile(void* handle, int write, bool share, unsigned long flags = 0, unsigned int size = 0);
    /* An owned, uninitialized memory block of size bytes, writable, unnamed. 0 or 8. */
    unsigned long InitFile(unsigned int size);
    /* An owned block of size bytes read at address of another process (process, or opened by id when
     * null). 0, 8, or the open's or the read's code; error() keeps the block's result. */
    unsigned long InitFile(unsigned long processId, void* process, unsigned long long address, unsigned int size);
    /* A caller-owned block, never freed by the object; writable gives writable-map mode. 0. */
    unsigned long InitFile(const void* block, unsigned int size, bool writable);
    /* Ends direct access at every level and releases the file object and an owned block; name, size,
     * position, modes and attributes stay. 0. */
    unsigned long CloseFile();
    /* Stores the direct-access depth in *depth (may be null), ends direct access and closes the file
     * object so that another party may use the file; memory blocks stay. 0. */
    unsigned long UnlockFile(int* depth);
    /* Opens a named file again in its modes (position 0), then begins direct access *depth times
     * (depth may be null). 0, the open's code, or the failing begin's code. */
    unsigned long ReopenFile(int* depth);
    /* Closes this object and takes over everything of other, its file object and window included;
     * other is then reset (reset true) or keeps its state without file object, window and depth. */
    void Reassign(CGenericFile& other, bool reset);
    /* Names an unnamed object: true; false and nothing changed when it has a name. No file moves. */
    bool rename(const std::wstring& name);
    bool rename(const wchar_t* name);
    /* Whether the name denotes something on disk (mode: files only); with narrow, under the name's
     * narrow form, false when it has none. A file object that is open counts unless narrow. False for
     * memory and unnamed objects. */
    bool existsondisk(bool narrow, bool mode);
    /* The image size of a DOS executable from the last-page and page counts of its header (offset
     * 2 and 4); 0 when the 6 bytes cannot be read or there is no page. The position ends at 6. */
    unsigned long GetImageSize();

    /* --- state --- */
    /* The path; empty for memory and unnamed objects. */
    const CStr& GetName() const { return m_name; }
    /* Whether the name is empty. */
    bool empty() const { return static_cast<const std::wstring&>(m_name).empty(); }
    /* Whether other writers may share the file. */
    bool sharemode() const { return m_share; }
    /* 1 opened for writing, 0 for reading, -1 for reading in the alternative mode. */
    signed char IsWrite() const { return m_write; }
    /* Opened for writing (write mode 1). */
    bool writeaccess() const { return m_write == 1; }
    /* The content is a memory block. */
    bool IsMemOnly() const { return m_memOnly; }
    /* An open succeeded or a memory block exists. */
    bool WasFileOpened() const { return m_opened; }
    /* The block belongs to the caller. */
    bool IsUserMemory() const { return m_userMemory; }
    /* Windows are private buffers filled by reading. */
    bool IsSimulatedMap() const { return m_simulated; }
    /* Opened with the backup-privileged mode. */
    bool IsPrivilegedAccess() const { return m_privileged; }
    /* 1 writable copies over a file opened for reading; -1 (0xFF) switched on by begindirectaccessw
     * until the last window closes; 0 otherwise. */
    signed char IsWritableMap() const { return m_writableMap; }
    /* Whether the window may be written: writable map, simulated map or write mode 1. */
    bool HasWritableMap() const { return m_writableMap != 0 || m_simulated || m_write == 1; }
    /* The position. */
    unsigned long long tell() const { return m_position; }
    /* The file offset of the window's first byte. */
    unsigned long long GetMapOff() const { return m_mapOff; }
    /* The file offset just after the window. */
    unsigned long long GetMapEndOff() const { return m_mapOff + m_mapSize; }
    /* The content's size. */
    unsigned long long size() const { return m_size; }
    /* The kdrCmnOS file object; null when none is open. */
    void* GetFileHandle() const { return m_file; }
    /* The system handle behind the file object (INVALID_HANDLE_VALUE without one). */
    void* GetAPIHandle() const;
    /* The window's start in memory (a memory object's block); null without a window. */
    unsigned char* GetRawAddress() const { return m_window; }
    /* Just after the window in memory. */
    unsigned char* GetRawEndAddress() const { return m_window + m_mapSize; }
    /* The window's size in bytes. */
    unsigned int GetMapSize() const { return m_mapSize; }
    /* The small-file limit: the largest window the object uses. */
    unsigned int sfl() const { return m_sfl; }
    /* Levels of direct access not yet closed. */
    int IteratorCount() const { return m_depth; }
    /* Direct access is active. */
    bool IsIterator() const { return m_depth > 0; }
    /* The Windows attributes; 0xFFFFFFFF unset, 128 for memory objects. */
    unsigned long attrib() const { return m_attributes; }
    /* The attributes are set and share a bit with mask. */
    bool hasattrib(unsigned long mask) const { return m_attributes != 0xFFFFFFFFu && (m_attributes & mask); }
    /* The code of the last operation that records one. */
    unsigned long error() const { return m_error; }
    /* Sets error() to 0. */
    void cleanerror() { m_error = 0; }
    /* A memory object with a block, or a file object that is open. */
    bool IsOpen() const { return m_memOnly ? m_window != nullptr : m_file != nullptr; }
    /* The whole content (below 4 GiB) is in the window. */
    bool fullinmemory() const { return m_size < 0x100000000ull && m_mapSize == m_size; }

    /* --- direct access --- */
    /* Begins (or nests) direct access, placing the window at position (negative: the current one).
     * false with 110 for empty content, 8 when a simulated window cannot be allocated, or the view's
     * or the read's code. */
    bool begindirectaccess(long long position);
    /* As begindirectaccess with writable windows; over a file opened for reading the views are
     * private copies whose changes stay in memory. Memory blocks, a caller's included, count as
     * writable (write mode 1). */
    bool begindirectaccessw(long long position);
    /* Closes one level; the last releases the window. Always true. */
    bool closedirectaccess();
    /* Sets the window limit to limit rounded up to the granularity (at least 2 of it) and rebuilds the
     * levels of direct access. 0, 42057 beyond 32 bits or without memory (the old limit then comes
     * back when it was smaller), or the rebuild's code. */
    unsigned long ChangeSmallFileLimit(unsigned long long limit);

    /* --- positioning: origin 0 start, 1 position, 2 end --- */
    /* Moves the position; in direct access also past the end. false with 160 for another origin, 131
     * for a negative target, or the window's or the system's code. */
    bool seek(long long offset, unsigned long origin);
    bool seek(long long offset);
    /* As seek, but the target must lie inside the content: 132 at or beyond the size. */
    bool seekin(long long offset, unsigned long origin);
    bool seekin(long long offset);
    /* seek(n, 1) and seek(-n, 1); a failure is in error(). */
    CGenericFile& operator+=(long long n);
    CGenericFile& operator-=(long long n);
    /* seek(1, 1) and seek(-1, 1), prefix and postfix alike; both return the object. */
    CGenericFile& operator++();
    CGenericFile& operator++(int);
    CGenericFile& operator--();
    CGenericFile& operator--(int);
    /* size - position. */
    unsigned long long rest() const { return m_size - m_position; }
    /* The position equals the size. */
    bool geof() const { return m_position == m_size; }

    /* --- input and output; counts are in and out --- */
    /* Reads up to count bytes at the position; count becomes the bytes read. In direct access false
     * with 38 beyond the size, 30 for a fault of the window; sequentially a short read is success
     * with 30 in error(). */
    bool read(void* destination, unsigned int& count);
    /* read, and false with 30 when fewer bytes than asked were read. */
    bool readin(void* destination, unsigned int& count);
    /* The next byte (0 to 255), or -1 at the end or on failure (the position then stays). */
    int read1();
    int ggetc();
    /* Reads at offset (the position ends after the bytes read): seekin and read, or a copy straight
     * from the window when it holds the range. false with seekin's codes or read's. */
    bool seekread(unsigned long long offset, void* destination, unsigned int& count);
    /* seekread, and false with 30 when fewer bytes than asked were read. */
    bool seekreadin(unsigned long long offset, void* destination, unsigned int& count);
    /* Writes count bytes at the position; count becomes the bytes written. Sequential writes grow the
     * file; in direct access false with 87 for a range past the size (nothing written), 29 for a
     * fault of the window. */
    bool write(const void* source, unsigned int& count);
    /* write, and false with 29 when fewer bytes than asked were written. */
    bool writein(const void* source, unsigned int& count);
    /* seek(offset), then writein. */
    bool seekwritein(unsigned long long offset, const void* source, unsigned int& count);
    /* write; sequentially under a lock of the written range, waited for up to timeoutMs (false with
     * the lock's code, 33 when it stays taken). */
    bool writesafe(const void* source, unsigned int& count, unsigned long timeoutMs);
    /* Writes the low byte of byte; returns it (0 to 255), or -1 on failure. */
    int gputc(int byte);
    /* Sets the size (-1: the position); the position becomes 0 and direct access is rebuilt unless
     * stayClosed. 0, 8 when a block cannot grow (a caller's never does), or the system's code. */
    unsigned long resize(long long newSize, bool stayClosed);

    /* --- addresses into the window --- */
    /* The address of length bytes at offset, moving the window there and raising the limit when the
     * range does not fit (the limit stays raised); null with 160 for length 0 or without direct
     * access, 132 for an offset at or beyond the size, 38 for a range past the end, or 42057. */
    void* GetOffsetAddress(unsigned long long offset, unsigned int length);
    /* As above with length first cut at the end of the content; *outLength receives the cut length. */
    void* GetOffsetAddress(unsigned long long offset, unsigned int length, unsigned int* outLength);
    /* A zero-terminated byte string at offset, wholly in the window; *outLength (may be null) gets its
     * length without the terminator. maximum 0: no limit. Null without direct access, at or beyond the
     * size, or when the content ends without a zero byte (30 for a fault). */
    const char* GetStringAddress(unsigned long long offset, unsigned int maximum, unsigned int* outLength);
    /* The address of the byte at the position, with at least min(granularity, bytes to the end)
     * readable there; null without direct access or when the window cannot be moved (error() set). */
    operator void*();
    operator const void*();
    operator char*();
    operator const char*();
    operator signed char*();
    operator const signed char*();
    operator unsigned char*();
    operator const unsigned char*();
    operator short*();
    operator const short*();
    operator unsigned short*();
    operator const unsigned short*();
    operator int*();
    operator const int*();
    operator unsigned int*();
    operator const unsigned int*();
    operator long*();
    operator const long*();
    operator unsigned long*();
    operator const unsigned long*();
    operator long long*();
    operator const long long*();
    operator unsigned long long*();
    operator const unsigned long long*();

    /* --- file management --- */
    /* Makes a unique temporary name "unp<number>.tmp" in the special temporary folder (else the temp
     * folder with subFolder) and, by the kind in mode, creates and keeps it open (0), creates it empty
     * (1), makes a folder (2), only tests the name (3, 183 when taken) or opens an existing one (4).
     * mode: KDR_TEMP_* kind and bits plus the KDR_GF_OPTION_MASK field; size goes to the open. seed
     * (may be null): a non-zero value fixes the number; 0 receives the number used. 0, 160 for kinds
     * 5 to 7, or the last attempt's code (what it made is removed again). */
    unsigned long InitTempFile(unsigned long mode, const wchar_t* subFolder, unsigned long* seed, unsigned long size);
    /* Copies length bytes from source at sourceOffset to this object at destinationOffset (source may
     * be this object; overlaps are handled). All ones: the destination's position, the rest of the
     * source, the source's position. 0, 8, 29 for a memory destination range outside the content, 30
     * for a source range outside it, or the source's or the destination's error. */
    unsigned long CopyFileBlock(unsigned long long destinationOffset, unsigned long long length,
                                unsigned long long sourceOffset, CGenericFile& source);
    /* As above from the named file, opened for reading, shared; its open's code. */
    unsigned long CopyFileBlock(unsigned long long destinationOffset, unsigned long long length,
                                unsigned long long sourceOffset, const wchar_t* sourceName);
    /* Sets length bytes (all ones: up to the end) at offset (all ones: the position) to value. 0, 8,
     * 29 for a memory range outside the content, or the seek's or the write's code. */
    unsigned long FillFileBlock(unsigned long long offset, unsigned long long length, unsigned char value);
    /* The checksum of length bytes at offset by the KDR_CRC_* kind in mode, started from start and
     * inverted with KDR_CRC_INVERT; bytes past the end add nothing. A fault of the window ends the sum
     * with 30 in error(). */
    unsigned long crc32block(unsigned long long offset, unsigned long long length, unsigned long mode,
                             unsigned long start);
    /* Closes the object and removes its file or folder (thorough: a folder with its contents, a file
     * in use when its last handle closes); forget empties the name. 0 when there was nothing to
     * remove, else the removal's code. */
    unsigned long DeleteFileW(bool thorough, bool forget);
    /* Sets the attributes of the named file on disk (not attrib()). 0 for memory and unnamed objects,
     * else the system's code. */
    unsigned long SetFileAttributesW(unsigned long attributes);
    /* mode 0 copies, positive moves (the source stays when the move fails), negative moves and removes
     * the source even when the copy fails. Open content (another volume, a memory block, a copy) is
     * written into a new file. 0, 160 for a null name, 2 for a memory object without a block, 80 when
     * the target cannot be cleared, or the copy's or the move's code. */
    unsigned long MoveFileW(const wchar_t* newName, int mode);
    /* A name on disk under which another program can open the content: the object's own name when it
     * is there (in narrow form with narrow), else a new temporary file holding a copy, named in both
     * diskName and temporaryName, which the caller removes. *buffer (may be null) receives null. 0, 2
     * when there is no content, or the copy's code (both names empty). */
    unsigned long GetDiskFileName(CStr& diskName, CStr& temporaryName, bool narrow, wchar_t** buffer);
    /* Releases a buffer of GetDiskFileName; null is ignored. */
    static void FreeDiskFileName(wchar_t* buffer);

private:
    /* Ends direct access at every level; unless the block is the caller's, closes the file object and
     * frees an owned block. Everything else stays. 0. */
    unsigned long _Close();
    /* Keeps this handle's reads from changing the last-access time. 0, 6 without a system handle, or
     * the system's code. */
    unsigned long ResetFileTime();
    /* Places the window at position rounded down to the granularity (force: always, as a new view
     * that leaves the old one alone). 0 or the view's or the read's code (the window is then empty). */
    unsigned long Remap(unsigned long long position, bool force);
    /* The largest piece that always fits the window: the limit less the granularity. */
    unsigned int partsize() const;
    /* Pieces of partsize() that cover the content. */
    unsigned long long partcount() const;

    void resetState();
    /* Every member but the file object and the window address. */
    void copyState(const CGenericFile& other);
    /* dep_fsOpenFile of path (its long form when needed) into m_file; the open's code. */
    unsigned long openNamed(const wchar_t* path, unsigned long mode);
    /* The last steps of both opens: direct access for KDR_GF_DIRECT, else the default limit of a
     * changed window kind. 0 or the failing step's code (the object is then closed). */
    unsigned long finishOpen(unsigned long flags, unsigned int size, bool simulatedChanged);
    void setModes(int write, bool share, unsigned long flags);
    /* KDR_MAP_* access of the views. */
    unsigned int mapAccess() const;
    /* Refills the simulated buffer for a window, reading only what the old one does not hold. */
    unsigned long fillSimulated(unsigned long long newOffset, unsigned int newSize);
    void releaseWindow();
    /* Closes every level of direct access, storing the depth in *depth (may be null). */
    void closeAllLevels(int* depth);
    /* begindirectaccess(-1) count times; 0 or the first failure's code. */
    unsigned long beginLevels(int count);
    /* Copies between data and the window at the position in pieces that fit it; false with 30 or 29
     * for a fault, or the window's code. */
    bool transfer(unsigned char* data, unsigned long long length, bool toWindow);
    /* Whether a read of length bytes goes past the window straight to the file. */
    bool readsThrough(unsigned long long length, unsigned long long* inWindow) const;
    void* addressAtPosition();
    /* The window holds [offset, offset + length). */
    bool rangeInWindow(unsigned long long offset, unsigned long long length) const;
    bool fail(unsigned long code) {
        m_error = code;
        return false;
    }
    /* Removes the named file or folder on disk; 0 for memory and unnamed objects. */
    unsigned long removeOnDisk(bool thorough);

    CStr m_name;
    bool m_share;
    signed char m_write;
    bool m_memOnly;
    bool m_opened;
    bool m_userMemory;
    bool m_simulated;
    bool m_privileged;
    signed char m_writableMap;
    unsigned long long m_position;
    unsigned long long m_mapOff;
    unsigned long long m_size;
    void* m_file;
    unsigned char* m_window;
    unsigned int m_mapSize;
    unsigned int m_sfl;
    int m_depth;
    unsigned long m_attributes;
    unsigned long m_error;
};

#endif /* __cplusplus */

#endif
