// CStr path composition and decomposition.
#include "kdrbs/str.h"

#include "frame/win.h"
#include "kdrCmnOS.h"
#include "str/text.h"

#include <wchar.h>

namespace {

// Edits and queries a path held as plain text in m_text: joining and cutting parts, comparing, and
// finding the real file in front of "|>" archive parts. The editing members look at text alone,
// while roots, full paths, the current folder and existence come from the dep_fs calls. Most
// members return 0 or a Windows error code; counting and comparing return plain numbers. Only the
// comparison, and the trailing-separator removal on request, accept '/' as well as '\'.
bool isSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

size_t componentLength(const wchar_t* p) {
    size_t n = 0;
    while (p[n] && !isSlash(p[n])) ++n;
    return n;
}

int wholeOrder(const wchar_t* a, const wchar_t* b, bool caseSensitive) {
    return caseSensitive ? wcscmp(a, b) : _wcsicmp(a, b);
}

}  // namespace

// An empty text gets no separator in front of the part, and a text already ending with it gets no
// second one. A null or empty part still adds the separator: "a" becomes "a\".
unsigned long CStr::AddFilePart(const wchar_t* part, const wchar_t* separator) {
    // The part or separator may point into this text, which the first append can move.
    const std::wstring sep = separator ? separator : L"\\";
    const std::wstring tail = part ? part : L"";
    if (!m_text.empty()) {
        bool endsWithSep =
            m_text.size() >= sep.size() && m_text.compare(m_text.size() - sep.size(), sep.size(), sep) == 0;
        if (!endsWithSep) m_text += sep;
    }
    m_text += tail;
    return 0;
}

// Cuts the text at the last match that still has something after it. A null pattern means runs of
// backslashes: "C:\a\\b\" passes the final one and is cut at index 4, giving "C:\a".
unsigned long CStr::DelFilePart(const wchar_t* pattern) {
    const bool runs = pattern == nullptr;
    const std::wstring pat = runs ? L"\\" : pattern;
    // An empty pattern would match at every position.
    if (pat.empty()) return ERROR_NO_MORE_ITEMS;
    size_t remembered = std::wstring::npos;
    size_t pos = m_text.find(pat);
    while (pos != std::wstring::npos) {
        size_t after = pos + 1;
        if (runs)
            while (after < m_text.size() && m_text[after] == L'\\') ++after;
        if (after >= m_text.size()) break;  // a trailing separator is not a part boundary
        remembered = pos;
        pos = m_text.find(pat, after);
    }
    if (remembered == std::wstring::npos) return ERROR_NO_MORE_ITEMS;
    m_text.resize(remembered);
    return 0;
}

int CStr::CountPathParts() const { return kdr::str::countPathParts(m_text.c_str(), m_text.size()); }

// Removes one trailing separator, or the whole run with all. A text of nothing but separators ends
// as a single backslash, whatever keepRoot says.
unsigned long CStr::DelTrailingFolderSeparator(bool all, bool keepRoot, bool slashToo) {
    auto isSep = [slashToo](wchar_t c) { return c == L'\\' || (slashToo && c == L'/'); };
    if (m_text.empty()) return 0;
    if (isSep(m_text.back())) {
        m_text.pop_back();
        if (all)
            while (!m_text.empty() && isSep(m_text.back())) m_text.pop_back();
        if (m_text.empty()) {
            m_text.push_back(L'\\');
            return 0;
        }
    }
    // A drive or volume root keeps its separator, or gains one.
    wchar_t last = m_text.back();
    // With keepRoot, "C:\" has lost its backslash by now; the root length 2 equals the text
    // length, so it is put back. A bare "C:" gains one the same way.
    if (keepRoot && (last == L':' || last == L'}')) {
        KdrDriveRootInfo info;
        if (dep_fsExtractDriveRoot(m_text.c_str(), nullptr, &info, 0) == 0 && info.rootLength == m_text.size())
            m_text.push_back(L'\\');
    }
    return 0;
}

// Texts of zero or one character stay as they are.
unsigned long CStr::AddTrailingFolderSeparator() {
    if (m_text.size() > 1) {
        size_t slash = m_text.rfind(L'\\');
        if (slash == std::wstring::npos || slash != m_text.size() - 1) m_text.push_back(L'\\');
    }
    return 0;
}

// The extension counts only with a name. The result is built aside and swapped in last, so the
// arguments may point into this text.
unsigned long CStr::FormFileName(const wchar_t* folder, const wchar_t* name, const wchar_t* extension) {
    if (!folder) return ERROR_INVALID_PARAMETER;
    std::wstring text = folder;
    if (name && *name) {
        text.push_back(L'\\');
        text += name;
        if (extension && *extension) {
            text.push_back(L'.');
            text += extension;
        }
    }
    m_text.swap(text);
    return 0;
}

unsigned long CStr::SavePath(wchar_t* buffer, unsigned long capacity) {
    if (!buffer || capacity == 0) return ERROR_INVALID_PARAMETER;
    size_t p = m_text.rfind(L'\\');
    // The terminator needs a place too: "C:\a" has p = 2 and needs a capacity of 3. A text without
    // a backslash gives the same error.
    if (p == std::wstring::npos || p >= capacity) return ERROR_MORE_DATA;
    wmemcpy(buffer, m_text.data(), p);
    buffer[p] = 0;
    return 0;
}

