// qbx-installer-probe: what scripts/installer-check-win32.sh asks of Windows files and windows under
// Wine, answered through the calls Explorer and Add/Remove Programs use.
//   qbx-installer-probe version FILE...   each FILE's version resource, a "FILE: Key=value" line each
//   qbx-installer-probe icon FILE ICO     exit 0 when FILE's icon resources hold every image of ICO
//   qbx-installer-probe prompt SECONDS    waits for a message box, prints its text, answers Cancel
//   qbx-installer-probe wizard SECONDS NAME [run]
//                                         walks the installer window titled with NAME page by page with
//                                         its own Next button; prints every component's name and
//                                         description as the components page shows them, checks that
//                                         each name fits in the components list and that the finish page
//                                         (the one offering to run NAME) offers it, unticks that (or with
//                                         "run" leaves it ticked) and presses Finish; waits for the
//                                         installer to end. With "run", waits for NAME's window and
//                                         checks that the installer did not start it itself, then closes
//                                         it. Exit 0 when all held.
#include <windows.h>
// After windows.h: the tree view's messages.
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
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

// The installer's wizard: a dialog of its own whose Next button (IDOK) walks the pages, each page a
// child dialog the installer makes afresh when it shows it.
struct Wizard {
    const std::wstring* name;
    HWND window = nullptr;
};

BOOL CALLBACK FindWizard(HWND window, LPARAM wanted) {
    auto* wizard = reinterpret_cast<Wizard*>(wanted);
    wchar_t kind[16], title[256];
    if (IsWindowVisible(window) && GetClassNameW(window, kind, 16) && wcscmp(kind, L"#32770") == 0 &&
        GetWindowTextW(window, title, 256) && wcsstr(title, wizard->name->c_str()) &&
        GetDlgItem(window, IDOK)) {
        wizard->window = window;
        return FALSE;
    }
    return TRUE;
}

HWND ShownPage(HWND wizard) {
    for (HWND child = FindWindowExW(wizard, nullptr, L"#32770", nullptr); child;
         child = FindWindowExW(wizard, child, L"#32770", nullptr))
        if (IsWindowVisible(child)) return child;
    return nullptr;
}

// A control's text as the user reads it: without the & that marks its access key.
std::wstring ShownText(HWND control) {
    wchar_t text[512] = L"";
    GetWindowTextW(control, text, 512);
    std::wstring shown;
    for (const wchar_t* c = text; *c; ++c)
        if (*c != L'&' || c[1] == L'&') shown += *c;
    return shown;
}

