// The window for every operator: Qt's own texts in the desktop's language, names a screen reader
// reads for the controls that show no caption of their own, what it is told of the list's selection
// and of the mode boxes' text, the keyboard in the list, the focus drawn from the first frame, and
// Enter on a focused button.
#include <QAccessible>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>

#include <memory>

#include "qbxapi_double.h"
#include "qbxnb_marks.h"
#include "qt_translations.h"
#include "report_catcher.h"

using qbx::app::TMainForm;

namespace {

template <class W>
W* Control(const TMainForm& form, const char* name) {
    W* w = form.findChild<W*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    if (!w) qFatal("no control %s", name);
    return w;
}

qbx::test::Script OneCrate() {
    qbx::test::Script s;
    s.crates = {{.serial = "NB2-0001", .type = QBX_CRATE_TYPE_NB_2}};
    return s;
}

void ShowAndActivate(TMainForm& form) {
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

// Presses a key in whatever has the keyboard focus, as the operator does.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, key, modifiers);
}

QString Description(QWidget* w) {
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(w);
    return access ? access->text(QAccessible::Description) : QStringLiteral("<no interface>");
}

// How many calls of one library operation the window made since the last Reset.
int CallsOf(qbx::test::Op op) {
    int n = 0;
    for (const qbx::test::Call& c : qbx::test::Calls()) n += c.op == op ? 1 : 0;
    return n;
}

}  // namespace

class TMainFormAccessTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init() { qbx::test::Reset(OneCrate()); }

    void qtTextsInTheDesktopLanguage();
    void accessibleNames_data();
    void accessibleNames();
    void windowIsAFrameUnderItsTitle();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void firstDownSelectsTheFirstLine_data();
    void firstDownSelectsTheFirstLine();
    void listTellsItsSelection();
    void modeBoxText();
    void modeBoxSelectionTold_data();
    void modeBoxSelectionTold();
    void modeBoxTextEdited_data();
    void modeBoxTextEdited();
    void modeBoxCharacterPlaces_data();
    void modeBoxCharacterPlaces();
    void focusDrawnFromTheFirstFrame_data();
    void focusDrawnFromTheFirstFrame();
};

void TMainFormAccessTest::qtTextsInTheDesktopLanguage() {
    // A Russian desktop: the mode box's own context menu speaks Russian once Qt's catalogue is in.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QVERIFY(InstallQtTranslations(*QCoreApplication::instance()));
    QLocale::setDefault(before);

    TMainForm form;
    QLineEdit* edit = Control<QComboBox>(form, "cbbSecondMarkMode")->lineEdit();
    QVERIFY(edit);
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QStringList texts;
    for (const QAction* a : menu->actions()) {
        if (!a->isSeparator()) texts << a->text();
    }
    QVERIFY2(texts.contains(QStringLiteral("&Отменить действие\tCtrl+Z")), qPrintable(texts.join(u'|')));
    QVERIFY2(texts.contains(QStringLiteral("Выделить всё\tCtrl+A")), qPrintable(texts.join(u'|')));
}

void TMainFormAccessTest::accessibleNames_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("value");  // a mode box's chosen mode; the list has none
    QTest::newRow("crate list") << "lbl1"
                                << "lstCrates"
                                << "Список крейтов" << int(QAccessible::List) << QString();
    QTest::newRow("second-mark mode")
        << "lbl2"
        << "cbbSecondMarkMode"
        << "Режим секундных меток" << int(QAccessible::ComboBox) << "Внутренняя";
    QTest::newRow("start-mark mode") << "lbl3"
                                     << "cbbStartMarkMode"
                                     << "Режим метки старт" << int(QAccessible::ComboBox) << "Внутренняя";
}

void TMainFormAccessTest::accessibleNames() {
    QFETCH(QString, label);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QString, value);
    TMainForm form;
    auto* w = Control<QWidget>(form, control.toLatin1().constData());
    auto* l = Control<QLabel>(form, label.toLatin1().constData());
    QCOMPARE(l->buddy(), w);
    QCOMPARE(w->accessibleName(), name);

    // What a screen reader gets, through the accessibility interface: the label's name, and the mode
    // only as the value (Qt's own combo box on Linux would give the mode as the name too).
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(w);
    QVERIFY(access);
    QCOMPARE(access->text(QAccessible::Name), name);
    QCOMPARE(int(access->role()), role);
    // The list goes by its name alone: Qt's interface for it tells of no label.
    if (value.isEmpty()) return;
    QCOMPARE(access->text(QAccessible::Value), value);
    QStringList labelledBy;
    for (const auto& [other, relation] : access->relations(QAccessible::Label)) {
        labelledBy << other->text(QAccessible::Name);
    }
    QCOMPARE(labelledBy, QStringList{l->text()});
}

