// The INI exports: the system's profile functions, the own reader over a text block, and the line
// based whole-file reader and comment editor.
#include "kdrbs/ini.h"

#include "config/ini_extract.h"
#include "config/ini_lines.h"
#include "config/ini_reader.h"
#include "frame/os_owner.h"
#include "frame/settings.h"
#include "frame/win.h"
#include "kdrCmnOS.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

namespace kdr::config {

// The name as the C runtime's "%S" formatting makes it narrow, at most 127 bytes. A character that the
// formatting cannot convert leaves no name (not an empty one, which would match "[]" or "=" lines).
struct NarrowName {
    char text[128] = {};
    bool converted = true;
    explicit NarrowName(const wchar_t* name) {
        if (name && _snprintf(text, sizeof text - 1, "%S", name) < 0) converted = strlen(text) == sizeof text - 1;
    }
    const char* get(const wchar_t* name) const { return name ? text : nullptr; }
};

// The search of narrow text for names that may not have converted.
uint32_t findNarrow(const char* text, uint32_t units, const wchar_t* section, const wchar_t* key, IniRange& found) {
    NarrowName s(section), k(key);
    if (!s.converted) return kIniSectionMissing;
    if (!k.converted && section) {  // without a section the key plays no part
        uint32_t rc = findInNarrowText(text, units, s.get(section), nullptr, found);
        return rc ? rc : kIniKeyMissing;
    }
    return findInNarrowText(text, units, s.get(section), k.get(key), found);
}

// Step 6 of the extraction: the default replaces a missing section or key. Returns 0, 122, or code
// unchanged when there is no default.
uint32_t fillDefault(uint32_t code, const wchar_t* defaultValue, wchar_t* output, uint32_t* length, uint32_t capacity) {
    if (!defaultValue) return code;
    size_t n = wcslen(defaultValue);
    *length = static_cast<uint32_t>(n);
    if (!output) return 0;
    if (n >= capacity) return ERROR_INSUFFICIENT_BUFFER;
    wmemcpy(output, defaultValue, n + 1);
    return 0;
}

uint32_t extractFromMap(const void* block, uint32_t size, const wchar_t* section, const wchar_t* key,
                        const wchar_t* defaultValue, wchar_t* output, uint32_t* length, uint32_t flags) {
    uint32_t capacity = length ? *length : 0;
    if (output && (!length || capacity)) output[0] = 0;
    if (!block || !length) return ERROR_BAD_ARGUMENTS;
    *length = 0;

    IniText text = classifyIniText(block, size);
    if (text.encoding == IniEncoding::utf16BigEndian) return ERROR_BAD_FORMAT;

    IniRange found;
    uint32_t rc;
    int32_t kind;
    const void* start;
    if (text.encoding == IniEncoding::utf16) {
        const auto* units = static_cast<const wchar_t*>(text.text);
        std::vector<wchar_t> aligned;
        if (reinterpret_cast<uintptr_t>(units) & 1) {  // only caller memory can be this misaligned
            aligned.resize(text.units);
            memcpy(aligned.data(), units, size_t(text.units) * 2);
            units = aligned.data();
        }
        rc = findInWideText(units, text.units, section, key, found);
        kind = KDR_TEXT_UTF16;
        start = static_cast<const wchar_t*>(text.text) + found.start;
    } else {
        rc = findNarrow(static_cast<const char*>(text.text), text.units, section, key, found);
        kind = text.encoding == IniEncoding::utf8 || (flags & KDR_INI_NARROW_IS_UTF8) ? KDR_TEXT_UTF8 : KDR_TEXT_NARROW;
        start = static_cast<const char*>(text.text) + found.start;
    }
    if (rc) return fillDefault(rc, defaultValue, output, length, capacity);
    *length = capacity;
    return dep_strConvert(start, static_cast<int32_t>(found.length), kind, output, KDR_TEXT_UTF16, length, 0);
}

namespace {

struct ExtractCall {
    const void* view;
    uint32_t size;
    const wchar_t *section, *key, *defaultValue;
    wchar_t* output;
    uint32_t* length;
    uint32_t flags;
};

uint32_t KDR_CALL extractCall(void* context) {
    auto* c = static_cast<ExtractCall*>(context);
    return extractFromMap(c->view, c->size, c->section, c->key, c->defaultValue, c->output, c->length, c->flags);
}

}  // namespace

uint32_t extractFromView(const void* view, uint32_t size, const wchar_t* section, const wchar_t* key,
                         const wchar_t* defaultValue, wchar_t* output, uint32_t* length, uint32_t flags) {
    uint32_t capacity = length ? *length : 0;
    ExtractCall call{view, size, section, key, defaultValue, output, length, flags};
    uint32_t rc = dep_memGuardedCall(extractCall, &call, view, size, KDR_ERROR_INI_FAULT);
    if (rc == KDR_ERROR_INI_FAULT && length) {
        if (output && capacity) output[0] = 0;
        *length = 0;
        fillDefault(rc, defaultValue, output, length, capacity);
    }
    return rc;
}

namespace {

// The path of the product INI file in the data folder.
std::wstring productIniPath() {
    std::wstring path = frame::settings() ? frame::settings()->data : std::wstring();
    if (!path.empty() && path.back() != L'\\') path.push_back(L'\\');
    return path + L"kodra5.ini";
}

// Wide text as the C runtime's "%S" formatting writes it; nothing when a character cannot be written
// (the formatting would leave a part of the text, or none).
std::optional<std::string> crtNarrow(const std::wstring& text) {
    std::vector<char> buffer(text.size() * MB_LEN_MAX + 1);
    int n = _snprintf(buffer.data(), buffer.size() - 1, "%S", text.c_str());
    if (n < 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(n));
}

bool writeAll(FILE* f, std::string_view bytes) { return fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(); }

// A line as the C runtime's text mode writes "%S\n": its text, whatever its length, and CR LF, also
// for a line that had LF alone or no line end at all.
bool writeLine(FILE* f, const std::string& line) {
    return writeAll(f, LineReader::content(line)) && writeAll(f, "\r\n");
}

// Copies the source to the temporary file, inserting the comment before the header (no key) or
// before the key's first entry in that section. False when there is no such place or a write failed.
bool copyWithComment(FILE* in, FILE* out, const std::string& header, const std::string* keyPrefix,
                     const std::string& commentLine) {
    LineReader reader(in);
    std::string line;
    bool found = false;
    while (reader.next(line)) {
        if (LineReader::content(line) == header) {
            found = true;
            break;
        }
        if (!writeLine(out, line)) return false;
    }
    if (!found) return false;
    if (!keyPrefix) {
        if (!writeAll(out, commentLine) || !writeLine(out, line)) return false;
    } else {
        if (!writeLine(out, line)) return false;
        for (found = false; reader.next(line);) {
            std::string_view text = LineReader::content(line);
            if (!text.empty() && text[0] == '[') break;
            if (text.substr(0, keyPrefix->size()) == *keyPrefix) {
                found = true;
                break;
            }
            if (!writeLine(out, line)) return false;
        }
        if (!found || !writeAll(out, commentLine) || !writeLine(out, line)) return false;
    }
    while (reader.next(line))
        if (!writeLine(out, line)) return false;
    return !ferror(in);
}

}  // namespace

}  // namespace kdr::config

