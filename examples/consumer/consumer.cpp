// Uses each of the three DLLs through the installed headers and import libraries: a base64 text and a
// CStr path from kdrCmnBS, the allocation granularity from kdrCmnOS, a CRC-32 from kdrCmnIS. Prints
// what it got and ends with 0 only when every value is the expected one.
#include <kdrCmnBS.h>
#include <kdrCmnIS.h>
#include <kdrCmnOS.h>
#include <kdr_version.h>

#include <stdio.h>

#include <string>

int main() {
    if (kdrcmnbsDllMain(1, nullptr, L"C:\\ProgramData\\Kodra\\", nullptr) != 0) return 1;
    int failures = 0;

    char text[8] = {};
    uint32_t capacity = sizeof text;
    uint32_t rc = base64Encode("abc", 3, text, &capacity);
    printf("base64Encode(abc): %u %s\n", rc, text);
    failures += rc != 0 || std::string(text) != "YWJj";

    std::wstring data = fsGetKodraDataPath();
    printf("data folder: %ls\n", data.c_str());
    failures += data != L"C:\\ProgramData\\Kodra";

    CStr path(L"C:\\ProgramData\\Kodra\\kodra5.ini");
    printf("CStr: %ls\n", static_cast<const std::wstring&>(path).c_str());
    failures += static_cast<const std::wstring&>(path).size() != 31;

    uint32_t granularity = dep_osGetGranularity();
    printf("granularity: %u\n", granularity);
    failures += granularity == 0;

    uint32_t crc = crcGenerate32("123456789", 9, 0);
    printf("crc32(123456789): %08x\n", crc);
    failures += crc != 0xCBF43926u;

    printf("version: %s\n", KDR_VERSION_TEXT);
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    printf(failures ? "consumer: %d failures\n" : "consumer: all calls gave the expected values\n", failures);
    return failures ? 1 : 0;
}