void TMainFormAccessTest::windowIsAFrameUnderItsTitle() {
    TMainForm form;
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&form);
    QVERIFY(access);
    QCOMPARE(access->role(), QAccessible::Window);
    QCOMPARE(access->text(QAccessible::Name), QStringLiteral("qbxnb marks"));
}

void TMainFormAccessTest::enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("op");  // the library call the button leads to
    QTest::newRow("start second marks, Return")
        << "btnStartSecondMarsk" << int(Qt::Key_Return) << int(qbx::test::Op::StartSecondMark);
    QTest::newRow("stop second marks, keypad Enter")
        << "btnStopSecondMarks" << int(Qt::Key_Enter) << int(qbx::test::Op::StopSecondMark);
    QTest::newRow("start mark, Return")
        << "btnMakeStartMark" << int(Qt::Key_Return) << int(qbx::test::Op::MakeStartMark);
    QTest::newRow("refresh, Return") << "btnRefreshCratesList" << int(Qt::Key_Return)
                                     << int(qbx::test::Op::GetCrates);
}

void TMainFormAccessTest::enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, op);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* b = Control<QPushButton>(form, button.toLatin1().constData());
    form.SelectCrateLine(0);
    b->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), b);

    qbx::test::Reset(OneCrate());
    qbx::test::ReportCatcher catcher;
    const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(b, static_cast<Qt::Key>(key), modifiers);
    QCOMPARE(CallsOf(static_cast<qbx::test::Op>(op)), 1);
    QVERIFY(catcher.reports.isEmpty());

    // With a modifier held Enter is no press: Ctrl+Enter belongs to whoever defines it.
    qbx::test::Reset(OneCrate());
    QTest::keyClick(b, static_cast<Qt::Key>(key), modifiers | Qt::ControlModifier);
    QCOMPARE(CallsOf(static_cast<qbx::test::Op>(op)), 0);
}

void TMainFormAccessTest::firstDownSelectsTheFirstLine_data() {
    QTest::addColumn<QString>("from");  // the control the Tab into the list starts from
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<bool>("refreshed");  // the list rebuilt (Refresh) with nothing selected first

    QTest::newRow("at start, Tab") << "btnStopSecondMarks" << false << false;
    QTest::newRow("at start, Shift+Tab") << "btnRefreshCratesList" << true << false;
    QTest::newRow("after a refresh, Tab") << "btnStopSecondMarks" << false << true;
    QTest::newRow("after a refresh, Shift+Tab") << "btnRefreshCratesList" << true << true;
}

void TMainFormAccessTest::firstDownSelectsTheFirstLine() {
    QFETCH(QString, from);
    QFETCH(bool, backwards);
    QFETCH(bool, refreshed);
    qbx::test::Reset(qbx::test::TwoCrates());
    TMainForm form;
    ShowAndActivate(form);
    auto* list = Control<QListWidget>(form, "lstCrates");
    if (refreshed) {
        QTest::keyClick(Control<QPushButton>(form, "btnRefreshCratesList"), Qt::Key_Space);
        QCOMPARE(list->count(), 2);
    }
    Control<QWidget>(form, from.toLatin1().constData())->setFocus(Qt::OtherFocusReason);
    Press(backwards ? Qt::Key_Backtab : Qt::Key_Tab);
    QTRY_VERIFY(list->hasFocus());
    // Entering the list selects nothing and leaves no line current: Down goes to the first line, as
    // a list box does that has nothing selected.
    QCOMPARE(form.SelectedCrateLine(), -1);
    QCOMPARE(list->currentRow(), -1);
    Press(Qt::Key_Down);
    QCOMPARE(form.SelectedCrateLine(), 0);
    Press(Qt::Key_Down);
    QCOMPARE(form.SelectedCrateLine(), 1);
}

void TMainFormAccessTest::listTellsItsSelection() {
    // What a screen reader reads after the list's name when the focus enters it: the selected line,
    // or that there is none, whichever way the selection came about.
    const QString none = QStringLiteral("Крейт не выбран");
    qbx::test::Reset(qbx::test::TwoCrates());
    TMainForm form;
    ShowAndActivate(form);
    auto* list = Control<QListWidget>(form, "lstCrates");
    QCOMPARE(Description(list), none);

    form.SelectCrateLine(1);
    QCOMPARE(Description(list), list->item(1)->text());
    form.SelectCrateLine(-1);
    QCOMPARE(Description(list), none);

    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list->hasFocus());
    Press(Qt::Key_Down);
    QCOMPARE(Description(list), list->item(0)->text());
    Press(Qt::Key_Space, Qt::ControlModifier);  // the operator drops the selection
    QCOMPARE(form.SelectedCrateLine(), -1);
    QCOMPARE(Description(list), none);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QCOMPARE(Description(list), list->item(1)->text());

    // A refresh keeps the line by its place, and says so; one that finds no crates selects none.
    QTest::keyClick(Control<QPushButton>(form, "btnRefreshCratesList"), Qt::Key_Space);
    QCOMPARE(Description(list), list->item(1)->text());
    qbx::test::Reset();
    QTest::keyClick(Control<QPushButton>(form, "btnRefreshCratesList"), Qt::Key_Space);
    QCOMPARE(list->count(), 0);
    QCOMPARE(Description(list), none);
}

