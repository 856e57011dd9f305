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
 * operation that may move it. Every initializer and most operations keep their result in error(). */
class KDRBS_API CGenericFile {
public:
    CGenericFile();
    CGenericFile(const CGenericFile& other);
    CGenericFile(const std::wstring& name, int write, int create, bool share);
    CGenericFile(const wchar_t* name, int write, int create, bool share);
    /* An owned memory block of size bytes; the object ends unnamed. */
    CGenericFile(const std::wstring& name, unsigned int size);
    CGenericFile(const wchar_t* name, unsigned int size);
    explicit CGenericFile(unsigned int size);
    /* A caller-owned, read-only block. */
    CGenericFile(const void* block, unsigned int size);
    virtual ~CGenericFile();

    CGenericFile& operator=(const CGenericFile& other);

    /* --- initialization and closing --- */
    unsigned long InitFile(const std::wstring& name);
    unsigned long InitFile(const wchar_t* name);
    unsigned long InitFile(const std::wstring& name, unsigned long attributes);
    unsigned long InitFile(const wchar_t* name, unsigned long attributes);
    /* Opens the named file: write 1 for writing, 0 for reading; create non-zero creates it (negative:
     * only if absent). flags are KDR_GF_*; size replaces the size for KDR_GF_DIRECT when non-zero. */
    unsigned long InitFile(int write, int create, bool share, unsigned long flags = 0, unsigned int size = 0);
    /* Takes a kdrCmnOS file object: adopted, or duplicated with KDR_GF_DUPLICATE. */
    unsigned long InitFile(void* handle, int write, bool share, unsigned long flags = 0, unsigned int size = 0);
    unsigned long InitFile(unsigned int size);
    unsigned long InitFile(unsigned long processId, void* process, unsigned long long address, unsigned int size);
    unsigned long InitFile(const void* block, unsigned int size, bool writable);
    unsigned long CloseFile();
    unsigned long UnlockFile(int* depth);
    unsigned long ReopenFile(int* depth);
    void Reassign(CGenericFile& other, bool reset);
    bool rename(const std::wstring& name);
    bool rename(const wchar_t* name);
    bool existsondisk(bool narrow, bool mode);
    unsigned long GetImageSize();

    /* --- state --- */
    const CStr& GetName() const { return m_name; }
    bool empty() const { return static_cast<const std::wstring&>(m_name).empty(); }
    bool sharemode() const { return m_share; }
    signed char IsWrite() const { return m_write; }
    bool writeaccess() const { return m_write == 1; }
    bool IsMemOnly() const { return m_memOnly; }
    bool WasFileOpened() const { return m_opened; }
    bool IsUserMemory() const { return m_userMemory; }
    bool IsSimulatedMap() const { return m_simulated; }
    bool IsPrivilegedAccess() const { return m_privileged; }
    signed char IsWritableMap() const { return m_writableMap; }
    bool HasWritableMap() const { return m_writableMap != 0 || m_simulated || m_write == 1; }
    unsigned long long tell() const { return m_position; }
    unsigned long long GetMapOff() const { return m_mapOff; }
    unsigned long long GetMapEndOff() const { return m_mapOff + m_mapSize; }
    unsigned long long size() const { return m_size; }
    void* GetFileHandle() const { return m_file; }
    void* GetAPIHandle() const;
    unsigned char* GetRawAddress() const { return m_window; }
    unsigned char* GetRawEndAddress() const { return m_window + m_mapSize; }
    unsigned int GetMapSize() const { return m_mapSize; }
    unsigned int sfl() const { return m_sfl; }
    int IteratorCount() const { return m_depth; }
    bool IsIterator() const { return m_depth > 0; }
    unsigned long attrib() const { return m_attributes; }
    bool hasattrib(unsigned long mask) const { return m_attributes != 0xFFFFFFFFu && (m_attributes & mask); }
    unsigned long error() const { return m_error; }
    void cleanerror() { m_error = 0; }
    bool IsOpen() const { return m_memOnly ? m_window != nullptr : m_file != nullptr; }
    bool fullinmemory() const { return m_size < 0x100000000ull && m_mapSize == m_size; }

    /* --- direct access --- */
    bool begindirectaccess(long long position);
    bool begindirectaccessw(long long position);
    bool closedirectaccess();
    unsigned long ChangeSmallFileLimit(unsigned long long limit);

