#include "qbxnb_marks.h"

#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QModelIndex>
#include <QPushButton>
#include <QShowEvent>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>

#include "accessible_controls.h"
#include "caption_fit.h"
#include "label_names.h"
#include "ui_qbxnb_marks.h"

namespace qbx::app {
namespace {

// The entry a mode box shows, by exact text. Typing into an editable box leaves currentIndex() where
// it was, so only the text says which entry, if any, the operator means.
int ShownEntry(const QComboBox& box) {
    return box.findText(box.currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// A caption's width as labels and buttons measure it for their size hints.
int TextWidth(const QFontMetrics& metrics, const QString& text) {
    return metrics.size(Qt::TextShowMnemonic, text).width();
}

// What a control leaves its caption. A label draws its text within its contents, less its margin; a
// push button within its width less what its style draws around the text, which is the same for every
// button of the form (none is a default button), so it is asked of the style once.
class CaptionRoom {
  public:
    int Of(const QWidget& control, const QFontMetrics& metrics, int text_width) {
        if (const auto* label = qobject_cast<const QLabel*>(&control))
            return label->contentsRect().width() - 2 * label->margin();
        if (button_inset_ < 0) {
            // As QPushButton::sizeHint asks: the text's size, then the style's size around it.
            QStyleOptionButton option;
            option.initFrom(&control);
            const QSize text(text_width, metrics.height());
            button_inset_ =
                control.style()->sizeFromContents(QStyle::CT_PushButton, &option, text, &control).width() -
                text_width;
        }
        return control.width() - button_inset_;
    }

  private:
    int button_inset_ = -1;
};

// The labels' and buttons' captions fitted to the face that stands in for Tahoma (caption_fit.h).
//
// This runs before the first frame, so it does no more than it must: with the face the form was laid
// out for nothing is measured, and otherwise each caption once, on font metrics alone (a size hint
// would polish and lay out the control ahead of its time). Setting a font on the form re-polishes and
// re-lays out all ten controls, so the font is set once, and only when a caption would be cut off.
void FitCaptions(QWidget& form) {
    QFont font = form.font();
    if (QFontInfo(font).family() == font.family()) return;
    QStringList texts;
    std::vector<qbx::form::Caption> captions;
    const QFontMetrics metrics(font);
    CaptionRoom room;
    for (const QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            text = label->text();
        } else if (const auto* button = qobject_cast<const QPushButton*>(w)) {
            text = button->text();
        } else {
            continue;
        }
        const int width = TextWidth(metrics, text);
        texts.append(text);
        captions.push_back({room.Of(*w, metrics, width), width});
    }
    const int stretch = qbx::form::FitStretch(captions, [&font, &texts](int guess) {
        font.setStretch(guess);
        const QFontMetrics narrowed(font);
        std::vector<int> widths;
        for (const QString& text : texts) widths.push_back(TextWidth(narrowed, text));
        return widths;
    });
    if (stretch == qbx::form::kFullStretch) return;
    font.setStretch(stretch);
    form.setFont(font);
}

// Each control that a label stands for takes the name label_names.h gives it, which a screen reader
// reads instead of a mode box's current text; the mode boxes keep it as their name only through their
// own interface (accessible_controls.h).
void NameControlsByTheirLabels(QWidget& form) {
    for (QLabel* label : form.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (QWidget* control = label->buddy()) {
            control->setAccessibleName(
                QString::fromStdU16String(qbx::form::NameFromLabel(label->text().toStdU16String())));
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
    // Before any control lays out text, so that none does it twice, in the form's font and the fitted.
    FitCaptions(*this);
    // Both mode boxes list the modes of the one table, in its order, and start on its first entry.
    for (QComboBox* box : {ui->cbbSecondMarkMode, ui->cbbStartMarkMode}) {
        for (const qbx::MarkMode& mode : qbx::kMarkModes)
            box->addItem(QString::fromUtf16(mode.entry.data(), static_cast<qsizetype>(mode.entry.size())));
        box->setCurrentIndex(0);
    }
    // The form asks for a filled background; this makes it the button colour of whatever palette the
    // desktop gives us, rather than a colour fixed in the form.
    setBackgroundRole(QPalette::Button);
    NameControlsByTheirLabels(*this);
    auto* enter = new EnterPressesButton(this);
    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        button->installEventFilter(enter);
    // Whatever the form's tab order, the window opens with the first command button focused.
    ui->btnStartSecondMarsk->setFocus(Qt::OtherFocusReason);
    connect(ui->lstCrates, &QListWidget::itemSelectionChanged, this, &TMainForm::DescribeCrateSelection);

    connect(ui->btnRefreshCratesList, &QPushButton::clicked, this, &TMainForm::btnRefreshCratesListClick);
    connect(ui->btnStartSecondMarsk, &QPushButton::clicked, this, &TMainForm::btnStartSecondMarskClick);
    connect(ui->btnStopSecondMarks, &QPushButton::clicked, this, &TMainForm::btnStopSecondMarksClick);
    connect(ui->btnMakeStartMark, &QPushButton::clicked, this, &TMainForm::btnMakeStartMarkClick);

    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::showEvent(QShowEvent* event) {
    // Qt's styles draw the focus frame only once the focus has moved by keyboard in the window, and
    // showing a window forgets that it has; the operator must see from the first frame where Enter
    // and Space go.
    setAttribute(Qt::WA_KeyboardFocusChange);
    QWidget::showEvent(event);
}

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
    if (index >= 0) {
        ui->lstCrates->setCurrentRow(index);
    } else {
        // No current line either: the view's own setCurrentIndex also stops it from making the first
        // line current when it gets the focus, so that the first Down selects the first line.
        ui->lstCrates->setCurrentIndex(QModelIndex());
        ui->lstCrates->clearSelection();
    }
    DescribeCrateSelection();
}

void TMainForm::DescribeCrateSelection() {
    // A screen reader reads it after the list's name and number of lines when the focus enters it.
    const int line = SelectedCrateLine();
    ui->lstCrates->setAccessibleDescription(
        line < 0 ? QString::fromUtf16(qbx::form::kNoCrateSelected.data(),
                                      static_cast<qsizetype>(qbx::form::kNoCrateSelected.size()))
                 : ui->lstCrates->item(line)->text());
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