void TMainFormAccessTest::modeBoxText() {
    TMainForm form;
    ShowAndActivate(form);
    auto* box = Control<QComboBox>(form, "cbbSecondMarkMode");
    QLineEdit* edit = box->lineEdit();
    Press(Qt::Key_Tab);
    QTRY_VERIFY(box->hasFocus());
    // The box behaves as Qt's do: a Tab into it selects the mode, so that typing replaces it.
    QVERIFY(edit->hasSelectedText());

    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(edit);
    QVERIFY(field);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(box);
    QCOMPARE(access->childCount(), 2);
    QCOMPARE(access->child(1), field);
    QCOMPARE(access->indexOfChild(field), 1);
    QVERIFY(field->state().editable);
    QAccessibleTextInterface* text = field->textInterface();
    QVERIFY(text);
    QVERIFY(field->editableTextInterface());

    for (const QString& mode : {QStringLiteral("Внутренняя"), QStringLiteral("Фронт DIGIN1")}) {
        QCOMPARE(text->text(0, text->characterCount()), mode);
        QCOMPARE(field->text(QAccessible::Value), mode);
        QCOMPARE(access->text(QAccessible::Value), mode);
        QCOMPARE(text->cursorPosition(), edit->cursorPosition());
        Press(Qt::Key_Down);
    }
    Press(Qt::Key_Home);
    QCOMPARE(text->cursorPosition(), 0);
    text->setCursorPosition(3);
    QCOMPARE(edit->cursorPosition(), 3);

    // A screen reader may also select, and unselect.
    QCOMPARE(edit->text(), QStringLiteral("Спад DIGIN1"));
    text->setSelection(0, 2, 5);
    QCOMPARE(edit->selectedText(), QStringLiteral("ад "));
    text->removeSelection(0);
    QVERIFY(!edit->hasSelectedText());
    text->addSelection(0, 4);
    QCOMPARE(edit->selectedText(), QStringLiteral("Спад"));
}

void TMainFormAccessTest::modeBoxSelectionTold_data() {
    // What the operator does in the box, after a Tab into it: keys as QKeySequence writes them, or
    // text to type in quotes; and the selection a screen reader is told of then (-1: none).
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    // Qt's own selection of the whole mode, made and dropped as the focus and the modes come and go.
    QTest::newRow("Tab into the box") << QStringList{} << -1 << -1;
    QTest::newRow("another mode chosen") << QStringList{"Down"} << -1 << -1;
    QTest::newRow("all selected") << QStringList{"Down", "Ctrl+A"} << -1 << -1;
    QTest::newRow("all selected from the end") << QStringList{"End", "Shift+Home"} << -1 << -1;
    // A part selected: the rest of a mode completed as the operator types, or the operator's own.
    QTest::newRow("a prefix typed and completed") << QStringList{"'Ф'"} << 1 << 12;
    QTest::newRow("the last two characters") << QStringList{"End", "Shift+Left", "Shift+Left"} << 8 << 10;
    QTest::newRow("the first character") << QStringList{"Home", "Shift+Right"} << 0 << 1;
}

void TMainFormAccessTest::modeBoxSelectionTold() {
    QFETCH(QStringList, keys);
    QFETCH(int, start);
    QFETCH(int, end);
    TMainForm form;
    ShowAndActivate(form);
    auto* box = Control<QComboBox>(form, "cbbSecondMarkMode");
    Press(Qt::Key_Tab);
    QTRY_VERIFY(box->hasFocus());
    for (const QString& key : keys) {
        if (key.startsWith(u'\'')) {
            for (QChar ch : key.mid(1, key.size() - 2))
                QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(),
                                    static_cast<Qt::Key>(ch.toUpper().unicode()), QString(ch),
                                    Qt::NoModifier);
        } else {
            QTest::keySequence(QApplication::focusWidget(), QKeySequence(key));
        }
    }
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(box->lineEdit())->textInterface();
    QCOMPARE(text->selectionCount(), start < 0 ? 0 : 1);
    int from = -1, to = -1;
    text->selection(0, &from, &to);
    if (start < 0) {
        QCOMPARE(from, to);
    } else {
        QCOMPARE(from, start);
        QCOMPARE(to, end);
    }
}

