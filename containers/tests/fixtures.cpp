#include "containers/tests/fixtures.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <memory>

#include "containers/container_classes.h"
#include "containers/sha256_digest.h"
#include "frame/win.h"
#include "testing/kdr_test.h"

namespace ctest {

std::wstring fixture(const std::string& name) {
    std::wstring path = L"Z:";
    for (const char* p = KDR_BINARY_DIR "/containers-fixtures/"; *p; ++p) path.push_back(*p == '/' ? L'\\' : wchar_t(*p));
    for (char c : name) path.push_back(static_cast<unsigned char>(c));
    return path;
}

bool fixtureExists(const std::string& name) { return kdrtest::exists(fixture(name)); }

std::vector<uint8_t> readFixture(const std::string& name) { return kdrtest::readFileBytes(fixture(name)); }

std::vector<std::string> fixtureLines(const std::string& name) {
    std::ifstream in(fixture(name).c_str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string hex(const uint8_t* bytes, size_t length) {
    std::string s;
    char two[3];
    for (size_t k = 0; k < length; ++k) {
        snprintf(two, sizeof two, "%02x", bytes[k]);
        s += two;
    }
    return s;
}

std::string sha1Hex(const void* data, size_t length) {
    kdr::auth::DigestPtr d = kdr::auth::createDigest(kdr::auth::DigestSha1);
    d->update(data ? data : "", static_cast<uint32_t>(length));
    d->finish();
    const uint8_t* out;
    uint32_t n;
    d->result(&out, &n);
    return hex(out, n);
}

kdr::auth::DigestPtr digestFor(const std::string& algorithm) {
    if (algorithm == "sha256") return kdr::auth::DigestPtr(new kdr::containers::Sha256Digest);
    return kdr::auth::createDigest(kdr::auth::DigestSha1);
}

const char* accessName(Access a) {
    switch (a) {
    case Access::Mapped: return "mapped";
    case Access::SmallWindows: return "128 KiB windows";
    case Access::Simulated: return "simulated";
    case Access::Sequential: return "sequential";
    case Access::Memory: return "memory";
    }
    return "?";
}

namespace {

// As the verifier drives a container: detect, create, set up, hash.
std::string digestThroughContainer(CGenericFile& file, const std::string& algorithm, uint32_t* kindOut) {
    uint32_t kind = 3;
    if (!kdr::containers::detectContainerKind(&file, true, &kind)) return "";
    if (kindOut) *kindOut = kind;
    std::unique_ptr<kdr::containers::SignedContainer> c(kdr::containers::createContainer(kind));
    c->file = &file;
    c->fileSize = static_cast<uint32_t>(file.size());
    c->state = kdr::containers::ContextReady;
    c->digestObject = digestFor(algorithm);
    if (kind == kdr::containers::KindMsi && !static_cast<kdr::containers::MsiContainer*>(c.get())->openCompound())
        return "";
    if (!c->hashContent() || !c->digestObject->finish()) return "";
    const uint8_t* out;
    uint32_t n;
    c->digestObject->result(&out, &n);
    return hex(out, n);
}

}  // namespace

std::string containerDigest(const std::wstring& path, const std::string& algorithm, Access access, uint32_t* kindOut) {
    if (access == Access::Memory) return containerDigestOfBytes(kdrtest::readFileBytes(path), algorithm, kindOut);
    CGenericFile file;
    file.InitFile(path);
    if (file.InitFile(0, 0, true, static_cast<unsigned long>(access == Access::Simulated ? KDR_GF_SIMULATED : 0u))) return "open failed";
    if (access != Access::Sequential && !file.begindirectaccess(-1)) return "direct access failed";
    if (access == Access::SmallWindows && file.ChangeSmallFileLimit(1)) return "limit failed";
    return digestThroughContainer(file, algorithm, kindOut);
}

std::string containerDigestOfBytes(const std::vector<uint8_t>& bytes, const std::string& algorithm, uint32_t* kindOut) {
    CGenericFile file(bytes.data(), static_cast<unsigned int>(bytes.size()));
    if (bytes.empty() || !file.begindirectaccess(-1)) return "";
    return digestThroughContainer(file, algorithm, kindOut);
}

namespace {
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
}  // namespace

std::vector<uint8_t> cabinet(bool reserve, uint16_t r, uint16_t l, uint16_t k, const std::vector<uint8_t>& blob) {
    const size_t body = reserve ? 40u + r : 36u, cabinetSize = body + 300;
    std::vector<uint8_t> b(cabinetSize + blob.size(), 0);
    memcpy(b.data(), "MSCF", 4);
    b[24] = 3;
    b[25] = 1;
    put32(b, 8, static_cast<uint32_t>(cabinetSize));
    if (reserve) {
        put16(b, 30, 4);
        put16(b, 36, r);
        for (size_t at = 40; at < body; ++at) b[at] = 0x77;
        if (r >= 4) {
            put16(b, 40, l);
            put16(b, 42, k);
        }
        if (k == 16 && 44u + l + 8 <= body) {
            put32(b, 44 + l, static_cast<uint32_t>(cabinetSize));
            put32(b, 48 + l, static_cast<uint32_t>(blob.size()));
        }
    }
    for (size_t at = body; at < cabinetSize; ++at) b[at] = static_cast<uint8_t>(at * 7);
    std::copy(blob.begin(), blob.end(), b.begin() + static_cast<ptrdiff_t>(cabinetSize));
    return b;
}

std::wstring writeScratch(const std::wstring& folder, const std::wstring& name, const std::vector<uint8_t>& bytes) {
    std::wstring path = folder + L"\\" + name;
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace ctest
