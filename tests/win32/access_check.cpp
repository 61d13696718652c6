// What a screen reader learns of qbxnb-marks.exe's labelled controls, asked from another process as a
// screen reader asks: through the system's accessibility (AccessibleObjectFromWindow, then the client
// object's name and role), and the sibling before each control, by which Windows' own accessibility
// names a list or combo box. The name is the label's caption less its colon; the role is whatever the
// standard object of that control gives, so naming it changes nothing else.
//
// Usage: qbxnb_marks_access_check PROGRAM
// Output (UTF-8): "name CONTROL NAME ROLE" for each labelled control, then "exit CODE"; any mismatch is
// a "failed ..." line and status 1.
#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <string>

#include "program_window.h"

namespace {

using qbx::win32::test::Fail;
using qbx::win32::test::ProgramWindow;
using qbx::win32::test::Utf8;

struct Labelled {
    const char* control;
    const char* label;
    const wchar_t* name;
};

const Labelled kLabelled[] = {
    {"lstCrates", "lbl1", L"Список крейтов"},
    {"cbbSecondMarkMode", "lbl2", L"Режим секундных меток"},
    {"cbbStartMarkMode", "lbl3", L"Режим метки старт"},
};

VARIANT Self() {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

// The role an accessible object gives itself; -1 when it gives none.
long RoleOf(IAccessible& object) {
    VARIANT role;
    VariantInit(&role);
    if (FAILED(object.get_accRole(Self(), &role)) || role.vt != VT_I4) return -1;
    return role.lVal;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qbxnb_marks_access_check PROGRAM\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) Fail("starting COM");
    ProgramWindow program(argv[1]);

    bool ok = true;
    for (const Labelled& item : kLabelled) {
        HWND control = program.Control(item.control);
        if (!control) Fail(item.control);
        IAccessible* object = nullptr;
        if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                              reinterpret_cast<void**>(&object))) ||
            !object) {
            Fail("getting an accessible object");
        }
        BSTR got = nullptr;
        const HRESULT named = object->get_accName(Self(), &got);
        const std::wstring name = named == S_OK && got ? std::wstring(got, SysStringLen(got)) : L"(none)";
        if (got) SysFreeString(got);
        const long role = RoleOf(*object);
        object->Release();

        // The control's standard object, made here in this process, for the role it has by itself.
        IAccessible* standard = nullptr;
        long standard_role = -1;
        if (SUCCEEDED(CreateStdAccessibleObject(control, OBJID_CLIENT, IID_IAccessible,
                                                reinterpret_cast<void**>(&standard))) &&
            standard) {
            standard_role = RoleOf(*standard);
            standard->Release();
        }
        std::printf("name %s %s %ld\n", item.control, Utf8(name).c_str(), role);

        if (name != item.name) {
            std::printf("failed: %s is named \"%s\", not \"%s\"\n", item.control, Utf8(name).c_str(),
                        Utf8(item.name).c_str());
            ok = false;
        }
        if (role < 0 || role != standard_role) {
            std::printf("failed: %s gives role %ld, its standard object %ld\n", item.control, role,
                        standard_role);
            ok = false;
        }
        if (GetWindow(control, GW_HWNDPREV) != program.Control(item.label)) {
            std::printf("failed: %s is not the sibling right before %s\n", item.label, item.control);
            ok = false;
        }
    }
    std::fflush(stdout);

    const DWORD code = program.Close();
    std::printf("exit %lu\n", code);
    CoUninitialize();
    return ok && code == 0 ? 0 : 1;
}