using namespace kdr::config;

extern "C" unsigned int KDR_CALL iniGetPrivateProfileInt(const wchar_t* section, const wchar_t* key, int defaultValue,
                                                         const wchar_t* fileName) {
    return GetPrivateProfileIntW(section, key, defaultValue, fileName);
}

extern "C" unsigned long KDR_CALL iniGetPrivateProfileString(const wchar_t* section, const wchar_t* key,
                                                             const wchar_t* defaultValue, wchar_t* output,
                                                             unsigned long size, const wchar_t* fileName) {
    return GetPrivateProfileStringW(section, key, defaultValue, output, size, fileName);
}

extern "C" int KDR_CALL iniWritePrivateProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                                     const wchar_t* fileName) {
    return WritePrivateProfileStringW(section, key, value, fileName);
}

extern "C" int KDR_CALL iniWritePrivateProfileInt(const wchar_t* section, const wchar_t* key, int value,
                                                  const wchar_t* fileName) {
    wchar_t text[21];
    _itow(value, text, 10);
    return WritePrivateProfileStringW(section, key, text, fileName);
}

extern "C" int KDR_CALL iniWritePrivateProfileComment(const wchar_t* section, const wchar_t* key,
                                                      const wchar_t* comment, const wchar_t* fileName) {
    if (!section || !comment || !fileName) return 0;
    // The system may still hold changes to this file in its cache.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, fileName);
    std::wstring temporary = std::wstring(fileName) + L"$$tmp$$";
    std::wstring header = L"[" + std::wstring(section) + L"]";
    if (header.size() > 1024) header.resize(1024);
    // Lines of narrow text cannot hold a header, key or comment that does not convert.
    std::optional<std::string> narrowHeader = crtNarrow(header), narrowComment = crtNarrow(comment);
    std::optional<std::string> keyPrefix = key ? crtNarrow(std::wstring(key) + L"=") : std::string();
    if (!narrowHeader || !narrowComment || !keyPrefix) return 0;
    // Text mode would have written the comment's line end as "\r\n".
    const std::string commentLine = *narrowComment + "\r\n";

    bool copied;
    try {
        CrtFile in(fileName, L"rb");
        if (!in) return 0;
        CrtFile out(temporary.c_str(), L"wb");
        if (!out) return 0;
        copied = copyWithComment(in.get(), out.get(), *narrowHeader, key ? &*keyPrefix : nullptr, commentLine);
        copied = out.close() && copied;
    } catch (...) {
        // A line is held whole while it is copied: one too long for memory leaves the file as it was.
        copied = false;
    }
    if (!copied) {
        _wremove(temporary.c_str());
        return 0;
    }
    // A file that cannot be removed (read-only, in use) stays as it was. Once it is gone the copy is
    // the only one and stays, also when it cannot be renamed.
    if (_wremove(fileName) != 0 && errno != ENOENT) {
        _wremove(temporary.c_str());
        return 0;
    }
    return _wrename(temporary.c_str(), fileName) == 0 ? 1 : 0;
}