// Memory in the installer's process: the tree view's messages answer through pointers, which must point
// into the process that owns the tree.
class RemoteBuffer {
  public:
    RemoteBuffer(HANDLE process, size_t size)
        : process_(process),
          address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;
    ~RemoteBuffer() {
        if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    explicit operator bool() const { return address_ != nullptr; }
    char* At(size_t offset) const { return static_cast<char*>(address_) + offset; }
    bool Write(const void* data, size_t size, size_t offset = 0) const {
        return WriteProcessMemory(process_, At(offset), data, size, nullptr);
    }
    bool Read(void* data, size_t size, size_t offset = 0) const {
        return ReadProcessMemory(process_, At(offset), data, size, nullptr);
    }

  private:
    HANDLE process_;
    void* address_;
};

// The components page's description box, which the installer fills in for the item in focus.
constexpr int kDescriptionBox = 1043;

// Every item of the components list, groups' items among them, each text's rectangle within the list,
// and the description the page shows when the item is in focus.
int CheckComponents(HWND page, HWND tree, HANDLE process) {
    RECT list{};
    GetClientRect(tree, &list);
    constexpr size_t kTextChars = 512;
    RemoteBuffer remote(process, sizeof(TVITEMW) + kTextChars * sizeof(wchar_t));
    if (!remote) {
        std::printf("cannot reach the installer's memory to read its components list\n");
        return 1;
    }
    // Before any item comes in focus the box shows the page's hint, which no description may be.
    PrintUtf8(L"description box at first: \"" + ShownText(GetDlgItem(page, kDescriptionBox)) + L"\"\n");
    int status = 0;
    std::vector<std::pair<HTREEITEM, std::wstring>> items;
    std::vector<HTREEITEM> pending{
        reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0))};
    while (!pending.empty()) {
        HTREEITEM item = pending.back();
        pending.pop_back();
        if (!item) continue;
        pending.push_back(reinterpret_cast<HTREEITEM>(
            SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item))));
        pending.push_back(reinterpret_cast<HTREEITEM>(
            SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))));

        TVITEMW query{};
        query.mask = TVIF_TEXT | TVIF_HANDLE;
        query.hItem = item;
        query.pszText = reinterpret_cast<wchar_t*>(remote.At(sizeof(TVITEMW)));
        query.cchTextMax = kTextChars;
        wchar_t text[kTextChars] = L"";
        if (!remote.Write(&query, sizeof query) ||
            !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.At(0))) ||
            !remote.Read(text, sizeof text - sizeof(wchar_t), sizeof(TVITEMW))) {
            std::printf("cannot read an item of the components list\n");
            status = 1;
            continue;
        }
        // In: the item in the rectangle's first bytes; out: the rectangle of its text alone (TRUE).
        RECT rect{};
        std::memcpy(&rect, &item, sizeof item);
        const bool shown =
            remote.Write(&rect, sizeof rect) &&
            SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(remote.At(0))) &&
            remote.Read(&rect, sizeof rect);
        const bool fits = shown && rect.left >= list.left && rect.top >= list.top &&
                          rect.right <= list.right && rect.bottom <= list.bottom;
        PrintUtf8(L"component \"" + std::wstring(text) + L"\": ");
        if (shown)
            std::printf("text at %ld,%ld-%ld,%ld in a list of %ld,%ld-%ld,%ld\n", rect.left, rect.top,
                        rect.right, rect.bottom, list.left, list.top, list.right, list.bottom);
        else
            std::printf("not shown\n");
        if (!fits) {
            PrintUtf8(L"the components list clips \"" + std::wstring(text) + L"\"\n");
            status = 1;
        }
        items.emplace_back(item, text);
    }
    if (items.empty()) {
        std::printf("the components list is empty\n");
        status = 1;
    }
    // Each item brought in focus as the arrow keys do: the installer writes its description on the
    // change of focus, so an item in focus already is left for another first.
    for (size_t i = 0; i < items.size(); ++i) {
        const HTREEITEM item = items[i].first;
        if (reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) == item)
            SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET,
                         reinterpret_cast<LPARAM>(items[(i + 1) % items.size()].first));
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        PrintUtf8(L"component \"" + items[i].second + L"\": description \"" +
                  ShownText(GetDlgItem(page, kDescriptionBox)) + L"\"\n");
    }
    return status;
}

struct RunOption {
    const std::wstring* name;
    HWND box = nullptr;
};

BOOL CALLBACK FindRunOption(HWND control, LPARAM wanted) {
    auto* option = reinterpret_cast<RunOption*>(wanted);
    wchar_t kind[16];
    if (GetClassNameW(control, kind, 16) && _wcsicmp(kind, L"Button") == 0 && IsWindowVisible(control) &&
        (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX &&
        ShownText(control).find(*option->name) != std::wstring::npos) {
        option->box = control;
        return FALSE;
    }
    return TRUE;
}

// A top-level window titled NAME that is no dialog: the started program's.
struct ProgramWindow {
    const std::wstring* name;
    HWND window = nullptr;
};

BOOL CALLBACK FindProgramWindow(HWND window, LPARAM wanted) {
    auto* program = reinterpret_cast<ProgramWindow*>(wanted);
    wchar_t kind[16], title[256];
    if (IsWindowVisible(window) && GetClassNameW(window, kind, 16) && wcscmp(kind, L"#32770") != 0 &&
        GetWindowTextW(window, title, 256) && *program->name == title) {
        program->window = window;
        return FALSE;
    }
    return TRUE;
}

// The process that started the given one, and its program's name ("" when it has ended).
DWORD ParentOf(DWORD id, std::wstring& parent_name) {
    DWORD parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == id) parent = entry.th32ParentProcessID;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (parent != 0 && entry.th32ProcessID == parent) parent_name = entry.szExeFile;
    CloseHandle(snapshot);
    return parent;
}

// The program the finish page started: its window shown, and its process not the installer's child,
// which would have the installer's elevated rights. Closes the window.
int CheckStartedProgram(ULONGLONG deadline, const std::wstring& name, DWORD installer) {
    ProgramWindow program{&name};
    while (!program.window && GetTickCount64() < deadline) {
        EnumWindows(FindProgramWindow, reinterpret_cast<LPARAM>(&program));
        if (!program.window) Sleep(100);
    }
    if (!program.window) {
        PrintUtf8(L"the finish page started no window \"" + name + L"\"\n");
        return 1;
    }
    DWORD id = 0;
    GetWindowThreadProcessId(program.window, &id);
    std::wstring parent_name;
    const DWORD parent = ParentOf(id, parent_name);
    PrintUtf8(L"started: \"" + name + L"\", its parent " + std::to_wstring(parent) + L" " +
              (parent_name.empty() ? L"(ended)" : parent_name) + L", the installer " +
              std::to_wstring(installer) + L"\n");
    PostMessageW(program.window, WM_CLOSE, 0, 0);
    if (parent == installer) {
        std::printf("the installer started the program itself, with its own rights\n");
        return 1;
    }
    return 0;
}

