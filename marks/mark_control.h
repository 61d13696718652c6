// Crate discovery and the three mark commands: the logic behind the main window, free of any toolkit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mark_window.h"
#include "qbxapidefine.h"
#include "qbxapitypes.h"

// Mode code for each entry of a mode box, by entry index. Both mode boxes list the same five entries;
// the first is the internal source, code 5.
inline constexpr std::array<uint8_t, 5> MarkModeCodes{QBX_MARK_MODE_INTERNAL, QBX_MARK_MODE_DIGIN1_RISE,
                                                      QBX_MARK_MODE_DIGIN1_FALL, QBX_MARK_MODE_DIGIN2_RISE,
                                                      QBX_MARK_MODE_DIGIN2_FALL};

// The texts of the five mode entries, in the order of MarkModeCodes.
inline constexpr std::array<const char16_t*, 5> MarkModeEntries{
    u"Внутренняя", u"Фронт DIGIN1", u"Спад DIGIN1", u"Фронт DIGIN2", u"Спад DIGIN2"};

// Display name of a crate type code; "Неизвестный крейт" for a code we do not know.
std::u16string CrateModelName(uint8_t crate_type);

class MarkControl {
  public:
    explicit MarkControl(MarkWindow& window) : window_(window) {}

    // Rebuilds the crate list from the server: one line "<model>: <serial>" per crate that answers,
    // crate_serials in step with the lines, the selection kept by position.
    void RefreshCrateList();

    // Initialises and opens handle for the crate of the selected line; reports a failed open.
    // Returns the result of QBX_Open. The caller closes the handle on every path.
    int32_t OpenSelectedCrate(TQbxHandle& handle);

    // The bodies of the three command buttons' click handlers.
    void StartSecondMarks();
    void StopSecondMarks();
    void MakeStartMark();

    // Entry i is the serial at the end of list line i.
    const std::vector<std::u16string>& CrateSerials() const { return crate_serials; }

  private:
    enum class ModeBox { None, SecondMark, StartMark };
    void RunCommand(ModeBox mode_box, const char16_t* failure_prefix);

    MarkWindow& window_;
    std::vector<std::u16string> crate_serials;
};
