// qbx-installer-probe: what scripts/installer-check-win32.sh asks of Windows files and windows under
// Wine, answered through the calls Explorer and Add/Remove Programs use.
//   qbx-installer-probe version FILE...   each FILE's version resource, a "FILE: Key=value" line each
//   qbx-installer-probe icon FILE ICO     exit 0 when FILE's icon resources hold every image of ICO
//   qbx-installer-probe prompt SECONDS    waits for a message box, prints its text, answers Cancel
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

void PrintUtf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    std::fwrite(out.data(), 1, out.size(), stdout);
}

int Version(int count, wchar_t** files) {
    int status = 0;
    for (int i = 0; i < count; ++i) {
        const wchar_t* file = files[i];
        const wchar_t* name = wcsrchr(file, L'\\') ? wcsrchr(file, L'\\') + 1 : file;
        const std::wstring head = std::wstring(name) + L": ";
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
        std::vector<char> block(size);
        if (size == 0 || !GetFileVersionInfoW(file, 0, size, block.data())) {
            PrintUtf8(head + L"no version resource\n");
            status = 1;
            continue;
        }
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
            wchar_t line[128];
            swprintf(line, 128, L"%ls(file version)=%u.%u.%u.%u\n%ls(product version)=%u.%u.%u.%u\n",
                     head.c_str(), HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                     HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS), head.c_str(),
                     HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                     HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
            PrintUtf8(line);
        }
        // The strings of the first language listed, as the Details tab shows them.
        WORD* translation = nullptr;
        wchar_t table[16] = L"041904B0";
        if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &length) &&
            length >= 4)
            swprintf(table, 16, L"%04X%04X", translation[0], translation[1]);
        for (const wchar_t* key :
             {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
              L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
            wchar_t* text = nullptr;
            const std::wstring path = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + key;
            const bool found =
                VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length) && text;
            PrintUtf8(head + key + L"=" + (found ? text : L"(none)") + L"\n");
        }
    }
    return status;
}

// The images of an .ico file, and those of a program's RT_ICON resources: the same bytes either way.
std::set<std::string> IcoImages(const wchar_t* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> images;
    if (ico.size() < 6) return images;
    const unsigned count = static_cast<unsigned char>(ico[4]) | static_cast<unsigned char>(ico[5]) << 8;
    for (unsigned i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
        DWORD size = 0, offset = 0;
        std::memcpy(&size, ico.data() + 6 + 16 * i + 8, 4);
        std::memcpy(&offset, ico.data() + 6 + 16 * i + 12, 4);
        if (offset + size <= ico.size()) images.insert(ico.substr(offset, size));
    }
    return images;
}

BOOL CALLBACK CollectIcon(HMODULE image, LPCWSTR type, LPWSTR name, LONG_PTR images) {
    if (HRSRC found = FindResourceW(image, name, type)) {
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
        reinterpret_cast<std::set<std::string>*>(images)->insert(
            std::string(bytes, SizeofResource(image, found)));
    }
    return TRUE;
}

int Icon(const wchar_t* file, const wchar_t* ico) {
    const std::set<std::string> wanted = IcoImages(ico);
    HMODULE image = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image || wanted.empty()) return 2;
    std::set<std::string> held;
    EnumResourceNamesW(image, MAKEINTRESOURCEW(3), CollectIcon,
                       reinterpret_cast<LONG_PTR>(&held));  // RT_ICON
    FreeLibrary(image);
    unsigned missing = 0;
    for (const std::string& one : wanted) missing += held.count(one) == 0;
    std::printf("%u of %u images of the icon are not in the file\n", missing,
                static_cast<unsigned>(wanted.size()));
    return missing == 0 ? 0 : 1;
}

// A message box: a dialog whose text is its static control 0xFFFF.
BOOL CALLBACK FindMessageBox(HWND window, LPARAM found) {
    wchar_t name[16];
    if (IsWindowVisible(window) && GetClassNameW(window, name, 16) && wcscmp(name, L"#32770") == 0 &&
        GetDlgItem(window, 0xFFFF)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

int Prompt(int seconds) {
    for (int tenths = 0; tenths < seconds * 10; ++tenths) {
        HWND box = nullptr;
        EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&box));
        if (box) {
            wchar_t text[2048] = L"";
            GetDlgItemTextW(box, 0xFFFF, text, 2048);
            PrintUtf8(std::wstring(text) + L"\n");
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
            return 0;
        }
        Sleep(100);
    }
    std::printf("no message box within %d s\n", seconds);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"version" && argc > 2) return Version(argc - 2, argv + 2);
    if (command == L"icon" && argc == 4) return Icon(argv[2], argv[3]);
    if (command == L"prompt" && argc == 3) return Prompt(_wtoi(argv[2]));
    std::fputs("usage: qbx-installer-probe version FILE... | icon FILE ICO | prompt SECONDS\n", stderr);
    return 64;
}
