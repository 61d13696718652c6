// The window for every operator: Qt's own texts in the desktop's language, names a screen reader
// reads for the controls that show no caption of their own, and Enter on a focused button.
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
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

QTEST_MAIN(TMainFormAccessTest)
#include "qbxnb_marks_access_tests.moc"
