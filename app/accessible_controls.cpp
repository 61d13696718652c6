#include "accessible_controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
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

// Qt presents a plain widget as a client area ("filler" to a screen reader), even when it is the
// window; the main window is a frame named by its title, as a screen reader expects a window to be.
QAccessibleInterface* AccessibleControl(const QString&, QObject* object) {
    if (auto* form = qobject_cast<TMainForm*>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    if (auto* box = qobject_cast<QComboBox*>(object)) return new LabelledComboBox(box);
    return nullptr;
}

}  // namespace

void InstallAccessibleControls() {
    static const bool installed = (QAccessible::installFactory(&AccessibleControl), true);
    (void)installed;
}

}  // namespace qbx::app
