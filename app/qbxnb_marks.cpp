#include "qbxnb_marks.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "accessible_controls.h"
#include "ui_qbxnb_marks.h"

namespace qbx::app {
namespace {

// The entry a mode box shows, by exact text. Typing into an editable box leaves currentIndex() where
// it was, so only the text says which entry, if any, the operator means.
int ShownEntry(const QComboBox& box) {
    return box.findText(box.currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// The narrowest stretch FitCaptions gives the stand-in: past it a caption is cut rather than squeezed.
constexpr int kNarrowest = 70;

// A caption's width as labels and buttons measure it for their size hints.
int TextWidth(const QFontMetrics& metrics, const QString& text) {
    return metrics.size(Qt::TextShowMnemonic, text).width();
}

// The form is laid out for Tahoma. Where Tahoma is not installed, its stand-in (DejaVu Sans on most
// Linux desktops) is about a sixth wider and would cut off the labels and the button captions in their
// fixed rectangles; narrow the stand-in just enough for every caption to fit. With Tahoma itself
// everything fits at once and the font stays as designed.
//
// This runs before the first frame. Setting a font on the form re-polishes and re-lays out all ten
// controls, so the stretch is worked out on font metrics alone and the font is set once, and only when
// a caption would be cut off.
void FitCaptions(QWidget& form) {
    struct Caption {
        QString text;
        int room;   // what the text may take: the control's width less what it draws around the text
        int width;  // what it takes in the form's font
    };
    QList<Caption> captions;
    const QFontMetrics metrics(form.font());
    bool overflow = false;
    for (const QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            text = label->text();
        } else if (const auto* button = qobject_cast<const QPushButton*>(w)) {
            text = button->text();
        } else {
            continue;
        }
        const int hint = w->sizeHint().width();
        const int width = TextWidth(metrics, text);
        captions.append({text, w->width() - (hint - width), width});
        overflow = overflow || hint > w->width();
    }
    if (!overflow) return;

    // Text does not narrow in proportion to the stretch (widths are whole pixels, and a condensed face
    // may take over), so each guess is checked on the narrowed font's own metrics; every stretch tried
    // loads a font, so the next guess comes from the overflow just measured rather than a single step.
    // The largest text width over its room; `width_of` measures a caption.
    const auto widest = [&captions](const auto& width_of) {
        double need = 1;
        for (const Caption& c : captions) need = std::max(need, static_cast<double>(width_of(c)) / c.room);
        return need;
    };
    QFont font = form.font();
    int stretch = 100;
    // In the form's own font the widths are known already: each measurement lays the text out anew.
    for (double need = widest([](const Caption& c) { return c.width; }); need > 1 && stretch > kNarrowest;) {
        stretch = std::max(kNarrowest, std::min(stretch - 1, static_cast<int>(std::lround(stretch / need))));
        font.setStretch(stretch);
        const QFontMetrics narrowed(font);
        need = widest([&narrowed](const Caption& c) { return TextWidth(narrowed, c.text); });
    }
    form.setFont(font);
}

// A screen reader names a control by its accessible name. Each control that a label stands for takes
// the label's caption, less its colon, so the names are the captions the operator sees; the mode boxes
// keep it as their name only through their own interface (accessible_controls.h).
void NameControlsByTheirLabels(QWidget& form) {
    for (QLabel* label : form.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (QWidget* control = label->buddy()) {
            QString name = label->text();
            if (name.endsWith(u':')) name.chop(1);
            control->setAccessibleName(name);
        }
    }
}

// Enter on a focused button presses it, as Space does: operators coming from Windows expect it. Qt does
// this itself only for the auto-default buttons of a dialog, which also draw themselves as the default
// while focused; this leaves the buttons' look alone.
class EnterPressesButton : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !key->isAutoRepeat()) {
                static_cast<QAbstractButton*>(watched)->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMainForm>()), control(*this) {
    // Before any control exists, so that none has had Qt's interface made for it yet.
    InstallAccessibleControls();
    ui->setupUi(this);
    // Both mode boxes list the modes of the one table, in its order, and start on its first entry.
    for (QComboBox* box : {ui->cbbSecondMarkMode, ui->cbbStartMarkMode}) {
        for (const qbx::MarkMode& mode : qbx::kMarkModes)
            box->addItem(QString::fromUtf16(mode.entry.data(), static_cast<qsizetype>(mode.entry.size())));
        box->setCurrentIndex(0);
    }
    // The form asks for a filled background; this makes it the button colour of whatever palette the
    // desktop gives us, rather than a colour fixed in the form.
    setBackgroundRole(QPalette::Button);
    FitCaptions(*this);
    NameControlsByTheirLabels(*this);
    auto* enter = new EnterPressesButton(this);
    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        button->installEventFilter(enter);
    // Whatever the form's tab order, the window opens with the first command button focused.
    ui->btnStartSecondMarsk->setFocus(Qt::OtherFocusReason);

    connect(ui->btnRefreshCratesList, &QPushButton::clicked, this, &TMainForm::btnRefreshCratesListClick);
    connect(ui->btnStartSecondMarsk, &QPushButton::clicked, this, &TMainForm::btnStartSecondMarskClick);
    connect(ui->btnStopSecondMarks, &QPushButton::clicked, this, &TMainForm::btnStopSecondMarksClick);
    connect(ui->btnMakeStartMark, &QPushButton::clicked, this, &TMainForm::btnMakeStartMarkClick);

    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate() {
    control.RefreshCrateList();
}

void TMainForm::btnRefreshCratesListClick() {
    control.RefreshCrateList();
}
void TMainForm::btnStartSecondMarskClick() {
    control.StartSecondMarks();
}
void TMainForm::btnStopSecondMarksClick() {
    control.StopSecondMarks();
}
void TMainForm::btnMakeStartMarkClick() {
    control.MakeStartMark();
}

void TMainForm::ClearCrateLines() {
    ui->lstCrates->clear();
}

void TMainForm::AppendCrateLine(const std::u16string& line) {
    ui->lstCrates->addItem(QString::fromStdU16String(line));
}

int TMainForm::CrateLineCount() const {
    return ui->lstCrates->count();
}

int TMainForm::SelectedCrateLine() const {
    // The selected row, not currentRow(): a list that gets the focus gains a current row with nothing
    // selected, and a command must not go to a crate the operator never picked.
    const QModelIndexList rows = ui->lstCrates->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TMainForm::SelectCrateLine(int index) {
    ui->lstCrates->setCurrentRow(index);
    // setCurrentRow(-1) drops the selection only because the list is in single-selection mode; say it
    // outright so that "no line" does not hang on a setting of the form.
    if (index < 0) ui->lstCrates->clearSelection();
}

int TMainForm::SelectedSecondMarkMode() const {
    return ShownEntry(*ui->cbbSecondMarkMode);
}
int TMainForm::SelectedStartMarkMode() const {
    return ShownEntry(*ui->cbbStartMarkMode);
}

void TMainForm::ReportError(const std::u16string& text) {
    // Modal and blocking: the operation that reports waits until the operator has read it. With the
    // window still hidden (a report from the first refresh) the box stands on its own.
    QMessageBox::critical(this, windowTitle(), QString::fromStdU16String(text), QMessageBox::Ok);
}

}  // namespace qbx::app