extern "C" unsigned long KDR_CALL iniExtractFromMap(const void* block, uint32_t size, const wchar_t* section,
                                                    const wchar_t* key, const wchar_t* defaultValue, wchar_t* output,
                                                    uint32_t* length, uint32_t flags) {
    return extractFromMap(block, size, section, key, defaultValue, output, length, flags);
}

extern "C" unsigned long KDR_CALL iniExtractFromHandle(void* file, const wchar_t* section, const wchar_t* key,
                                                       const wchar_t* defaultValue, wchar_t* output, uint32_t* length,
                                                       uint32_t flags) {
    uint32_t capacity = length ? *length : 0;
    if (output && (!length || capacity)) output[0] = 0;
    if (!file || !length) return ERROR_BAD_ARGUMENTS;
    // The size comes first and the view is made of that size: a file that grows between the two
    // steps must not give a size beyond the view (an empty file maps as a whole, which fails).
    auto size = static_cast<uint32_t>(dep_fsGetFileSizeHandle(file));
    kdr::own::UniqueOsView<> view;
    if (uint32_t rc = dep_fsMapFile(file, KDR_MAP_READ | KDR_MAP_WHOLE_FILE, view.put(), size, 0, 0)) {
        *length = 0;
        fillDefault(rc, defaultValue, output, length, capacity);
        return rc;
    }
    return extractFromView(view.get(), size, section, key, defaultValue, output, length, flags);
}

