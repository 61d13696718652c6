#include "label_access.h"

#include <commctrl.h>
#include <oleacc.h>

#include <string>

#include "label_names.h"

namespace qbx::win32 {
namespace {

// What answering a screen reader takes from the system: oleacc's standard objects and the handing out
// of an object, a BSTR from oleaut32, and COM from ole32 (an object handed to another process goes
// through COM, whose single-threaded apartment a thread with windows joins). All of it is loaded, and
// COM started, when a screen reader first asks (WM_GETOBJECT); most starts are never asked, and doing
// it up front cost more than making the window's controls.
struct Accessibility {
    decltype(&CreateStdAccessibleObject) create_standard_object = nullptr;
    decltype(&LresultFromObject) result_from_object = nullptr;
    decltype(&SysAllocStringLen) alloc_string = nullptr;
    decltype(&CoUninitialize) uninitialize = nullptr;
    bool started_com = false;
};

Accessibility& Loaded() {
    static Accessibility accessibility;
    return accessibility;
}

// A DLL of the system, from the system's own folder only.
HMODULE SystemLibrary(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Windows without that flag (before KB2533623) refuse it; they look in the system's folder first.
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER) module = LoadLibraryW(name);
    return module;
}

template <class Function>
Function From(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                  : nullptr;
}

// Loads the functions on the first call and tries no further after a failure; nullptr when they
// cannot be had, and then the controls answer as the system's own.
const Accessibility* LoadAccessibility() {
    static const bool loaded = [] {
        Accessibility& a = Loaded();
        HMODULE ole32 = SystemLibrary(L"ole32.dll");
        HMODULE oleacc = SystemLibrary(L"oleacc.dll");
        HMODULE oleaut32 = SystemLibrary(L"oleaut32.dll");
        a.create_standard_object =
            From<decltype(a.create_standard_object)>(oleacc, "CreateStdAccessibleObject");
        a.result_from_object = From<decltype(a.result_from_object)>(oleacc, "LresultFromObject");
        a.alloc_string = From<decltype(a.alloc_string)>(oleaut32, "SysAllocStringLen");
        a.uninitialize = From<decltype(a.uninitialize)>(ole32, "CoUninitialize");
        const auto initialize = From<decltype(&CoInitializeEx)>(ole32, "CoInitializeEx");
        if (!a.create_standard_object || !a.result_from_object || !a.alloc_string || !a.uninitialize ||
            !initialize)
            return false;
        // Should COM not start, an object can still be handed to a reader in this process.
        a.started_com = SUCCEEDED(initialize(nullptr, COINIT_APARTMENTTHREADED));
        return true;
    }();
    return loaded ? &Loaded() : nullptr;
}

// The extra unit is room for the terminating zero, and the resize then cuts the string to what was
// really copied, since the reported length may be larger. "Список крейтов:" has 15 characters: the
// buffer takes 16, the call returns 15, and the string ends as 15. An empty caption or a failed
// read gives an empty string.
std::u16string WindowText(HWND window) {
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    text.resize(static_cast<size_t>(
        GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), static_cast<int>(text.size()))));
    return text;
}

// The standard client object of the control, named by its label and otherwise left to answer for
// itself. It gives out only the interfaces it passes on in full, so that every one of them, asked for
// the object's IAccessible again, leads back here and not to the unnamed standard object.
class LabelledObject final : public IAccessible, public IOleWindow {
  public:
    // Takes over the caller's references to standard and window without adding its own; the
    // destructor releases them. standard must not be null, window may be.
    LabelledObject(IAccessible* standard, IOleWindow* window, HWND label)
        : standard_(standard), window_(window), label_(label) {}

