// The container fixtures made at test time by data/make_fixtures.sh, and helpers to digest them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "authenticode/digest.h"
#include "kdrCmnBS.h"

namespace ctest {

// A file of the fixture folder as a Windows path.
std::wstring fixture(const std::string& name);
bool fixtureExists(const std::string& name);
std::vector<uint8_t> readFixture(const std::string& name);
// Lines of a fixture text file.
std::vector<std::string> fixtureLines(const std::string& name);

std::string hex(const uint8_t* bytes, size_t length);
inline std::string hex(const std::vector<uint8_t>& b) { return hex(b.data(), b.size()); }
std::string sha1Hex(const void* data, size_t length);

// A digest object for "sha1" or "sha256".
kdr::auth::DigestPtr digestFor(const std::string& algorithm);

// How the file is reached while it is hashed.
enum class Access { Mapped, SmallWindows, Simulated, Sequential, Memory };
const char* accessName(Access a);

// The container digest of the bytes (as a file on disk unless Memory), or "" when hashContent fails.
// kindOut (may be null) receives the detected kind.
std::string containerDigest(const std::wstring& path, const std::string& algorithm, Access access,
                            uint32_t* kindOut = nullptr);
std::string containerDigestOfBytes(const std::vector<uint8_t>& bytes, const std::string& algorithm,
                                   uint32_t* kindOut = nullptr);

// Writes bytes to a scratch file of the calling test and returns its path.
std::wstring writeScratch(const std::wstring& folder, const std::wstring& name, const std::vector<uint8_t>& bytes);

}  // namespace ctest
