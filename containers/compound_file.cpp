#include "containers/compound_file.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "containers/byte_order.h"

namespace kdr::containers {

namespace {

constexpr uint32_t kMinSectorShift = 7;
constexpr uint32_t kMaxSectorShift = 30;
// A directory shorter than this holds no usable entry.
constexpr uint32_t kMinDirectoryBytes = 120;
constexpr uint32_t kMaxNameBytes = 64;

bool isSectorNumber(uint32_t n) { return n <= kMaxSectorNumber; }

}  // namespace

CompoundFile::CompoundFile(ByteSource* source, std::unique_ptr<ByteSource> owned)
    : owned_(std::move(owned)), file_(source) {
    CompoundEntry root;
    static const char rootName[] = "R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0\0";
    root.valid = true;
    root.name.assign(rootName, sizeof rootName);
    root.type = ObjectRoot;
    directory_.push_back(root);
}

bool CompoundFile::parse() {
    if (parsed_) return status_ == CompoundParsed;
    try {
        status_ = CompoundSetUp;
        if (!file_) return false;
        fileSize_ = static_cast<uint32_t>(file_->size());
        if (!readHeader()) return false;
        if (!checkHeader()) return false;
        fat_.sectorSize = 1u << header_.sectorShift;
        miniFat_.sectorSize = 1u << header_.miniSectorShift;

        UnitList fatSectors;
        if (!listFatSectors(fatSectors)) return false;
        if (!loadTable(fatSectors, uint64_t(fatSectors.size()) * fat_.sectorSize, fat_)) return false;

        // A file without small streams has no mini FAT; its table is then empty, so no mini chain
        // can be built from it.
        UnitList miniFatChain = followChain(header_.firstMiniFatSector, fat_);
        if (miniFatChain.empty()) {
            miniFat_.entries.clear();
        } else if (!loadTable(miniFatChain, uint64_t(miniFatChain.size()) * fat_.sectorSize, miniFat_)) {
            return false;
        }
        if (!loadDirectory()) return false;
        miniStreamChain_ = followChain(directory_[0].startSector, fat_);
        status_ = CompoundParsed;
        parsed_ = true;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CompoundFile::readHeader() {
    uint8_t bytes[kCompoundHeaderSize];
    if (fileSize_ < sizeof bytes || !file_->readAt(0, bytes, sizeof bytes)) return false;
    status_ = CompoundHeaderRead;
    if (memcmp(bytes, kCompoundSignature, sizeof kCompoundSignature) != 0) return false;
    status_ = CompoundHeaderChecked;
    memcpy(header_.signature, bytes, 8);
    header_.sectorShift = le16(bytes + 30);
    header_.miniSectorShift = le16(bytes + 32);
    header_.fatSectors = le32(bytes + 44);
    header_.firstDirectorySector = le32(bytes + 48);
    header_.miniStreamCutoff = le32(bytes + 56);
    header_.firstMiniFatSector = le32(bytes + 60);
    header_.miniFatSectors = le32(bytes + 64);
    header_.firstDifatSector = le32(bytes + 68);
    header_.difatSectors = le32(bytes + 72);
    for (uint32_t k = 0; k < kHeaderDifatEntries; ++k) header_.difat[k] = le32(bytes + 76 + 4 * k);
    return true;
}

bool CompoundFile::checkHeader() const {
    const CompoundHeader& h = header_;
    if (h.miniStreamCutoff != kMiniStreamCutoff || h.fatSectors == 0) return false;
    if (h.sectorShift < kMinSectorShift || h.sectorShift > kMaxSectorShift || h.sectorShift < h.miniSectorShift)
        return false;
    const uint32_t sectorSize = 1u << h.sectorShift;
    // Each DIFAT sector lists all its words but the last, which links the next one.
    const uint64_t perDifatSector = sectorSize / 4 - 1;
    if (h.fatSectors > kHeaderDifatEntries && h.fatSectors - kHeaderDifatEntries > perDifatSector * h.difatSectors)
        return false;
    if (h.fatSectors < kHeaderDifatEntries && h.difatSectors != 0) return false;
    // More FAT sectors than the file has sectors cannot be right, and would size the table by the
    // header rather than by the file.
    if (h.fatSectors > fileSize_ / sectorSize) return false;
    return true;
}

bool CompoundFile::listFatSectors(UnitList& sectors) {
    const uint32_t wanted = header_.fatSectors;
    sectors.assign(header_.difat, header_.difat + std::min(wanted, kHeaderDifatEntries));
    if (sectors.size() == wanted) return true;
    const uint32_t sectorSize = fat_.sectorSize;
    ShelfVector<uint8_t> bytes(sectorSize);
    uint32_t next = header_.firstDifatSector;
    for (uint32_t read = 0; read < header_.difatSectors && sectors.size() < wanted; ++read) {
        if (!isSectorNumber(next)) return false;
        const uint64_t offset = (uint64_t(next) + 1) * sectorSize;
        if (offset > fileSize_ || fileSize_ - offset < sectorSize) return false;
        if (!file_->readAt(offset, bytes.data(), sectorSize)) return false;
        const uint32_t words = sectorSize / 4;
        for (uint32_t k = 0; k + 1 < words && sectors.size() < wanted; ++k) sectors.push_back(le32(&bytes[4 * k]));
        next = le32(&bytes[4 * (words - 1)]);
    }
    return sectors.size() == wanted;
}

bool CompoundFile::readSectors(const UnitList& sectors, uint64_t wanted, ShelfVector<uint8_t>& bytes) const {
    const uint32_t sectorSize = fat_.sectorSize;
    wanted = std::min<uint64_t>(wanted, fileSize_);
    bytes.resize(static_cast<size_t>(wanted));
    uint64_t got = 0;
    for (uint32_t n : sectors) {
        if (got == wanted) break;
        const uint64_t offset = (uint64_t(n) + 1) * sectorSize;
        if (!isSectorNumber(n) || offset >= fileSize_) return false;
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>({sectorSize, wanted - got, fileSize_ - offset}));
        if (!file_->readAt(offset, bytes.data() + got, count)) return false;
        got += count;
    }
    bytes.resize(static_cast<size_t>(got));
    return true;
}

bool CompoundFile::loadTable(const UnitList& sectors, uint64_t wanted, SectorTable& table) {
    ShelfVector<uint8_t> bytes;
    if (!readSectors(sectors, wanted, bytes) || bytes.size() < 4) return false;
    table.entries.resize(bytes.size() / 4);
    for (size_t k = 0; k < table.entries.size(); ++k) table.entries[k] = le32(&bytes[4 * k]);
    return true;
}

bool CompoundFile::loadDirectory() {
    UnitList chain = followChain(header_.firstDirectorySector, fat_);
    ShelfVector<uint8_t> bytes;
    if (!readSectors(chain, uint64_t(chain.size()) * fat_.sectorSize, bytes)) return false;
    if (bytes.size() < kMinDirectoryBytes || bytes.size() < kCompoundEntrySize) return false;
    const size_t slots = bytes.size() / kCompoundEntrySize;
    ShelfVector<CompoundEntry> entries(slots);
    for (size_t k = 0; k < slots; ++k) {
        const uint8_t* p = &bytes[k * kCompoundEntrySize];
        CompoundEntry& e = entries[k];
        uint32_t nameLength = std::min<uint32_t>(le16(p + 64), kMaxNameBytes);
        e.name.assign(reinterpret_cast<const char*>(p), nameLength);
        e.type = p[66];
        e.leftSibling = le32(p + 68);
        e.rightSibling = le32(p + 72);
        e.child = le32(p + 76);
        if (e.type == ObjectStorage || e.type == ObjectRoot) memcpy(e.classId, p + 80, 16);
        e.startSector = le32(p + 116);
        e.size = le32(p + 120);
        e.valid = (e.type == ObjectStorage || e.type == ObjectStream || e.type == ObjectRoot) && nameLength != 0;
    }
    directory_.swap(entries);
    return true;
}

UnitList CompoundFile::followChain(uint32_t start, const SectorTable& table, uint64_t wanted) const {
    UnitList chain;
    if (!table.isIndex(start) || table.sectorSize == 0) return chain;
    const uint64_t limit = fileSize_ / table.sectorSize;
    // A stream's chain is asked for by its length: one block for it, not a growth of many.
    if (wanted <= 1024) chain.reserve(static_cast<size_t>(std::min<uint64_t>(wanted, limit + 1)));
    uint32_t current = start;
    for (size_t step = 0; step < table.entries.size() && chain.size() < wanted; ++step) {
        if (!table.isIndex(current)) break;
        if (chain.size() > limit) return {};
        chain.push_back(current);
        const uint32_t next = table.entries[current];
        if (!table.isIndex(next) || next == current) break;
        current = next;
    }
    return chain;
}

const CompoundEntry* CompoundFile::entryAt(uint32_t index) const {
    return index < directory_.size() ? &directory_[index] : nullptr;
}

UnitList CompoundFile::childIndices(uint32_t index, bool* ok) const {
    UnitList found;
    if (ok) *ok = true;
    const CompoundEntry* parent = entryAt(index);
    if (!parent || !parent->valid || (parent->type != ObjectStorage && parent->type != ObjectRoot)) return found;
    const uint32_t count = entryCount();
    UnitList stack{parent->child};
    for (uint32_t steps = 0; !stack.empty(); ++steps) {
        if (steps == count) {
            if (ok) *ok = false;
            break;
        }
        const uint32_t at = stack.back();
        stack.pop_back();
        if (at >= count || !directory_[at].valid) break;
        found.push_back(at);
        const CompoundEntry& e = directory_[at];
        if (e.rightSibling > 0 && e.rightSibling < count) stack.push_back(e.rightSibling);
        if (e.leftSibling > 0 && e.leftSibling < count) stack.push_back(e.leftSibling);
    }
    return found;
}

uint32_t CompoundFile::findChild(uint32_t parent, const CompoundName& name) const {
    const uint32_t count = entryCount();
    UnitList stack{directory_[parent].child};
    for (uint32_t steps = 0; !stack.empty() && steps < count; ++steps) {
        const uint32_t at = stack.back();
        stack.pop_back();
        if (at >= count || !directory_[at].valid) break;
        const CompoundEntry& e = directory_[at];
        if (e.name == name) return at;
        if (e.rightSibling > 0 && e.rightSibling < count) stack.push_back(e.rightSibling);
        if (e.leftSibling > 0 && e.leftSibling < count) stack.push_back(e.leftSibling);
    }
    return kNoEntry;
}

const CompoundEntry* CompoundFile::findEntry(const CompoundName& path, uint32_t depth) const {
    if (!parsed_ || path.empty() || directory_.empty()) return nullptr;
    if (path == "/") return &directory_[0];
    try {
        size_t at = path[0] == '/' ? 1 : 0;
        // A storage's path ends in '/'; the names themselves end in a zero unit, so the separator
        // after the last one is unambiguous.
        size_t end = path.size();
        if (end > at + 1 && path[end - 1] == '/') --end;
        if (depth == 0) depth = 1;
        uint32_t current = 0;
        for (uint32_t level = 1; at <= end; ++level) {
            size_t cut = level < depth ? path.find('/', at) : CompoundName::npos;
            if (cut == CompoundName::npos || cut > end) cut = end;
            current = findChild(current, path.substr(at, cut - at));
            if (current == kNoEntry) return nullptr;
            if (cut == end) return &directory_[current];
            at = cut + 1;
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

std::vector<CompoundName> CompoundFile::listChildren(const CompoundName& path, uint32_t depth) const {
    std::vector<CompoundName> names;
    try {
        const CompoundEntry* e = findEntry(path, depth);
        if (!e) return names;
        for (uint32_t k : childIndices(static_cast<uint32_t>(e - directory_.data()))) names.push_back(directory_[k].name);
    } catch (const std::bad_alloc&) {
        names.clear();
    }
    return names;
}

std::unique_ptr<CompoundStream> CompoundFile::openStream(const CompoundName& path, uint32_t depth) const {
    const CompoundEntry* e = findEntry(path, depth);
    if (!e) return nullptr;
    auto stream = openStreamAt(static_cast<uint32_t>(e - directory_.data()));
    if (stream) {
        try {
            stream->path = path;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return stream;
}

std::unique_ptr<CompoundStream> CompoundFile::openStreamAt(uint32_t index) const {
    const CompoundEntry* e = entryAt(index);
    if (!parsed_ || !e || !e->valid || e->type != ObjectStream) return nullptr;
    try {
        std::unique_ptr<CompoundStream> stream(new CompoundStream);
        stream->reader = const_cast<CompoundFile*>(this);
        stream->entry = *e;
        stream->mini = e->size < header_.miniStreamCutoff;
        const SectorTable& table = stream->mini ? miniFat_ : fat_;
        // Only the units the size needs are followed, so streams that share one long chain cost no
        // more than their sizes.
        stream->chain = followChain(e->startSector, table, (uint64_t(e->size) + table.sectorSize - 1) / table.sectorSize);
        // A chain cut short of its end cannot show a loop by its length; a unit met twice shows it.
        UnitList sorted(stream->chain);
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) stream->chain.clear();
        stream->failed = stream->chain.empty() && e->size != 0;
        return stream;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CompoundFile::readUnit(const CompoundStream& stream, uint32_t unit, uint32_t from, uint32_t count,
                            uint8_t* out) const {
    const uint32_t sectorSize = fat_.sectorSize;
    uint64_t offset;
    if (stream.mini) {
        const uint64_t inMiniStream = uint64_t(stream.chain[unit]) * miniFat_.sectorSize + from;
        const uint64_t index = inMiniStream / sectorSize;
        if (index >= miniStreamChain_.size()) return false;
        offset = (uint64_t(miniStreamChain_[index]) + 1) * sectorSize + inMiniStream % sectorSize;
    } else {
        offset = (uint64_t(stream.chain[unit]) + 1) * sectorSize + from;
    }
    if (offset > fileSize_ || fileSize_ - offset < count) return false;
    return file_->readAt(offset, out, count);
}

uint32_t CompoundFile::readStream(CompoundStream& stream, uint32_t count, void* buffer) const {
    if (!parsed_ || stream.failed || !buffer) return 0;
    const uint32_t unitSize = stream.mini ? miniFat_.sectorSize : fat_.sectorSize;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    uint32_t position = stream.position;
    while (copied < count) {
        const uint32_t unit = position / unitSize;
        if (unit >= stream.chain.size()) break;
        const uint32_t from = position % unitSize;
        uint64_t take = std::min<uint64_t>(unitSize - from, count - copied);
        // Regular sectors that follow each other in the file are read in one piece.
        uint32_t last = unit;
        if (!stream.mini) {
            while (take < count - copied && last + 1 < stream.chain.size() &&
                   stream.chain[last + 1] == stream.chain[last] + 1) {
                ++last;
                take = std::min<uint64_t>(take + unitSize, count - copied);
            }
        }
        if (!readUnit(stream, unit, from, static_cast<uint32_t>(take), out + copied)) return 0;
        copied += static_cast<uint32_t>(take);
        position += static_cast<uint32_t>(take);
    }
    stream.position = position;
    return copied;
}

CompoundFile* openCompoundReader(ByteSource* source) {
    try {
        return new CompoundFile(source);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void releaseCompoundFile(CompoundFile* reader) { delete reader; }

void closeStream(CompoundStream* stream) { delete stream; }

}  // namespace kdr::containers