    // A copy would release the same two interface pointers a second time.
    LabelledObject(const LabelledObject&) = delete;
    LabelledObject& operator=(const LabelledObject&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // Both bases contain IUnknown, so identity requests must settle on one of them: COM
        // clients compare IUnknown pointers to tell whether two interfaces belong to the same
        // object.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, IID_IAccessible)) {
            *out = static_cast<IAccessible*>(this);
        } else if (IsEqualIID(iid, IID_IOleWindow) && window_) {
            *out = static_cast<IOleWindow*>(this);
        } else {
            *out = nullptr;
            // Refused even where the standard object has the interface, IEnumVARIANT for example.
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object's members are gone after the delete.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IAccessible: the name of the control itself from the label; everything else, and the names of a
    // list's lines, as the standard object has them.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (!name) return E_POINTER;
        if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return standard_->get_accName(child, name);
        if (!IsWindow(label_)) return standard_->get_accName(child, name);
        const std::u16string text = qbx::form::NameFromLabel(WindowText(label_));
        *name = Loaded().alloc_string(reinterpret_cast<const OLECHAR*>(text.data()),
                                      static_cast<UINT>(text.size()));
        return *name ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return standard_->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        return standard_->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        return standard_->get_accChild(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return standard_->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        return standard_->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        return standard_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override { return standard_->get_accFocus(focus); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        return standard_->get_accSelection(selection);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                          VARIANT child) override {
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
        return standard_->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return standard_->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return standard_->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return standard_->put_accValue(child, value);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        return standard_->GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return standard_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        return standard_->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* bad_argument) override {
        return standard_->Invoke(id, iid, locale, flags, params, result, exception, bad_argument);
    }

    // IOleWindow: which window the object is of (WindowFromAccessibleObject asks this).
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override { return window_->GetWindow(window); }
    // Neither this method nor GetWindow tests window_, because QueryInterface hands out IOleWindow
    // only when it is set.
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) override {
        return window_->ContextSensitiveHelp(enter);
    }

  private:
    // Private, so that the object can end only through Release and must live on the heap.
    ~LabelledObject() {
        if (window_) window_->Release();
        standard_->Release();
    }

    IAccessible* standard_;
    IOleWindow* window_;  // the standard object's, or nullptr where it has none
    HWND label_;
    // Starts at the creator's own reference, which ClientObject gives up once the object is handed
    // over.
    LONG references_ = 1;
};

// The control's client object for WM_GETOBJECT; 0 when none can be made, and then the control's own
// answer stands.
LRESULT ClientObject(HWND control, HWND label, WPARAM wparam) {
    const Accessibility* accessibility = LoadAccessibility();
    if (!accessibility) return 0;
    IAccessible* standard = nullptr;
    if (FAILED(accessibility->create_standard_object(control, OBJID_CLIENT, IID_IAccessible,
                                                     reinterpret_cast<void**>(&standard))) ||
        !standard) {
        return 0;
    }
    IOleWindow* window = nullptr;
    if (FAILED(standard->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)))) window = nullptr;
    auto* object = new LabelledObject(standard, window, label);
    const LRESULT result =
        accessibility->result_from_object(IID_IAccessible, wparam, static_cast<IAccessible*>(object));
    object->Release();  // LresultFromObject holds what it hands out
    return result > 0 ? result : 0;
}

// Runs ahead of the control's own procedure. OBJID_CLIENT is -4, and a 64-bit lParam may carry it
// as 0xFFFFFFFC without sign extension; cutting it to 32 bits and reading it as signed gives -4 in
// both forms.
LRESULT CALLBACK AnswerWithLabel(HWND control, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                 DWORD_PTR label) {
    if (message == WM_NCDESTROY) RemoveWindowSubclass(control, AnswerWithLabel, id);
    // The object id is a 32-bit value in lParam, sign and all.
    if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lparam)) == OBJID_CLIENT) {
        if (const LRESULT object = ClientObject(control, reinterpret_cast<HWND>(label), wparam))
            return object;
    }
    // Also reached for WM_NCDESTROY after the subclass is removed, so the control still does its
    // own cleanup, and for a client request that ClientObject answered with 0.
    return DefSubclassProc(control, message, wparam, lparam);
}

}  // namespace

void NameByLabel(HWND control, HWND label) {
    // The procedure and the id 1 together identify the subclass, so a second call for the same
    // control replaces the label instead of stacking another handler. Call it on the thread that
    // owns the control, as SetWindowSubclass does not work across threads.
    SetWindowSubclass(control, AnswerWithLabel, 1, reinterpret_cast<DWORD_PTR>(label));
}

void EndAccessibility() {
    Accessibility& accessibility = Loaded();
    if (accessibility.started_com) accessibility.uninitialize();
    accessibility.started_com = false;
}

}  // namespace qbx::win32
