#include "accessible_controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include "qbxnb_marks.h"

namespace qbx::app {
namespace {

// A combo box as Qt presents one (its drop-down list and its text field as children, the press that
// opens the list), except for its name and its focus action. Qt on Linux gives a combo box its current text
// as its name, so a screen reader says "Внутренняя" for both mode boxes, and the mode twice, once as the name
// and once as the value. Here the name is the box's label and the mode is only its value.
class LabelledComboBox : public QAccessibleWidget {
  public:
    explicit LabelledComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Box()->currentText();
        // The accessible name the window gave the box from its label, or else the label itself. Asked
        // anew each time: Qt makes the interface as soon as the box gets its first entry, before the
        // window has named it. A box that nothing names goes by its text, as it would in Qt.
        const QString name = QAccessibleWidget::text(t);
        return t == QAccessible::Name && name.isEmpty() ? Box()->currentText() : name;
    }

    int childCount() const override { return Box()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(Box()->view());
        if (index == 1 && Box()->isEditable())
            return QAccessible::queryAccessibleInterface(Box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (child->object() == Box()->view()) return 0;
        if (Box()->isEditable() && child->object() == Box()->lineEdit()) return 1;
        return -1;
    }

    // Qt's own combo box leaves out the focus action that every other control has, so a screen
    // reader could not move the focus to it.
    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << showMenuAction() << pressAction();
    }

    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
        } else if (Box()->view()->isVisible()) {
            Box()->hidePopup();
        } else {
            Box()->showPopup();
        }
    }

  private:
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

// The text field of an editable mode box, as Qt presents a line edit (its text, its caret, its
// selection, and editing) except for a selection of the whole text. That is how Qt marks the mode of a
// box just tabbed into, so that typing replaces it, and it drops it again when the box is left or
// another mode is chosen with the arrows; a screen reader reads each of those as news ("Внутренняя
// selected", "Text unselected.") around the box's own name, kind and mode, which tell it all. A part
// selected (the rest of a mode the box completes while the operator types, or what the operator
// selects) is told as it is.
class ModeBoxField : public QAccessibleWidget,
                     public QAccessibleTextInterface,
                     public QAccessibleEditableTextInterface {
  public:
    explicit ModeBoxField(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !Edit()->isReadOnly();
        s.readOnly = Edit()->isReadOnly();
        return s;
    }

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? Edit()->text() : QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int index, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (index != 0 || selectionCount() == 0) return;
        *startOffset = Edit()->selectionStart();
        *endOffset = Edit()->selectionEnd();
    }
    int selectionCount() const override {
        return Edit()->hasSelectedText() && Edit()->selectedText().size() < Edit()->text().size() ? 1 : 0;
    }
    // A line edit has one selection at most.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int index) override {
        if (index == 0) Edit()->deselect();
    }
    void setSelection(int index, int startOffset, int endOffset) override {
        if (index == 0) Edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        return Edit()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Edit()->text().size()); }
    QRect characterRect(int offset) const override {
        // Measured from the caret, the one place on the line that Qt tells, in the rectangle it gives
        // input methods, which is centred on it.
        const QString text = Edit()->text();
        if (offset < 0 || offset >= text.size()) return {};
        const QFontMetrics metrics(Edit()->font());
        const QRect caret = Edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int caretAt = Edit()->cursorPosition();
        const int x = caret.x() + caret.width() / 2 +
                      (offset >= caretAt ? metrics.horizontalAdvance(text.mid(caretAt, offset - caretAt))
                                         : -metrics.horizontalAdvance(text.mid(offset, caretAt - offset)));
        const QRect rect(x, caret.y(), metrics.horizontalAdvance(text.mid(offset, 1)), caret.height());
        return QRect(Edit()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int) override { Edit()->setCursorPosition(startIndex); }
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override {
        Edit()->setSelection(startOffset, endOffset - startOffset);
        Edit()->del();
    }
    void insertText(int offset, const QString& text) override {
        Edit()->setCursorPosition(offset);
        Edit()->insert(text);
    }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        Edit()->setSelection(startOffset, endOffset - startOffset);
        Edit()->insert(text);
    }

  private:
    QLineEdit* Edit() const { return static_cast<QLineEdit*>(widget()); }
};

// Qt presents a plain widget as a client area ("filler" to a screen reader), even when it is the
// window; the main window is a frame named by its title, as a screen reader expects a window to be.
QAccessibleInterface* AccessibleControl(const QString&, QObject* object) {
    if (auto* form = qobject_cast<TMainForm*>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    if (auto* box = qobject_cast<QComboBox*>(object)) return new LabelledComboBox(box);
    // Asked for while the box is being made editable, before the box knows it as its text field.
    if (auto* edit = qobject_cast<QLineEdit*>(object); edit && qobject_cast<QComboBox*>(edit->parentWidget()))
        return new ModeBoxField(edit);
    return nullptr;
}

}  // namespace

void InstallAccessibleControls() {
    static const bool installed = (QAccessible::installFactory(&AccessibleControl), true);
    (void)installed;
}

}  // namespace qbx::app
