#include "containers/signed_container.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "containers/byte_order.h"
#include "containers/container_classes.h"

namespace kdr::containers {

namespace {

constexpr uint32_t kReadBuffer = 0x20000;

// Reads n bytes at offset, all inside the file size taken at set-up.
bool readAt(SignedContainer& c, uint64_t offset, void* destination, uint32_t n) {
    if (offset > c.fileSize || c.fileSize - offset < n) return false;
    ByteSource* source = c.source();
    return source && source->readAt(offset, destination, n);
}

// The catalog lookup that comes first under flag 0x02: true when checkSignature ends with *result.
bool catalogDecides(SignedContainer& c, int* result) {
    *result = 0;
    if (!(c.flags & FlagCatalog)) return false;
    *result = kdr::auth::verifyByCatalog(c);
    if (*result || !(c.flags & FlagVerifyEmbedded)) return true;
    return c.digest == nullptr;  // the lookup could not hash the file: neither can the embedded check
}

}  // namespace

SignedContainer::~SignedContainer() { releaseDigest(); }

void SignedContainer::releaseDigest() {
    if (digest != digestStore) delete[] digest;
    digest = nullptr;
}

void SignedContainer::discardDigest() {
    releaseDigest();
    digestLength = 0;
    digestKind = kdr::auth::DigestUnsupported;
}

ByteSource* SignedContainer::source() {
    if (input) return input;
    if (!file) return nullptr;
    if (!fileSource_ || sourceFile_ != file) {
        fileSource_ = sourceOverFile(file);
        sourceFile_ = file;
    }
    return fileSource_.get();
}

int SignedContainer::hashRange(uint64_t offset, uint64_t length) {
    if (length == 0) return 1;
    ByteSource* s = source();
    if (!s || !digestObject) return 0;
    if (offset > fileSize || length > fileSize - offset) return 0;
    return s->feed(offset, length, *digestObject);
}

bool detectKind(ByteSource& file, bool resultWhenUnrecognised, uint32_t* kind) {
    if (!kind) return false;
    *kind = KindFlat;
    const uint64_t size = file.size();
    if (size < 8) return resultWhenUnrecognised;
    uint8_t start[8];
    if (!file.readAt(0, start, sizeof start)) return false;
    if (memcmp(start, "MSCF", 4) == 0) {
        *kind = KindCab;
        return true;
    }
    if (memcmp(start, kCompoundSignature, 8) == 0) {
        *kind = KindMsi;
        return true;
    }
    if (start[0] != 'M' || start[1] != 'Z') return true;
    uint8_t field[4];
    if (size < kPeHeaderOffsetField + 4 || !file.readAt(kPeHeaderOffsetField, field, sizeof field))
        return resultWhenUnrecognised;
    const uint64_t e = le32(field);
    if (e + kPeHeaderMinimum >= size) return resultWhenUnrecognised;
    if (!file.readAt(e, field, sizeof field) || memcmp(field, "PE\0\0", 4) != 0) return resultWhenUnrecognised;
    *kind = KindPe;
    return true;
}

SignedContainer* createContainer(uint32_t kind) {
    switch (kind) {
    case KindPe: return new (std::nothrow) PeContainer;
    case KindCab: return new (std::nothrow) CabContainer;
    case KindMsi: return new (std::nothrow) MsiContainer;
    case KindFlat: return new (std::nothrow) FlatContainer;
    default: return nullptr;
    }
}

// --- PE images ---

namespace {

struct PeHeaders {
    uint32_t e = 0;  // file offset of the PE header
    uint8_t pe[kPeHeaderBytes];
    uint16_t magic = 0;
    uint32_t certificateEntry = 0;  // file offset of the data directory's certificate entry
};

// The DOS header, the 264 bytes at its PE header offset and the place of the certificate entry.
bool readPeHeaders(SignedContainer& c, PeHeaders& h) {
    uint8_t dos[kDosHeaderSize];
    if (!readAt(c, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    h.e = le32(dos + kPeHeaderOffsetField);
    if (!readAt(c, h.e, h.pe, sizeof h.pe) || memcmp(h.pe, "PE\0\0", 4) != 0) return false;
    h.magic = le16(h.pe + 24);
    if (h.magic == kPe32Magic) h.certificateEntry = h.e + kPe32CertificateEntry;
    else if (h.magic == kPe32PlusMagic) h.certificateEntry = h.e + kPe32PlusCertificateEntry;
    else return false;
    return true;
}

struct CertificateEntry {
    uint64_t offset;
    uint32_t length;
};

// The entries of the certificate table, at most kMaxCertificateEntries. Entries start on 8-byte
// boundaries as the PE format places them, so a next entry is looked for at the current one's
// length rounded up to 8; with a single entry (what signing tools write) the rounding never matters.
ShelfVector<CertificateEntry> certificateEntries(SignedContainer& c, bool* wholeTable) {
    ShelfVector<CertificateEntry> entries;
    *wholeTable = false;
    PeHeaders h;
    if (!readPeHeaders(c, h)) return entries;
    // Linkers before 3.5 wrote no certificate directory.
    if (h.magic == kPe32Magic && h.pe[26] < 3 && h.pe[27] < 5) return entries;
    const uint8_t* entry = h.pe + (h.certificateEntry - h.e);
    const uint64_t tableOffset = le32(entry), tableSize = le32(entry + 4);
    if (tableOffset > c.fileSize) return entries;
    const uint64_t tableEnd = tableOffset + tableSize;
    uint64_t at = tableOffset;
    while (entries.size() < kMaxCertificateEntries && at < tableEnd) {
        uint8_t field[4];
        if (!readAt(c, at, field, sizeof field)) break;
        const uint32_t length = le32(field);
        // An entry must lie in the file as well as in the table, whose stated size may pass the
        // file's end: checkSignature allocates each entry's length before reading it.
        if (length < kMinCertificateEntry || length > tableEnd - at || length > c.fileSize - at) break;
        entries.push_back({at, length});
        at += (uint64_t(length) + 7) & ~uint64_t(7);
    }
    *wholeTable = at >= tableEnd;
    return entries;
}

}  // namespace

int PeContainer::hashContent() {
    if (state == ContextNotSetUp || !digestObject) return 0;
    PeHeaders h;
    if (!readPeHeaders(*this, h)) return 0;
    const uint8_t* entry = h.pe + (h.certificateEntry - h.e);
    const uint64_t t = le32(entry), n = le32(entry + 4);
    const uint64_t afterEntry = uint64_t(h.certificateEntry) + 8;
    if (n != 0) {
        if (t + n != fileSize || t < afterEntry) return 0;
        // No section's raw data may reach into the table.
        const uint32_t sections = le16(h.pe + 6);
        const uint64_t sectionTable = uint64_t(h.e) + 24 + le16(h.pe + 20);
        ShelfVector<uint8_t> table;
        try {
            table.resize(size_t(sections) * kSectionHeaderSize);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (sections && !readAt(*this, sectionTable, table.data(), static_cast<uint32_t>(table.size()))) return 0;
        for (uint32_t k = 0; k < sections; ++k) {
            const uint8_t* s = &table[size_t(k) * kSectionHeaderSize];
            if (uint64_t(le32(s + 20)) + le32(s + 16) > t) return 0;
        }
    }
    const uint64_t checksum = uint64_t(h.e) + kPeChecksumField;
    if (!hashRange(0, checksum)) return 0;
    if (!hashRange(checksum + 4, h.certificateEntry - (checksum + 4))) return 0;
    uint64_t at = afterEntry;
    if (n != 0) {
        if (!hashRange(at, t - at)) return 0;
        at = t + n;
    }
    if (!hashRange(at, fileSize - at)) return 0;
    if (const uint32_t tail = fileSize % 8) {
        static const uint8_t zeros[8] = {};
        if (!digestObject->update(zeros, 8 - tail)) return 0;
    }
    return 1;
}

int PeContainer::checkSignature() {
    if (state == ContextNotSetUp) return 0;
    int result;
    if (catalogDecides(*this, &result)) return result;
    ShelfVector<CertificateEntry> entries;
    bool wholeTable = false;
    try {
        entries = certificateEntries(*this, &wholeTable);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The table lies outside the digest: a table that is not wholly made of signature entries (more
    // than the entries looked at, bytes no entry covers, an entry of another type or shape) carries
    // unsigned bytes, and the file is refused whatever its first signature says.
    if (!wholeTable) return 0;
    ShelfVector<BlockPtr<uint8_t[]>> blobs;
    for (const CertificateEntry& e : entries) {
        BlockPtr<uint8_t[]> bytes(static_cast<uint8_t*>(blockAlloc(e.length)));
        if (!bytes || !readAt(*this, e.offset, bytes.get(), e.length)) return 0;
        if (le16(bytes.get() + 6) != kCertificateTypePkcs7) return 0;
        if (!kdr::auth::isSignatureEntry(bytes.get() + 8, e.length - 8)) return 0;
        try {
            blobs.push_back(std::move(bytes));
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    result = 0;
    for (size_t k = 0; k < entries.size() && !result; ++k)
        result = kdr::auth::verifyEmbeddedSignature(*this, blobs[k].get() + 8, entries[k].length - 8);
    return result;
}

// --- cabinets ---

int CabContainer::hashContent() {
    if (state == ContextNotSetUp || !digestObject) return 0;
    uint8_t header[kCabHeaderSize];
    if (!readAt(*this, 0, header, sizeof header)) return 0;
    const uint32_t cabinetSize = le32(header + kCabSizeField);
    if (cabinetSize < kCabHeaderSize || cabinetSize > fileSize) return 0;
    if (!hashRange(0, 4) || !hashRange(8, kCabHeaderSize - 8)) return 0;
    uint64_t body = kCabHeaderSize;
    if (le16(header + kCabFlagsField) & kCabReservePresent) {
        uint8_t reserve[2];
        if (fileSize < kCabReserveStart || !readAt(*this, kCabReserveSizeField, reserve, 2)) return 0;
        const uint32_t r = le16(reserve);
        if (r != 0) {
            if (uint64_t(kCabReserveStart) + r > fileSize) return 0;
            if (r >= 4) {
                uint8_t field[2];
                if (!readAt(*this, kCabReserveStart, field, 2) || !hashRange(kCabReserveStart, 2)) return 0;
                const uint32_t l = le16(field);
                if (l > r) return 0;
                if (l && !hashRange(kCabReserveStart + 4, l)) return 0;
            }
        }
        body = kCabReserveStart + r;
    }
    if (cabinetSize < body) return 0;
    return hashRange(body, cabinetSize - body);
}

int CabContainer::checkSignature() {
    if (state == ContextNotSetUp) return 0;
    int result;
    if (catalogDecides(*this, &result)) return result;
    uint8_t header[kCabHeaderSize];
    if (!readAt(*this, 0, header, sizeof header)) return 0;
    const uint64_t cabinetSize = le32(header + kCabSizeField);
    if (cabinetSize < kCabHeaderSize || cabinetSize >= fileSize) return 0;
    uint64_t blobOffset = cabinetSize, blobLength = fileSize - cabinetSize;
    if (le16(header + kCabFlagsField) & kCabReservePresent) {
        uint8_t reserve[2];
        if (cabinetSize + 4 > fileSize || !readAt(*this, kCabReserveSizeField, reserve, 2)) return 0;
        const uint32_t r = le16(reserve);
        if (cabinetSize + 4 + r > fileSize) return 0;
        if (r >= 4) {
            uint8_t fields[4];
            if (!readAt(*this, kCabReserveStart, fields, 4)) return 0;
            const uint32_t l = le16(fields), k = le16(fields + 2);
            if (l + k > r) return 0;
            if (k == kCabSignatureDescriptor) {
                uint8_t place[8];
                if (!readAt(*this, kCabReserveStart + 4 + l, place, 8)) return 0;
                const uint64_t offset = le32(place), length = le32(place + 4);
                if (offset + length > fileSize) return 0;
                if (length) {
                    blobOffset = offset;
                    blobLength = length;
                }
            }
        }
    }
    // The blob is copied rather than handed over as a view: the signature code must not touch
    // mapped memory of a file that may shrink under it.
    BlockPtr<uint8_t[]> blob(static_cast<uint8_t*>(blockAlloc(blobLength)));
    if (!blob || !readAt(*this, blobOffset, blob.get(), static_cast<uint32_t>(blobLength))) return 0;
    if (blob[0] != 0x30) return 0;
    return kdr::auth::verifyEmbeddedSignature(*this, blob.get(), static_cast<uint32_t>(blobLength));
}

// --- installer databases ---

bool MsiContainer::openCompound() {
    ByteSource* s = source();
    compound.reset(s ? openCompoundReader(s) : nullptr);
    if (compound && compound->parse()) return true;
    compound.reset();
    return false;
}

int MsiContainer::checkSignature() {
    if (state == ContextNotSetUp) return 0;
    compound.reset();
    int result = 0;
    if (flags & FlagCatalog) result = kdr::auth::verifyByCatalog(*this);
    // The catalog digest is that of the whole file; the embedded signature covers the storage
    // tree, so neither that digest nor a later one goes back to the caller as the file's SHA-1.
    discardDigest();
    digestBuffer = nullptr;
    if (result || ((flags & FlagCatalog) && !(flags & FlagVerifyEmbedded))) return result;
    if (!openCompound()) return 0;
    try {
        std::unique_ptr<CompoundStream> stream = compound->openStream(
            "/" + CompoundName(kDigitalSignatureName, kDigitalSignatureNameBytes), 1);
        if (stream && !stream->failed) {
            const uint32_t size = stream->entry.size;
            if (size > compound->fileSize()) {
                compound.reset();
                return 0;
            }
            BlockPtr<uint8_t[]> bytes(static_cast<uint8_t*>(blockAlloc(size ? size : 1)));
            if (bytes && size && compound->readStream(*stream, size, bytes.get()) == size)
                result = kdr::auth::verifyEmbeddedSignature(*this, bytes.get(), size);
        }
    } catch (const std::bad_alloc&) {
        result = 0;
    }
    compound.reset();
    return result;
}

int MsiContainer::hashStream(uint32_t index) {
    std::unique_ptr<CompoundStream> stream = compound->openStreamAt(index);
    if (!stream || stream->failed) return 0;
    const uint32_t size = stream->entry.size;
    // Fed in pieces: the digest is the same as of the whole stream, the memory stays small.
    const uint32_t bufferSize = std::min<uint32_t>(size, kReadBuffer);
    BlockPtr<uint8_t[]> buffer(static_cast<uint8_t*>(blockAlloc(bufferSize ? bufferSize : 1)));
    if (!buffer) return 0;
    for (uint32_t done = 0; done < size;) {
        const uint32_t n = std::min(size - done, bufferSize);
        if (compound->readStream(*stream, n, buffer.get()) != n) return 0;
        if (!digestObject->update(buffer.get(), n)) return 0;
        done += n;
    }
    return 1;
}

// Children in the order of their name bytes, storages recursively followed by their class
// identifier. The walk goes by directory index, so names that hold the byte '/' are no problem, and
// an entry reached twice (a cycle in the tree) ends the digest with 0.
int MsiContainer::hashStorage(uint32_t index, uint32_t* total, ShelfVector<bool>& reached, uint32_t depth) {
    if (depth > kMaxStorageDepth) return 0;
    bool complete = true;
    UnitList children = compound->childIndices(index, &complete);
    if (!complete) return 0;
    std::sort(children.begin(), children.end(), [this](uint32_t a, uint32_t b) {
        const CompoundName& x = compound->entryAt(a)->name;
        const CompoundName& y = compound->entryAt(b)->name;
        int c = memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
        return c != 0 ? c < 0 : x.size() < y.size();
    });
    for (uint32_t child : children) {
        if (reached[child]) return 0;
        reached[child] = true;
        const CompoundEntry* e = compound->entryAt(child);
        if (e->size > compound->fileSize() - *total) return 0;
        *total += e->size;
        if (e->type == ObjectStorage) {
            if (!hashStorage(child, total, reached, depth + 1)) return 0;
            if (!digestObject->update(e->classId, 16)) return 0;
        } else if (e->type == ObjectStream) {
            if (isDigitalSignatureName(e->name)) continue;
            if (!hashStream(child)) return 0;
        } else {
            return 0;  // a second root inside the tree
        }
    }
    return 1;
}

int MsiContainer::hashContent() {
    if (state == ContextNotSetUp || !digestObject) return 0;
    if (!compound) return hashRange(0, fileSize);
    try {
        uint32_t total = 0;
        ShelfVector<bool> reached(compound->entryCount(), false);
        reached[0] = true;
        if (!hashStorage(0, &total, reached, 0)) return 0;
        return digestObject->update(compound->entryAt(0)->classId, 16);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// --- everything else ---

int FlatContainer::hashContent() {
    if (state == ContextNotSetUp || !digestObject) return 0;
    return hashRange(0, fileSize);
}

int FlatContainer::checkSignature() {
    if (state == ContextNotSetUp) return 0;
    return (flags & FlagCatalog) ? kdr::auth::verifyByCatalog(*this) : 0;
}

}  // namespace kdr::containers