void TMainFormAccessTest::modeBoxTextEdited_data() {
    QTest::addColumn<QString>("edit");  // what a screen reader asks of the box's text, on "Внутренняя"
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("entry");  // the entry the box then shows (-1: none)

    QTest::newRow("the whole text replaced by an entry") << "replace 0 10 Спад DIGIN2"
                                                         << "Спад DIGIN2" << 4;
    QTest::newRow("the tail replaced") << "replace 5 10 X"
                                       << "ВнутрX" << -1;
    QTest::newRow("text inserted after the end") << "insert 10 X"
                                                 << "ВнутренняяX" << -1;
    QTest::newRow("text inserted at the start") << "insert 0 X"
                                                << "XВнутренняя" << -1;
    QTest::newRow("the tail deleted") << "delete 5 10"
                                      << "Внутр" << -1;
    QTest::newRow("one character deleted") << "delete 0 1"
                                           << "нутренняя" << -1;
}

void TMainFormAccessTest::modeBoxTextEdited() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(int, entry);
    TMainForm form;
    auto* box = Control<QComboBox>(form, "cbbStartMarkMode");
    QAccessibleEditableTextInterface* editable =
        QAccessible::queryAccessibleInterface(box->lineEdit())->editableTextInterface();
    QVERIFY(editable);
    const QStringList words = edit.split(u' ');
    const QString rest = words.mid(words[0] == QLatin1String("insert") ? 2 : 3).join(u' ');
    if (words[0] == QLatin1String("replace")) {
        editable->replaceText(words[1].toInt(), words[2].toInt(), rest);
    } else if (words[0] == QLatin1String("insert")) {
        editable->insertText(words[1].toInt(), rest);
    } else {
        editable->deleteText(words[1].toInt(), words[2].toInt());
    }
    QCOMPARE(box->currentText(), text);
    QCOMPARE(form.SelectedStartMarkMode(), entry);
}

void TMainFormAccessTest::modeBoxCharacterPlaces_data() {
    QTest::addColumn<int>("caret");  // where the caret stands while the places are asked for
    QTest::newRow("caret at the start") << 0;
    QTest::newRow("caret inside") << 5;
    QTest::newRow("caret at the end") << 12;
}

void TMainFormAccessTest::modeBoxCharacterPlaces() {
    // A screen reader that shows or follows a character asks where it is on the screen, and back.
    QFETCH(int, caret);
    TMainForm form;
    ShowAndActivate(form);
    auto* box = Control<QComboBox>(form, "cbbSecondMarkMode");
    box->setCurrentIndex(1);  // "Фронт DIGIN1", 12 characters
    QLineEdit* edit = box->lineEdit();
    edit->setCursorPosition(caret);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(edit)->textInterface();
    const QRect field(edit->mapToGlobal(QPoint(0, 0)), edit->size());
    int left = field.left();
    for (int i = 0; i < text->characterCount(); ++i) {
        const QRect place = text->characterRect(i);
        QVERIFY2(field.contains(place), qPrintable(QStringLiteral("character %1").arg(i)));
        QVERIFY2(place.width() > 0, qPrintable(QStringLiteral("character %1").arg(i)));
        QVERIFY2(place.left() >= left, qPrintable(QStringLiteral("character %1").arg(i)));
        left = place.right();
        QCOMPARE(text->offsetAtPoint(place.topLeft() + QPoint(1, place.height() / 2)), i);
    }
    QCOMPARE(text->characterRect(text->characterCount()), QRect());
    QCOMPARE(text->characterRect(-1), QRect());
}

void TMainFormAccessTest::focusDrawnFromTheFirstFrame_data() {
    QTest::addColumn<QString>("style");
    for (const QString& style : QStyleFactory::keys()) QTest::newRow(qPrintable(style)) << style;
}

void TMainFormAccessTest::focusDrawnFromTheFirstFrame() {
    // Whatever the style, the focused button looks at start as it does once the operator has moved
    // the focus by keyboard, and not as it does without the focus.
    QFETCH(QString, style);
    const QString before = QApplication::style()->name();
    QApplication::setStyle(style);
    const auto restore = qScopeGuard([&before] { QApplication::setStyle(before); });
    TMainForm form;
    ShowAndActivate(form);
    auto* start = Control<QPushButton>(form, "btnStartSecondMarsk");
    QCOMPARE(QApplication::focusWidget(), start);
    const QImage first = start->grab().toImage();
    Press(Qt::Key_Tab);
    QTRY_VERIFY(!start->hasFocus());
    const QImage unfocused = start->grab().toImage();
    Press(Qt::Key_Backtab);
    QTRY_VERIFY(start->hasFocus());
    const QImage byKeyboard = start->grab().toImage();
    QVERIFY(first != unfocused);
    QCOMPARE(first, byKeyboard);
}

QTEST_MAIN(TMainFormAccessTest)
#include "qbxnb_marks_access_tests.moc"
