// The compound-file reader on hostile files: every walk ends, every entry and stream it gives lies
// inside the file, and for a well-formed file (by the strict reading below, which knows nothing of
// the reader) the stream bytes the reader returns, in pieces of any size, are those of the file.
#include <string.h>

#include <algorithm>
#include <set>

#include "containers/byte_order.h"
#include "containers/compound_file.h"
#include "testing/fuzz/fuzz_input.h"

using namespace kdr::containers;

namespace {

// A strict, separate reading: sector sizes 512 or 4096 only, every sector of a table or chain wholly
// inside the file, no sector met twice. Anything else is "not well-formed" and nothing is compared.
struct Strict {
    const uint8_t* file;
    size_t size;
    uint32_t sectorSize = 0;
    std::vector<uint32_t> fat, miniFat, miniStream;
    std::vector<uint8_t> directory;

    const uint8_t* sector(uint32_t n) const {
        const uint64_t at = (uint64_t(n) + 1) * sectorSize;
        return at + sectorSize <= size ? file + at : nullptr;
    }
    // The chain from start through table; false on a loop, a number outside the table or too many.
    bool chain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint32_t>& out, uint64_t wanted) const {
        out.clear();
        std::set<uint32_t> seen;
        for (uint32_t n = start; n < table.size() && out.size() < wanted; n = table[n]) {
            if (!seen.insert(n).second) return false;
            out.push_back(n);
        }
        return wanted == ~0ull || out.size() == wanted;
    }
    bool sectorsInFile(const std::vector<uint32_t>& sectors) const {
        for (uint32_t n : sectors)
            if (!sector(n)) return false;
        return true;
    }
    bool read() {
        if (size < 512 || memcmp(file, kCompoundSignature, 8) != 0) return false;
        const uint16_t shift = le16(file + 30);
        if ((shift != 9 && shift != 12) || le16(file + 32) != 6 || le32(file + 56) != kMiniStreamCutoff) return false;
        sectorSize = 1u << shift;
        const uint32_t fatSectors = le32(file + 44);
        if (fatSectors == 0 || fatSectors > kHeaderDifatEntries || le32(file + 72) != 0) return false;
        for (uint32_t k = 0; k < fatSectors; ++k) {
            const uint8_t* s = sector(le32(file + 76 + 4 * k));
            if (!s) return false;
            for (uint32_t w = 0; w < sectorSize / 4; ++w) fat.push_back(le32(s + 4 * w));
        }
        std::vector<uint32_t> sectors;
        if (!chain(le32(file + 60), fat, sectors, ~0ull) || !sectorsInFile(sectors)) return false;
        for (uint32_t n : sectors)
            for (uint32_t w = 0; w < sectorSize / 4; ++w) miniFat.push_back(le32(sector(n) + 4 * w));
        if (!chain(le32(file + 48), fat, sectors, ~0ull) || sectors.empty() || !sectorsInFile(sectors)) return false;
        for (uint32_t n : sectors) directory.insert(directory.end(), sector(n), sector(n) + sectorSize);
        return chain(le32(&directory[116]), fat, miniStream, ~0ull) && sectorsInFile(miniStream);
    }
    // The bytes of a stream of size bytes from start, or false.
    bool stream(uint32_t start, uint32_t bytes, std::vector<uint8_t>& out) const {
        out.clear();
        const bool mini = bytes < kMiniStreamCutoff;
        const uint32_t unit = mini ? 64 : sectorSize;
        std::vector<uint32_t> units;
        if (!chain(start, mini ? miniFat : fat, units, (uint64_t(bytes) + unit - 1) / unit)) return false;
        for (uint32_t u : units) {
            const uint32_t take = std::min<uint32_t>(unit, bytes - static_cast<uint32_t>(out.size()));
            const uint8_t* p;
            if (mini) {
                const uint64_t at = uint64_t(u) * 64;
                if (at / sectorSize >= miniStream.size()) return false;
                p = sector(miniStream[at / sectorSize]) + at % sectorSize;
            } else {
                if (!(p = sector(u))) return false;
            }
            out.insert(out.end(), p, p + take);
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    kdrfuzz::Input in(data, size);
    // The first byte sets the piece size of the stream reads; the rest is the file.
    const uint32_t piece = 1 + (in.byte() * 37u);
    std::vector<uint8_t> bytes = in.rest();
    auto copy = kdrfuzz::exactCopy(bytes);
    MemoryByteSource source(copy.get(), bytes.size());
    CompoundFilePtr reader(openCompoundReader(&source));
    KDRFUZZ_CHECK(reader);
    if (!reader->parse()) {
        KDRFUZZ_CHECK(reader->status() != CompoundParsed);
        return 0;
    }
    const uint32_t fileSize = reader->fileSize();
    KDRFUZZ_CHECK(fileSize == bytes.size());
    Strict strict{copy.get(), bytes.size()};
    const bool wellFormed = strict.read();

    const uint32_t count = reader->entryCount();
    std::vector<uint8_t> got;
    std::vector<uint8_t> expected;
    for (uint32_t k = 0; k < count; ++k) {
        const CompoundEntry* e = reader->entryAt(k);
        KDRFUZZ_CHECK(e && e->name.size() <= 64);
        bool complete;
        for (uint32_t child : reader->childIndices(k, &complete)) KDRFUZZ_CHECK(child < count && reader->entryAt(child)->valid);
        std::unique_ptr<CompoundStream> stream = reader->openStreamAt(k);
        if (!stream) continue;
        KDRFUZZ_CHECK(e->valid && e->type == ObjectStream);
        if (stream->failed) continue;
        // Read the stream in pieces into an exactly sized buffer, so that a read past the count shows.
        got.clear();
        for (uint32_t steps = 0; steps <= e->size / piece + 1; ++steps) {
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[piece]);
            const uint32_t n = reader->readStream(*stream, piece, buffer.get());
            KDRFUZZ_CHECK(n <= piece);
            if (!n) break;
            got.insert(got.end(), buffer.get(), buffer.get() + n);
        }
        // Reads are not cut to the size, but never pass the units the size needs.
        const uint64_t unit = 1ull << (stream->mini ? reader->header().miniSectorShift : reader->header().sectorShift);
        KDRFUZZ_CHECK(got.size() <= (uint64_t(e->size) + unit - 1) / unit * unit);
        if (!wellFormed || (k + 1) * 128 > strict.directory.size()) continue;
        const uint8_t* d = &strict.directory[k * 128];
        KDRFUZZ_CHECK(le32(d + 116) == e->startSector && le32(d + 120) == e->size && d[66] == e->type);
        if (strict.stream(e->startSector, e->size, expected)) {
            got.resize(std::min<size_t>(got.size(), e->size));
            KDRFUZZ_CHECK(got == expected);
        }
    }
    // Lookups by path find the entries that the walk lists, or none when a name holds the separator.
    for (const CompoundName& name : reader->listChildren("/", 1)) {
        const CompoundEntry* e = reader->findEntry("/" + name, 1);
        if (e) KDRFUZZ_CHECK(e->name == name);
    }
    return 0;
}