    /* --- positioning: origin 0 start, 1 position, 2 end --- */
    bool seek(long long offset, unsigned long origin);
    bool seek(long long offset);
    bool seekin(long long offset, unsigned long origin);
    bool seekin(long long offset);
    CGenericFile& operator+=(long long n);
    CGenericFile& operator-=(long long n);
    CGenericFile& operator++();
    CGenericFile& operator++(int);
    CGenericFile& operator--();
    CGenericFile& operator--(int);
    unsigned long long rest() const { return m_size - m_position; }
    bool geof() const { return m_position == m_size; }

    /* --- input and output; counts are in and out --- */
    bool read(void* destination, unsigned int& count);
    bool readin(void* destination, unsigned int& count);
    int read1();
    int ggetc();
    bool seekread(unsigned long long offset, void* destination, unsigned int& count);
    bool seekreadin(unsigned long long offset, void* destination, unsigned int& count);
    bool write(const void* source, unsigned int& count);
    bool writein(const void* source, unsigned int& count);
    bool seekwritein(unsigned long long offset, const void* source, unsigned int& count);
    bool writesafe(const void* source, unsigned int& count, unsigned long timeoutMs);
    int gputc(int byte);
    /* -1: the position. */
    unsigned long resize(long long newSize, bool stayClosed);

    /* --- addresses into the window --- */
    void* GetOffsetAddress(unsigned long long offset, unsigned int length);
    void* GetOffsetAddress(unsigned long long offset, unsigned int length, unsigned int* outLength);
    /* A zero-terminated byte string at offset; *outLength (may be null) gets its length without the
     * terminator. maximum 0: no limit. */
    const char* GetStringAddress(unsigned long long offset, unsigned int maximum, unsigned int* outLength);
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
    /* mode: KDR_TEMP_* kind and bits plus the KDR_GF_OPTION_MASK field. seed (may be null): a non-zero
     * value fixes the number; 0 receives the number used. */
    unsigned long InitTempFile(unsigned long mode, const wchar_t* subFolder, unsigned long* seed, unsigned long size);
    /* All ones: the destination's position, the rest of the source, the source's position. */
    unsigned long CopyFileBlock(unsigned long long destinationOffset, unsigned long long length,
                                unsigned long long sourceOffset, CGenericFile& source);
    unsigned long CopyFileBlock(unsigned long long destinationOffset, unsigned long long length,
                                unsigned long long sourceOffset, const wchar_t* sourceName);
    unsigned long FillFileBlock(unsigned long long offset, unsigned long long length, unsigned char value);
    unsigned long crc32block(unsigned long long offset, unsigned long long length, unsigned long mode,
                             unsigned long start);
    unsigned long DeleteFileW(bool thorough, bool forget);
    unsigned long SetFileAttributesW(unsigned long attributes);
    /* mode 0 copies, positive moves (the source stays when the move fails), negative moves and removes
     * the source even when the copy fails. */
    unsigned long MoveFileW(const wchar_t* newName, int mode);
    unsigned long GetDiskFileName(CStr& diskName, CStr& temporaryName, bool narrow, wchar_t** buffer);
    static void FreeDiskFileName(wchar_t* buffer);

private:
    unsigned long _Close();
    unsigned long ResetFileTime();
    unsigned long Remap(unsigned long long position, bool force);
    unsigned int partsize() const;
    unsigned long long partcount() const;

    void resetState();
    void copyState(const CGenericFile& other);
    unsigned long openNamed(const wchar_t* path, unsigned long mode);
    unsigned long finishOpen(unsigned long flags, unsigned int size, bool simulatedChanged);
    void setModes(int write, bool share, unsigned long flags);
    unsigned int mapAccess() const;
    unsigned long windowMove(unsigned long long offset, unsigned int windowSize, bool force);
    unsigned long fillSimulated(unsigned long long newOffset, unsigned int newSize);
    void releaseWindow();
    void closeAllLevels(int* depth);
    unsigned long beginLevels(int count);
    bool transfer(unsigned char* data, unsigned long long length, bool toWindow);
    bool readsThrough(unsigned long long length, unsigned long long* inWindow) const;
    void* addressAtPosition();
    bool rangeInWindow(unsigned long long offset, unsigned long long length) const;
    bool fail(unsigned long code) {
        m_error = code;
        return false;
    }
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
