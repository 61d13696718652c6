#include "mark_control.h"

#include <cstring>

#include "qbxapiwrappers.h"

namespace {

constexpr char16_t kServerFailed[] = u"Не удалось установить связь с сервером: ";
constexpr char16_t kListFailed[] = u"Не удалось получить список крейтов: ";
constexpr char16_t kCrateFailed[] = u"Не удалось установить связь с крейтом: ";
constexpr char16_t kStartFailed[] = u"Не удалось запустить синхрометки: ";
constexpr char16_t kStopFailed[] = u"Не удалось остановить синхрометки: ";
constexpr char16_t kStartMarkFailed[] = u"Не удалось сгенерировать метку СТАРТ: ";

// Closes a handle when the scope ends, whatever path leaves it: every handle that was initialised is
// closed exactly once, also after a failed open, so no path leaks a connection.
class CloseOnExit {
  public:
    explicit CloseOnExit(TQbxHandle& handle) : handle_(handle) {}
    ~CloseOnExit() { QBX_Close(&handle_); }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

  private:
    TQbxHandle& handle_;
};

// QBX_Init followed by the field write every handle needs before its first use.
void InitHandle(TQbxHandle& handle) {
    QBX_Init(&handle);
    handle.zero_word = 0;
}

void Report(MarkWindow& window, const char16_t* prefix, int32_t code) {
    window.ReportError(prefix + QBX_GetErrorText(code));
}

}  // namespace

std::u16string CrateModelName(uint8_t crate_type) {
    switch (crate_type) {
        case QBX_CRATE_TYPE_B_12:
            return u"QBX-B-12";
        case QBX_CRATE_TYPE_B_1:
            return u"QBX-B-1";
        case QBX_CRATE_TYPE_NB_12:
            return u"QBX-NB-12";
        case QBX_CRATE_TYPE_NB_2:
            return u"QBX-NB-2";
        case QBX_CRATE_TYPE_KB_1:
            return u"QBX-KB-1";
        case QBX_CRATE_TYPE_KNB_1:
            return u"QBX-KNB-1";
        default:
            return u"Неизвестный крейт";
    }
}

void MarkControl::RefreshCrateList() {
    const int remembered = window_.SelectedCrateLine();
    window_.ClearCrateLines();
    crate_serials.clear();

    // Restores the selection by position on every way out, also after a report.
    struct RestoreSelection {
        MarkWindow& window;
        int remembered;
        ~RestoreSelection() {
            const int lines = window.CrateLineCount();
            if (remembered >= 0 && lines > 0) {
                window.SelectCrateLine(remembered < lines ? remembered : lines - 1);
            } else {
                window.SelectCrateLine(-1);
            }
        }
    } restore{window_, remembered};

    TQbxHandle server;
    InitHandle(server);
    CloseOnExit close_server(server);
    QBX_SetCrateSerial(server, u"" QBX_SERVER_SERIAL);
    if (const int32_t r = QBX_Open(&server); r != QBX_OK) {
        Report(window_, kServerFailed, r);
        return;
    }

    std::u16string serials[QBX_CRATE_SLOTS];
    int count = 0;
    if (const int32_t r = QBX_GetCrateList(server, serials, QBX_CRATE_SLOTS - 1, count); r != QBX_OK) {
        Report(window_, kListFailed, r);
        return;
    }

    for (int i = 0; i < count && i < QBX_CRATE_SLOTS; ++i) {
        const std::u16string& serial = serials[i];
        TQbxHandle crate;
        InitHandle(crate);
        CloseOnExit close_crate(crate);
        QBX_SetCrateSerial(crate, serial);
        if (QBX_Open(&crate) != QBX_OK) continue;  // a crate that cannot be reached is left out silently

        TQbxCrateInfo info{};
        if (QBX_GetCrateInfo(&crate, &info) != QBX_OK) continue;  // likewise one that does not answer

        window_.AppendCrateLine(CrateModelName(info.crate_type) + u": " + serial);
        crate_serials.push_back(serial);
    }
}

int32_t MarkControl::OpenSelectedCrate(TQbxHandle& handle) {
    InitHandle(handle);
    const int idx = window_.SelectedCrateLine();
    // With no line selected the handle keeps what QBX_Init gave it; the library then reaches the
    // server's only crate, or refuses when there is no single one.
    if (idx >= 0 && static_cast<size_t>(idx) < crate_serials.size()) {
        QBX_SetCrateSerial(handle, crate_serials[static_cast<size_t>(idx)]);
    }
    const int32_t r = QBX_Open(&handle);
    if (r != QBX_OK) Report(window_, kCrateFailed, r);
    return r;
}

void MarkControl::RunCommand(ModeBox mode_box, const char16_t* failure_prefix) {
    TQbxHandle handle;
    CloseOnExit close_handle(handle);  // declared first so it also runs when the open failed
    if (OpenSelectedCrate(handle) != QBX_OK) return;

    int32_t result = QBX_OK;
    if (mode_box == ModeBox::None) {
        result = QBX_StopSecondMark(&handle);
    } else {
        // Read only now that the crate is open: the entry selected at this moment counts.
        const int entry = mode_box == ModeBox::SecondMark ? window_.SelectedSecondMarkMode()
                                                          : window_.SelectedStartMarkMode();
        if (entry < 0 || static_cast<size_t>(entry) >= MarkModeCodes.size()) {
            // Typed text that is no entry: send nothing rather than guess a source.
            result = QBX_ERR_INVALID_MARK_MODE;
        } else {
            const uint8_t mode = MarkModeCodes[static_cast<size_t>(entry)];
            result = mode_box == ModeBox::SecondMark ? QBX_StartSecondMark(&handle, mode)
                                                     : QBX_MakeStartMark(&handle, mode);
        }
    }
    if (result != QBX_OK) Report(window_, failure_prefix, result);
}

void MarkControl::StartSecondMarks() {
    RunCommand(ModeBox::SecondMark, kStartFailed);
}
void MarkControl::StopSecondMarks() {
    RunCommand(ModeBox::None, kStopFailed);
}
void MarkControl::MakeStartMark() {
    RunCommand(ModeBox::StartMark, kStartMarkFailed);
}