int WalkWizard(int seconds, const std::wstring& name, bool run) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    Wizard wizard{&name};
    while (!wizard.window && GetTickCount64() < deadline) {
        EnumWindows(FindWizard, reinterpret_cast<LPARAM>(&wizard));
        if (!wizard.window) Sleep(100);
    }
    if (!wizard.window) {
        PrintUtf8(L"no installer window titled with \"" + name + L"\" within " + std::to_wstring(seconds) +
                  L" s\n");
        return 1;
    }
    DWORD id = 0;
    GetWindowThreadProcessId(wizard.window, &id);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | SYNCHRONIZE |
                                     PROCESS_QUERY_LIMITED_INFORMATION,
                                 FALSE, id);
    if (!process) {
        std::printf("cannot open the installer's process\n");
        return 1;
    }
    int status = 0;
    bool components = false, finished = false;
    HWND done = nullptr;  // the page last moved on from, until the installer shows the next
    std::wstring last = L"(none)";
    while (!finished && GetTickCount64() < deadline && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        HWND page = IsWindow(wizard.window) ? ShownPage(wizard.window) : nullptr;
        HWND next = GetDlgItem(wizard.window, IDOK);
        // The files page keeps Next greyed out while it works.
        if (!page || page == done || !next || !IsWindowEnabled(next) || !IsWindowVisible(next)) {
            Sleep(100);
            continue;
        }
        // A page fills its controls in after it appears: give it a moment.
        Sleep(300);
        if (ShownPage(wizard.window) != page) continue;
        last = ShownText(next);
        PrintUtf8(L"page with \"" + last + L"\"\n");
        if (HWND tree = FindWindowExW(page, nullptr, WC_TREEVIEWW, nullptr)) {
            components = true;
            status |= CheckComponents(page, tree, process);
        }
        // The finish page, in whichever language: the one offering to run the program.
        RunOption option{&name};
        EnumChildWindows(page, FindRunOption, reinterpret_cast<LPARAM>(&option));
        if (option.box) {
            PrintUtf8(
                L"finish page: \"" + ShownText(option.box) + L"\", " +
                (SendMessageW(option.box, BM_GETCHECK, 0, 0) == BST_CHECKED ? L"ticked" : L"not ticked") +
                L"\n");
            // Unticked, unless asked to run, so that Finish starts nothing.
            const WPARAM wanted = run ? BST_CHECKED : BST_UNCHECKED;
            SendMessageW(option.box, BM_SETCHECK, wanted, 0);
            if (SendMessageW(option.box, BM_GETCHECK, 0, 0) != static_cast<LRESULT>(wanted)) {
                std::printf("the run check box does not take the state asked\n");
                status = 1;
            }
            finished = true;
        }
        done = page;
        PostMessageW(wizard.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(next));
    }
    if (!finished) {
        PrintUtf8(L"the installer showed no finish page offering to run " + name + L" within " +
                  std::to_wstring(seconds) + L" s; its last page had \"" + last + L"\"\n");
        status = 1;
    } else if (!components) {
        std::printf("the installer showed no components page\n");
        status = 1;
    }
    const ULONGLONG now = GetTickCount64();
    if (finished && WaitForSingleObject(process, now < deadline ? static_cast<DWORD>(deadline - now) : 0) !=
                        WAIT_OBJECT_0) {
        std::printf("the installer did not end after Finish\n");
        status = 1;
    } else if (finished && run) {
        status |= CheckStartedProgram(deadline, name, id);
    }
    CloseHandle(process);
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"version" && argc > 2) return Version(argc - 2, argv + 2);
    if (command == L"icon" && argc == 4) return Icon(argv[2], argv[3]);
    if (command == L"prompt" && argc == 3) return Prompt(_wtoi(argv[2]));
    if (command == L"wizard" && (argc == 4 || (argc == 5 && std::wstring(argv[4]) == L"run")))
        return WalkWizard(_wtoi(argv[2]), argv[3], argc == 5);
    std::fputs(
        "usage: qbx-installer-probe version FILE... | icon FILE ICO | prompt SECONDS | wizard SECONDS NAME "
        "[run]\n",
        stderr);
    return 64;
}
