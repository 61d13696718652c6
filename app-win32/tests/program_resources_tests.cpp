// What qbxnb-marks.exe carries besides its code, read back as Windows reads it: the version resource
// (1.0.0.0 from the project version, as numbers and as text), the manifest that asks for common
// controls 6 and per-monitor DPI awareness, and the icon.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t* Program() {
    return QBX_PROGRAM_FILE;
}

TEST(ProgramResources, VersionIsTheProjectVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(Program(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(Program(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const DWORD ms = MAKELONG(QBX_VERSION_MINOR, QBX_VERSION_MAJOR);
    const DWORD ls = MAKELONG(QBX_VERSION_TWEAK, QBX_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);

    for (const wchar_t* key : {L"FileVersion", L"ProductVersion"}) {
        SCOPED_TRACE(std::string(key, key + wcslen(key)));
        wchar_t* text = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\041904B0\\") + key;
        ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length));
        EXPECT_STREQ(text, QBX_VERSION_TEXT);
    }
}

TEST(ProgramResources, ManifestAndIcon) {
    HMODULE image =
        LoadLibraryExW(Program(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(image);
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_TRUE(found) << "no manifest for the process";
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(bytes, SizeofResource(image, found));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find(">true/pm<"), std::string::npos);
    EXPECT_TRUE(FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON
    FreeLibrary(image);
}

}  // namespace
