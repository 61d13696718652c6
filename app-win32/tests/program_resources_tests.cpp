// What the shipped Windows files carry besides their code, read back as Windows reads it: each one's
// version resource (the project version as numbers and as text, the product, company and copyright of
// LICENSE, its own file name), the manifests of the two programs with the Windows versions they
// support, and the window's common controls 6, per-monitor DPI awareness and icon.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Opens the built files as data and compares their resources with the version macros and the
// licence text, which come from outside this code. One table of files drives two parameterised
// suites: every row is checked for its version resource, and only the leading program rows for a
// manifest. The last test looks at a single program for the entries that its window depends on.
// Helpers return empty results on failure, so the tests assert that they got something before
// comparing it.
const wchar_t* Program() {
    return QBX_PROGRAM_FILE;
}

// Turns each character outside ASCII into '?', which is good enough for trace labels but not for
// comparing values.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// LICENSE's "Copyright (c) <year> <holder>" line, and the holder.
struct Copyright {
    std::wstring line;
    std::wstring holder;
};

// Takes the first line that starts with the prefix. Both fields stay empty when the file cannot be
// opened or has no such line, and holder alone is empty when nothing follows the year.
Copyright LicenseCopyright() {
    std::ifstream licence(QBX_LICENSE_FILE);
    std::string line;
    while (std::getline(licence, line)) {
        if (line.rfind("Copyright (c) ", 0) != 0) continue;
        const std::wstring wide(line.begin(), line.end());
        // The search starts behind the 14-character prefix, so it finds the space after the year:
        // with a four-digit year that is index 18, and the holder starts at 19.
        const auto holder = wide.find(L' ', std::wstring(L"Copyright (c) ").size());
        return {wide, holder == std::wstring::npos ? L"" : wide.substr(holder + 1)};
    }
    return {};
}

struct ShippedFile {
    const char* name;  // the file's name, as it ships
    const wchar_t* path;
    bool is_program;
};

// The programs first, then the DLL.
const ShippedFile kShippedFiles[] = {
    {"qbxnb-marks.exe", QBX_PROGRAM_FILE, true},
    {"qbxnb-marks-cli.exe", QBX_CLI_FILE, true},
    {"libqbxapi.dll", QBX_LIBRARY_FILE, false},
};

class ShippedFileResources : public testing::TestWithParam<ShippedFile> {};

TEST_P(ShippedFileResources, VersionResourceNamesTheProjectAndTheFile) {
    const ShippedFile& file = GetParam();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    // VerQueryValueW returns pointers into this block, so it has to outlive fixed, translation and
    // the strings read below.
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const DWORD ms = MAKELONG(QBX_VERSION_MINOR, QBX_VERSION_MAJOR);
    const DWORD ls = MAKELONG(QBX_VERSION_TWEAK, QBX_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, file.is_program ? DWORD{VFT_APP} : DWORD{VFT_DLL});

    // The strings of the first language the resource lists, as Explorer's Details tab takes them.
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes here: one language and code page pair is two WORDs, and both are read
    // below.
    ASSERT_GE(length, 4u);
    wchar_t table[16];
    // The string table is named by language and code page in eight hex digits, so 0x0409 and
    // 0x04B0 give "040904B0".
    swprintf(table, 16, L"%04X%04X", translation[0], translation[1]);

    const Copyright copyright = LicenseCopyright();
    ASSERT_FALSE(copyright.holder.empty()) << "no copyright line in " << QBX_LICENSE_FILE;
    const std::string name = file.name;
    const std::wstring wide_name(name.begin(), name.end());
    // InternalName is the file name cut at its last dot, so "libqbxapi.dll" is expected as
    // "libqbxapi".
    const struct {
        const wchar_t* key;
        std::wstring value;
    } expected[] = {
        {L"FileVersion", QBX_VERSION_TEXT},
        {L"ProductVersion", QBX_VERSION_TEXT},
        {L"ProductName", L"qbxnb marks"},
        {L"CompanyName", copyright.holder},
        {L"LegalCopyright", copyright.line},
        {L"OriginalFilename", wide_name},
        {L"InternalName", wide_name.substr(0, wide_name.rfind(L'.'))},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(Narrow(key));
        wchar_t* text = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + key;
        // Fatal, because text stays null when the key is missing and the next line reads through
        // it.
        ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length));
        EXPECT_EQ(std::wstring(text), value);
    }
    wchar_t* description = nullptr;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\") + table + L"\\FileDescription";
    ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&description), &length));
    // The wording is free; the description only has to exist and not be empty.
    EXPECT_GT(wcslen(description), 0u);
}

// The manifest Windows reads when it starts the program (resource 1 of type RT_MANIFEST).
std::string ProcessManifest(const wchar_t* path) {
    // Loaded for its resources only, so none of the program's code runs in the test process.
    HMODULE image = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image) return {};
    std::string manifest;
    if (HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
        // The bytes belong to the loaded image and carry no terminator, so they are copied by size
        // before FreeLibrary.
        manifest.assign(bytes, SizeofResource(image, found));
    }
    FreeLibrary(image);
    return manifest;
}

// A DLL has none: it runs under its program's.
class ProgramManifest : public testing::TestWithParam<ShippedFile> {};

TEST_P(ProgramManifest, ListsTheSupportedWindows) {
    const ShippedFile& file = GetParam();
    const std::string manifest = ProcessManifest(file.path);
    ASSERT_FALSE(manifest.empty()) << "no manifest for the process";
    const struct {
        const char* windows;
        const char* id;
    } supported[] = {
        {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
        {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
        {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
        {"Windows 10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
    };
    for (const auto& [windows, id] : supported) {
        // The element is matched as exact text, so other spacing or quoting in the manifest fails
        // here even if its meaning is the same.
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos)
            << windows;
    }
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
}

// Test names may hold only letters, digits and underscores, so "qbxnb-marks.exe" becomes
// "qbxnb_marks_exe".
std::string RowName(const testing::TestParamInfo<ShippedFile>& row) {
    std::string name = row.param.name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedFileResources, testing::ValuesIn(kShippedFiles), RowName);
// The end pointer relies on the two programs standing first in the table; adding or moving a
// program means changing the 2.
INSTANTIATE_TEST_SUITE_P(Shipped, ProgramManifest, testing::ValuesIn(kShippedFiles, kShippedFiles + 2),
                         RowName);

TEST(ProgramResources, ManifestAndIcon) {
    const std::string manifest = ProcessManifest(Program());
    ASSERT_FALSE(manifest.empty()) << "no manifest for the process";
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    // The leading bracket makes PerMonitorV2 the first choice in its element. The next check
    // covers the older DPI setting, for Windows versions that do not know this one.
    EXPECT_NE(manifest.find(">PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find(">true/pm<"), std::string::npos);
    // ProcessManifest has already released its own handle, so the icon lookup loads the file
    // again.
    HMODULE image =
        LoadLibraryExW(Program(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(image);
    EXPECT_TRUE(FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON
    FreeLibrary(image);
}

}  // namespace
