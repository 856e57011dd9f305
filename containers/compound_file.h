// A read-only reader of compound files (structured storage), as far as the installer-database
// container needs it: the header, the allocation tables, the directory, lookups by path and stream
// reads. Every read goes through a ByteSource (a CGenericFile in the library); nothing is written.
//
// The file is hostile. Every sector number, chain and directory link is checked against the tables
// and the file before use, and every walk has a bound:
//   - a chain holds at most (file size / unit size) numbers, else it is empty, and is followed for at
//     most as many steps as its table has entries; a stream's chain only as far as its size needs;
//   - the storage tree is walked at most kMaxStorageDepth levels deep;
//   - a sibling walk takes at most as many steps as the directory has entries;
//   - tables are never larger than the bytes the file holds (a header that names more FAT sectors
//     than the file has sectors fails), so no header makes the reader allocate beyond the file size.
// Failures are quiet: none, false or 0 bytes.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "containers/block_cache.h"
#include "containers/byte_source.h"

namespace kdr::containers {

// A path is a byte string: components are the raw UTF-16LE name bytes of the entries (terminating
// zero unit included), separated by the byte '/'; "/" alone is the root. Names are copied several
// times per file, on the shelves (containers/block_cache.h).
using CompoundName = std::basic_string<char, std::char_traits<char>, ShelfAllocator<char>>;
// Sector numbers, directory indices: the reader fills and drops many such lists per file, on the
// shelves (containers/block_cache.h).
using UnitList = ShelfVector<uint32_t>;

constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kCompoundHeaderSize = 512;
constexpr uint32_t kCompoundEntrySize = 128;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint32_t kHeaderDifatEntries = 109;
// Values from 0xFFFFFFFC up are markers (DIFAT, FAT, end of chain, free), never sectors.
constexpr uint32_t kMaxSectorNumber = 0xFFFFFFFBu;
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
// Installer databases nest storages one or two levels; a deeper tree is refused rather than walked
// by recursion of unbounded depth.
constexpr uint32_t kMaxStorageDepth = 64;

enum CompoundObjectType : uint16_t { ObjectStorage = 1, ObjectStream = 2, ObjectRoot = 5 };

enum CompoundStatus : uint32_t { CompoundParsed = 0, CompoundSetUp = 1, CompoundHeaderRead = 2, CompoundHeaderChecked = 3 };

struct CompoundHeader {
    uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    uint16_t sectorShift = 9;
    uint16_t miniSectorShift = 6;
    uint32_t fatSectors = 0;
    uint32_t firstDirectorySector = 0;
    uint32_t miniStreamCutoff = kMiniStreamCutoff;
    uint32_t firstMiniFatSector = 0;
    uint32_t miniFatSectors = 0;
    uint32_t firstDifatSector = 0;
    uint32_t difatSectors = 0;
    uint32_t difat[kHeaderDifatEntries];

    CompoundHeader() {
        for (uint32_t& d : difat) d = 0xFFFFFFFFu;
    }
};

struct SectorTable {
    uint32_t sectorSize = 0;
    UnitList entries = UnitList(128, 0xFFFFFFFFu);

    bool isIndex(uint32_t n) const { return n < entries.size(); }
};

struct CompoundEntry {
    bool valid = false;
    CompoundName name;  // raw UTF-16LE bytes of the stated length (terminator included)
    uint32_t size = 0;
    uint32_t startSector = 0;
    uint32_t leftSibling = kNoEntry;
    uint32_t rightSibling = kNoEntry;
    uint32_t child = kNoEntry;
    uint8_t classId[16] = {};  // zero for streams
    uint16_t type = 0;
};

class CompoundFile;

struct CompoundStream : ShelvedObject {
    CompoundFile* reader = nullptr;
    CompoundEntry entry;
    CompoundName path;
    bool failed = false;
    uint32_t position = 0;
    bool mini = false;            // units are mini sectors of the mini stream
    UnitList chain;  // regular sectors or mini sectors
};

class CompoundFile : public ShelvedObject {
public:
    // Reads through source, which must outlive the reader unless the reader owns it.
    explicit CompoundFile(ByteSource* source, std::unique_ptr<ByteSource> owned = nullptr);
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // Parses once; true when the status is CompoundParsed afterwards.
    bool parse();

    // The entry at path (at most depth components split off), or null.
    const CompoundEntry* findEntry(const CompoundName& path, uint32_t depth) const;
    // Names of the valid children of a storage or the root, in walk order.
    std::vector<CompoundName> listChildren(const CompoundName& path, uint32_t depth) const;
    // A stream entry's reader; null for an empty path, a missing entry or a storage. A stream whose
    // chain cannot be built comes back with failed set.
    std::unique_ptr<CompoundStream> openStream(const CompoundName& path, uint32_t depth) const;
    // Copies up to count bytes at the stream's position into buffer; the bytes copied (0 on any
    // failure, fewer when the chain ends). The position advances by that number.
    uint32_t readStream(CompoundStream& stream, uint32_t count, void* buffer) const;

    // By directory index, for walks that must not depend on names being free of the byte '/'.
    uint32_t entryCount() const { return static_cast<uint32_t>(directory_.size()); }
    const CompoundEntry* entryAt(uint32_t index) const;
    // Indices of the valid children of the storage or root at index, in walk order; ok is false when
    // the walk ran out of steps (a cycle among siblings).
    UnitList childIndices(uint32_t index, bool* ok = nullptr) const;
    std::unique_ptr<CompoundStream> openStreamAt(uint32_t index) const;

    uint32_t status() const { return status_; }
    uint32_t fileSize() const { return fileSize_; }
    const CompoundHeader& header() const { return header_; }

private:
    bool readHeader();
    bool checkHeader() const;
    bool listFatSectors(UnitList& sectors);
    bool loadTable(const UnitList& sectors, uint64_t wanted, SectorTable& table);
    bool loadDirectory();
    // Reads the sectors in order into bytes, at most wanted bytes; false when a read fails.
    bool readSectors(const UnitList& sectors, uint64_t wanted, ShelfVector<uint8_t>& bytes) const;
    // The chain from start, cut after wanted numbers; empty when it holds more numbers than the file
    // has units (a loop).
    UnitList followChain(uint32_t start, const SectorTable& table, uint64_t wanted = ~0ull) const;
    uint32_t findChild(uint32_t parent, const CompoundName& name) const;
    bool readUnit(const CompoundStream& stream, uint32_t unit, uint32_t from, uint32_t count, uint8_t* out) const;

    std::unique_ptr<ByteSource> owned_;
    ByteSource* file_;
    uint32_t status_ = CompoundSetUp;
    bool parsed_ = false;
    uint32_t fileSize_ = 0;
    CompoundHeader header_;
    ShelfVector<CompoundEntry> directory_;
    SectorTable fat_;
    SectorTable miniFat_;
    UnitList miniStreamChain_;
};

// The spelling of the operations that the installer-database container uses. The reader over a
// CGenericFile is the library's (file_source.cpp).
CompoundFile* openCompoundFile(CGenericFile* file);
CompoundFile* openCompoundReader(ByteSource* source);
void releaseCompoundFile(CompoundFile* reader);
void closeStream(CompoundStream* stream);
inline uint32_t compoundFileSize(const CompoundFile& reader) { return reader.fileSize(); }

struct CompoundFileReleaser {
    void operator()(CompoundFile* reader) const { releaseCompoundFile(reader); }
};
using CompoundFilePtr = std::unique_ptr<CompoundFile, CompoundFileReleaser>;

}  // namespace kdr::containers