extern "C" unsigned long KDR_CALL iniExtractFromFile(const wchar_t* fileName, const wchar_t* section, const wchar_t* key,
                                                     const wchar_t* defaultValue, wchar_t* output, uint32_t* length,
                                                     uint32_t flags) {
    uint32_t capacity = length ? *length : 0;
    if (output && (!length || capacity)) output[0] = 0;
    if (!length) return ERROR_BAD_ARGUMENTS;
    uint32_t rc = ERROR_BAD_ARGUMENTS;
    if (kdr::own::UniqueOsFile file;
        fileName && (rc = dep_fsOpenFile(fileName, KDR_OPEN_MODE_READ_ALT, file.put(), 0)) == 0) {
        rc = iniExtractFromHandle(file.get(), section, key, defaultValue, output, length, flags);
    }
    // A value too long for the output keeps its needed length rather than the default's.
    if (rc != 0 && rc != ERROR_INSUFFICIENT_BUFFER) {
        *length = 0;
        if (output && capacity) output[0] = 0;
        fillDefault(rc, defaultValue, output, length, capacity);
    }
    return rc;
}

// The three readers below take standard strings: an allocation failure is kept inside the library.
extern "C" unsigned long KDR_CALL iniGetKodraIniString(const wchar_t* section, const wchar_t* key,
                                                       const wchar_t* defaultValue, std::wstring& output) {
    kdr::own::UniqueOsFile file;
    uint32_t rc = 0;
    try {
        rc = dep_fsOpenFile(productIniPath().c_str(), KDR_OPEN_MODE_READ_ALT, file.put(), 0);
        if (rc == 0) {
            uint32_t length = 0;
            rc = iniExtractFromHandle(file.get(), section, key, nullptr, nullptr, &length, 0);
            if (rc == 0) {
                output.assign(size_t(length) + 1, L'\0');
                length += 1;
                rc = iniExtractFromHandle(file.get(), section, key, nullptr, output.data(), &length, 0);
                output.resize(rc == 0 ? length : 0);
            }
        }
        if (rc != 0) output = defaultValue ? defaultValue : L"";
    } catch (...) {
        rc = ERROR_NOT_ENOUGH_MEMORY;
        output.clear();
    }
    return rc;
}

extern "C" int KDR_CALL iniGetKodraIniValue(const wchar_t* section, const wchar_t* key, int defaultValue,
                                            std::wstring* path) {
    try {
        std::wstring file = productIniPath();
        if (path) *path = file;
        return static_cast<int>(GetPrivateProfileIntW(section, key, defaultValue, file.c_str()));
    } catch (...) {
        return defaultValue;
    }
}

extern "C" int KDR_CALL iniReadFile(const wchar_t* fileName, std::wstring& output) try {
    if (!fileName) return 0;
    CrtFile in(fileName, L"rb");
    if (!in) return 0;
    LineReader reader(in.get());
    std::string line;
    std::wstring wide;
    for (bool end = false; !end && reader.next(line);) {
        // As in the C runtime's text mode, a Ctrl-Z ends the file.
        size_t stop = line.find('\x1A');
        if (stop != std::string::npos) {
            end = true;
            line.resize(stop);
            if (line.empty()) break;
        }
        std::string_view text = LineReader::content(line);
        uint32_t needed = 0;
        dep_strConvert(text.data(), static_cast<int32_t>(text.size()), KDR_TEXT_NARROW, nullptr, KDR_TEXT_UTF16, &needed, 0);
        wide.resize(needed + 1);
        uint32_t n = needed + 1;
        if (dep_strConvert(text.data(), static_cast<int32_t>(text.size()), KDR_TEXT_NARROW, wide.data(), KDR_TEXT_UTF16,
                           &n, 0) != 0)
            n = 0;
        output.append(wide.data(), n);
        output.push_back(L'\n');
    }
    return 1;
} catch (...) {
    return 0;
}