unsigned long CStr::SaveName(wchar_t* buffer, unsigned long capacity) {
    if (!buffer || capacity == 0) return ERROR_INVALID_PARAMETER;
    size_t slash = m_text.rfind(L'\\');
    size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    size_t length = m_text.size() - start;
    if (length >= capacity) return ERROR_MORE_DATA;
    wmemcpy(buffer, m_text.data() + start, length);
    buffer[length] = 0;
    return 0;
}

// Replaces what lies between the last backslash and the last dot: "C:\d\old.txt" with "new"
// becomes "C:\d\new.txt".
unsigned long CStr::ChangeNameOnlyInPath(const wchar_t* newName) {
    if (!newName) return ERROR_INVALID_PARAMETER;
    size_t s = m_text.rfind(L'\\'), d = m_text.rfind(L'.');
    const size_t none = std::wstring::npos;
    if (s == none && d == none) return ERROR_INVALID_PARAMETER;
    std::wstring text;
    if (s != none) text.assign(m_text, 0, s + 1);
    text += newName;
    // A dot before the last backslash belongs to a folder, so "C:\v1.2\old" has no extension to
    // keep.
    if (d != none && (s == none || d > s)) text.append(m_text, d, none);
    m_text.swap(text);
    return 0;
}

unsigned long CStr::ConvertToFolder() {
    if (m_text.empty()) return ERROR_PATH_NOT_FOUND;
    size_t p = m_text.rfind(L'\\');
    if (p == std::wstring::npos) return ERROR_PATH_NOT_FOUND;
    m_text.resize(p);
    // For "\a" the error comes with the text already emptied; the earlier failures leave it
    // unchanged.
    return p == 0 ? ERROR_PATH_NOT_FOUND : 0;
}

unsigned long CStr::GetRootName(CStr& root, bool flag) {
    // The root extraction writes at most MAX_PATH characters with its terminator.
    wchar_t buffer[MAX_PATH + 1];
    buffer[0] = 0;
    dep_fsExtractDriveRoot(m_text.c_str(), buffer, nullptr, flag ? KDR_ROOT_WITH_SEPARATOR : 0);
    root.m_text = buffer;
    return 0;
}

// Returns 0 for equal paths, -1 when this path is a leading part of the other, 1 for the reverse,
// and -2 or 2 when a component differs. "C:\a" against "c:/A\\b" without case gives -1.
int CStr::compare_path(const wchar_t* other, bool caseSensitive) const {
    const wchar_t* a = m_text.c_str();
    const wchar_t* b = other ? other : L"";
    for (;;) {
        size_t la = componentLength(a), lb = componentLength(b);
        if (la != lb) return wholeOrder(a, b, caseSensitive) < 0 ? -2 : 2;
        if (la) {
            int order = caseSensitive ? wcsncmp(a, b, la) : _wcsnicmp(a, b, la);
            if (order) return order < 0 ? -2 : 2;
            a += la;
            b += lb;
        }
        while (isSlash(*a)) ++a;
        while (isSlash(*b)) ++b;
        if (!*a) return *b ? -1 : 0;
        if (!*b) return 1;
    }
}

// The output replaces m_text, so the source is a copy.
unsigned long CStr::ConvertToFullPathName() {
    std::wstring source = m_text;
    return dep_fsGetFullPathName(source.c_str(), &m_text);
}

unsigned long CStr::GetCurFol() { return dep_fsGetCurFol(&m_text); }

// Drops "|>" parts from the right until the rest exists; a failure leaves the text empty.
unsigned long CStr::ConvertToRealFile(bool flag) {
    const uint32_t mode = flag ? 0 : KDR_EXIST_FILES_ONLY;
    while (!m_text.empty()) {
        if (dep_fsExistFileX(m_text.c_str(), mode) != 0) return 0;
        size_t sep = m_text.rfind(L"|>");
        m_text.resize(sep == std::wstring::npos ? 0 : sep);
    }
    return ERROR_FILE_NOT_FOUND;
}

unsigned long CStr::SplitToRealAndVirtual(CStr& real, CStr& virtualPart, bool mode) const {
    // real or virtualPart may be this object: work on a copy of the text.
    const std::wstring text = m_text;
    real.m_text = text;
    if (mode) {
        // With mode set, a text that is not a file loses its last "|>" part before folders are
        // accepted too, so a folder without such a part fails.
        if (dep_fsExistFileX(real.m_text.c_str(), KDR_EXIST_FILES_ONLY) == 0) {
            size_t sep = real.m_text.rfind(L"|>");
            real.m_text.resize(sep == std::wstring::npos ? 0 : sep);
            if (unsigned long rc = real.ConvertToRealFile(true)) return rc;
        }
    } else if (unsigned long rc = real.ConvertToRealFile(false)) {
        return rc;
    }
    size_t used = real.m_text.size();
    // Skips the two characters of "|>". On failure this is not reached and virtualPart keeps its
    // old text.
    virtualPart.m_text = used + 2 <= text.size() ? text.substr(used + 2) : std::wstring();
    return 0;
}
