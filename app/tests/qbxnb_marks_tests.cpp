// The main window against the crate library's test double: the form as designed, the window
// operations with the meaning the mark logic expects, and each button driving the right library call.
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include "application_setup.h"
#include "mark_control.h"
#include "qbxapi_double.h"
#include "qbxnb_marks.h"
#include "report_catcher.h"

using qbx::app::TMainForm;
using qbx::test::CaughtReport;
using qbx::test::Crate;
using qbx::test::ReportCatcher;
using qbx::test::Script;
using qbx::test::TwoCrates;

namespace {

// These prefixes end in a colon and a space because the tests compare the whole report: the prefix
// followed directly by the library's error text.
const QString kServerFailed = QStringLiteral("Не удалось установить связь с сервером: ");
const QString kListFailed = QStringLiteral("Не удалось получить список крейтов: ");
const QString kCrateFailed = QStringLiteral("Не удалось установить связь с крейтом: ");
const QString kStartFailed = QStringLiteral("Не удалось запустить синхрометки: ");
const QString kStopFailed = QStringLiteral("Не удалось остановить синхрометки: ");
const QString kStartMarkFailed = QStringLiteral("Не удалось сгенерировать метку СТАРТ: ");

// The expected wording comes from the double itself, so the tests pin which error code is reported
// and behind which prefix, not the text of the error.
QString ErrorText(int32_t code) {
    return QString::fromStdU16String(qbx::test::ErrorText(code));
}

// Finds a direct child by object name and type; a child of the wrong type counts as missing. A
// missing control ends the whole run through qFatal, because QVERIFY expands to a plain return,
// which does not compile in a function that returns a pointer.
template <class W>
W* Control(const TMainForm& form, const char* name) {
    W* w = form.findChild<W*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    if (!w) qFatal("no control %s", name);
    return w;
}

QStringList Lines(const QListWidget& list) {
    QStringList lines;
    for (int i = 0; i < list.count(); ++i) lines << list.item(i)->text();
    return lines;
}

QStringList Entries(const QComboBox& box) {
    QStringList entries;
    for (int i = 0; i < box.count(); ++i) entries << box.itemText(i);
    return entries;
}

// What a control shows: its caption, the text of a mode box, the lines of the list.
QString Shown(const QWidget* w) {
    // The kinds tested here do not derive from one another, so the order of the casts does not
    // matter. An empty list gives an empty string, and a widget of another kind gives a marker
    // that matches no expected text.
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (auto* box = qobject_cast<const QComboBox*>(w)) return box->currentText();
    if (auto* list = qobject_cast<const QListWidget*>(w)) return Lines(*list).join(u'\n');
    return QStringLiteral("<unknown kind>");
}

// The double's call trace (qbx::test::CallTrace), for QCOMPARE.
QString Trace() {
    return QString::fromStdString(qbx::test::CallTrace());
}

// Types text into whatever has the keyboard focus, one key at a time, as an operator would.
void Type(const QString& text) {
    // Focus is looked up again for each character, so if a key moves the focus, the next one
    // follows it.
    for (QChar ch : text) {
        QWidget* target = QApplication::focusWidget();
        QVERIFY(target);
        // The key code is taken from the upper-case character, since Qt's codes for Latin letters
        // are the capitals' code points: "d" gives Key_D, 0x44. The text argument carries the
        // character as typed, and that is what a line edit inserts, so Cyrillic works although Qt
        // has no named keys for it.
        QTest::sendKeyEvent(QTest::Click, target, static_cast<Qt::Key>(ch.toUpper().unicode()), QString(ch),
                            Qt::NoModifier);
    }
}

// Keyboard focus belongs to the active window, so tests that read the focus widget or type must
// come through here first.
void ShowAndActivate(TMainForm& form) {
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

// Checks the look of a report: a critical, modal box with OK as its single button. The callers
// compare the text separately, through the catcher's Texts().
void VerifyErrorBox(const CaughtReport& r) {
    QCOMPARE(r.icon, QMessageBox::Critical);
    QCOMPARE(r.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    QVERIFY(r.modal);
}

}  // namespace

// Qt Test runs the private slots as tests in the order declared. A slot named with _data fills the
// table for the test of the same name, which then runs once per row and reads the row with QFETCH.
class TMainFormTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Runs before each test and again before each data row, so calls recorded and errors scripted
    // for one row do not reach the next.
    void init() { qbx::test::Reset(); }

    void form_data();
    void form();
    void modeBoxes_data();
    void modeBoxes();
    void windowAndFirstFocus();
    void tabOrder();

    void selectedLineIsNotCurrentRow();
    void selectNoneClearsSelection();
    void typedModeText_data();
    void typedModeText();

    void buttons_data();
    void buttons();
    void refreshButtonRebuildsList();

    void startUp_data();
    void startUp();
    void builtInIcon();
    void captionsFitTheirControls_data();
    void captionsFitTheirControls();
};

// The row tag is also the object name that form() looks up, so a tag must match the name set in
// the window letter for letter, as in btnStartSecondMarsk. The rectangles are relative to the
// form.
void TMainFormTest::form_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("lbl1") << "QLabel" << QRect(16, 8, 85, 13) << "Список крейтов:";
    // The text is empty because init() resets the double without a crate script, so the list has
    // no lines to show.
    QTest::newRow("lstCrates") << "QListWidget" << QRect(16, 24, 313, 113) << "";
    QTest::newRow("btnRefreshCratesList")
        << "QPushButton" << QRect(336, 24, 153, 25) << "Обновить список крейтов";
    QTest::newRow("lbl2") << "QLabel" << QRect(24, 144, 124, 13) << "Режим секундных меток";
    QTest::newRow("cbbSecondMarkMode") << "QComboBox" << QRect(176, 144, 153, 21) << "Внутренняя";
    QTest::newRow("btnStartSecondMarsk")
        << "QPushButton" << QRect(336, 144, 153, 25) << "Запуск секундных меток";
    QTest::newRow("btnStopSecondMarks")
        << "QPushButton" << QRect(336, 176, 153, 25) << "Останов секундных меток";
    QTest::newRow("lbl3") << "QLabel" << QRect(24, 208, 97, 13) << "Режим метки старт";
    QTest::newRow("cbbStartMarkMode") << "QComboBox" << QRect(176, 208, 153, 21) << "Внутренняя";
    QTest::newRow("btnMakeStartMark") << "QPushButton" << QRect(336, 208, 153, 25) << "Генерация метки СТАРТ";
}

void TMainFormTest::form() {
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    TMainForm form;
    const auto* w = Control<QWidget>(form, QTest::currentDataTag());
    // The control was fetched as a plain QWidget, so its kind is checked here. The class name must
    // match exactly: a subclass would fail.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(Shown(w), text);
}

void TMainFormTest::modeBoxes_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("second marks") << "cbbSecondMarkMode";
    QTest::newRow("start mark") << "cbbStartMarkMode";
}

void TMainFormTest::modeBoxes() {
    QFETCH(QString, name);
    TMainForm form;
    const auto* box = Control<QComboBox>(form, name.toLatin1().constData());
    QStringList expected;
    // The expected entries are built from the shared table in its own order, so an index in a box
    // is also an index in kMarkModes. The entry numbers in the other tests' data rely on this.
    for (const qbx::MarkMode& mode : qbx::kMarkModes)
        expected << QString::fromUtf16(mode.entry.data(), static_cast<qsizetype>(mode.entry.size()));
    QCOMPARE(Entries(*box), expected);
    QCOMPARE(box->currentIndex(), 0);
    // The operator may type into the box, but NoInsert keeps Enter from adding the typed text as a
    // new entry.
    QVERIFY(box->isEditable());
    QCOMPARE(box->insertPolicy(), QComboBox::NoInsert);
}

void TMainFormTest::windowAndFirstFocus() {
    TMainForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("qbxnb marks"));
    QCOMPARE(form.size(), QSize(545, 274));
    // Minimum and maximum equal the size, so the window cannot be resized and the fixed rectangles
    // of its controls stay right.
    QCOMPARE(form.minimumSize(), QSize(545, 274));
    QCOMPARE(form.maximumSize(), QSize(545, 274));
    // QFont returns the family that was asked for, not the face found for it, so this holds on a
    // machine without Tahoma too.
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(form.font().pointSize(), 8);
    QVERIFY(form.autoFillBackground());
    QCOMPARE(form.palette().color(form.backgroundRole()), form.palette().color(QPalette::Button));

    // The ten controls of the form and nothing else.
    QStringList names;
    // Direct children leave out inner widgets such as a mode box's line edit. The names are sorted
    // because children come in order of creation, so the expected list must be kept in sorted
    // order as well.
    for (const QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) names << w->objectName();
    names.sort();
    QStringList expected{"btnMakeStartMark",
                         "btnRefreshCratesList",
                         "btnStartSecondMarsk",
                         "btnStopSecondMarks",
                         "cbbSecondMarkMode",
                         "cbbStartMarkMode",
                         "lbl1",
                         "lbl2",
                         "lbl3",
                         "lstCrates"};
    QCOMPARE(names, expected);

    // Whatever face stands in for Tahoma, no caption is cut off by its fixed rectangle.
    for (const QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<const QLabel*>(w) || qobject_cast<const QPushButton*>(w)) {
            QVERIFY2(w->sizeHint().width() <= w->width(), qPrintable(w->objectName()));
        }
    }

    ShowAndActivate(form);
    // The first focus goes to the button that starts the second marks, not to the control at the
    // top left. tabOrder() begins its walk at the same button.
    QCOMPARE(QApplication::focusWidget(), Control<QWidget>(form, "btnStartSecondMarsk"));
}

void TMainFormTest::tabOrder() {
    TMainForm form;
    auto* first = Control<QWidget>(form, "btnStartSecondMarsk");
    // The focus chain also runs through the controls' inner widgets (a mode box's line edit, the list's
    // viewport); Tab stops only at the controls themselves.
    QStringList stops;
    QWidget* w = first;
    // The limit of 1000 steps keeps a chain that does not lead back to the first control from
    // hanging the test.
    for (int step = 0; step < 1000; ++step) {
        // Focus policies are bit masks, so testing the TabFocus bit also accepts StrongFocus,
        // which contains it.
        if (w->parentWidget() == &form && (w->focusPolicy() & Qt::TabFocus)) stops << w->objectName();
        w = w->nextInFocusChain();
        // The check comes after the step; made before it, it would end the loop on the very first
        // control.
        if (w == first) break;
    }
    QCOMPARE(stops,
             (QStringList{"btnStartSecondMarsk", "cbbSecondMarkMode", "btnStopSecondMarks", "lstCrates",
                          "btnRefreshCratesList", "cbbStartMarkMode", "btnMakeStartMark"}));
}

void TMainFormTest::selectedLineIsNotCurrentRow() {
    qbx::test::Reset(TwoCrates());
    TMainForm form;
    auto* list = Control<QListWidget>(form, "lstCrates");
    ShowAndActivate(form);
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list->hasFocus());
    // Down, then Ctrl+Space: the cursor stays on the line the operator has just unselected.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(list->currentRow(), 0);  // Qt's cursor, not a choice of the operator
    QCOMPARE(form.SelectedCrateLine(), -1);

    // So a command goes to no crate in particular; the double refuses such an open.
    qbx::test::Reset(TwoCrates());
    // The catcher must exist before the click, because the report comes up, as a modal box, while
    // the click is being handled.
    ReportCatcher catcher;
    QTest::mouseClick(Control<QPushButton>(form, "btnStartSecondMarsk"), Qt::LeftButton);
    // The brackets hold the serial passed to the open, here none. The error text is fetched before
    // Close, and Close follows even though the open failed.
    QCOMPARE(Trace(), QStringLiteral("Init Open[] GetErrorString Close"));
    QCOMPARE(catcher.Texts(), QStringList{kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_SELECTED)});
}

void TMainFormTest::selectNoneClearsSelection() {
    qbx::test::Reset(TwoCrates());
    TMainForm form;
    auto* list = Control<QListWidget>(form, "lstCrates");
    // A line is selected first, since a new window has none selected and clearing it would prove
    // nothing.
    form.SelectCrateLine(1);
    QCOMPARE(form.SelectedCrateLine(), 1);
    form.SelectCrateLine(-1);
    QCOMPARE(form.SelectedCrateLine(), -1);
    // Asks the list itself as well, so the form cannot merely answer -1 while a line is still
    // highlighted.
    QVERIFY(list->selectedItems().isEmpty());
}

void TMainFormTest::typedModeText_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<int>("entry");

    // Rows without Enter are read while the box is still being edited, when Qt's current index may
    // still be that of the old entry. The mode must therefore follow the text shown.
    QTest::newRow("an entry typed in full") << "cbbSecondMarkMode"
                                            << "Спад DIGIN2" << false << 4;
    // Both "Фронт DIGIN1" (entry 1) and "Фронт DIGIN2" (entry 3) begin this way; the completion
    // takes the first of them, hence 1.
    QTest::newRow("a prefix completed to an entry") << "cbbStartMarkMode"
                                                    << "Фронт" << false << 1;
    // "Вн" is still the start of "Внутренняя", entry 0, and is completed to it; the next letter,
    // "е", breaks the match. The result must be -1, not the entry completed a moment before.
    QTest::newRow("a prefix that completes, then diverges") << "cbbSecondMarkMode"
                                                            << "Внешняя" << false << -1;
    // One key before the end the text is exactly entry 4, "Спад DIGIN2"; the final 3 makes it no
    // entry. This pins a comparison of the whole text, not of its beginning.
    QTest::newRow("an entry with more after it") << "cbbStartMarkMode"
                                                 << "Спад DIGIN23" << false << -1;
    QTest::newRow("no entry, Enter") << "cbbSecondMarkMode"
                                     << "Внешняя" << true << -1;
    QTest::newRow("no entry, Enter, start mark") << "cbbStartMarkMode"
                                                 << "DIGIN3" << true << -1;
    QTest::newRow("an entry, Enter") << "cbbStartMarkMode"
                                     << "Фронт DIGIN2" << true << 3;
}

void TMainFormTest::typedModeText() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(bool, enter);
    QFETCH(int, entry);
    TMainForm form;
    auto* combo = Control<QComboBox>(form, box.toLatin1().constData());
    ShowAndActivate(form);
    combo->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(combo->hasFocus());
    combo->lineEdit()->selectAll();  // typing replaces the entry shown, as after a Tab into the box
    Type(typed);
    if (enter) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    // Each box has its own reader. A box name other than cbbSecondMarkMode falls to the start
    // mark's reader, so a third box would need a case here.
    const int read = box == QLatin1String("cbbSecondMarkMode") ? form.SelectedSecondMarkMode()
                                                               : form.SelectedStartMarkMode();
    QCOMPARE(read, entry);
    QStringList entries;
    for (const qbx::MarkMode& mode : qbx::kMarkModes)
        entries << QString::fromUtf16(mode.entry.data(), static_cast<qsizetype>(mode.entry.size()));
    QCOMPARE(Entries(*combo), entries);  // Enter never adds what was typed
}

// The number in a traced command is the mode's code, not its place in the box. The two agree for
// entries 1, 3 and 4, but entry 0, "Внутренняя", is sent as 5, as the start mark row shows.
void TMainFormTest::buttons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("selected");      // list line selected before the click
    QTest::addColumn<int>("second_entry");  // entry chosen in cbbSecondMarkMode; -1: text typed instead
    QTest::addColumn<int>("start_entry");   // entry chosen in cbbStartMarkMode
    QTest::addColumn<int>("open_error");    // of the crate on line 1, at the time of the click
    QTest::addColumn<int>("command_error");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QStringList>("reports");

    // The two boxes hold different entries, so a command reading the other box shows.
    QTest::newRow("start second marks, Спад DIGIN2")
        << "btnStartSecondMarsk" << 1 << 4 << 0 << 0 << 0 << "Init Open[B12-0002] StartSecondMark(4) Close"
        << QStringList{};
    QTest::newRow("start second marks, Фронт DIGIN1, first crate")
        << "btnStartSecondMarsk" << 0 << 1 << 4 << 0 << 0 << "Init Open[NB2-0001] StartSecondMark(1) Close"
        << QStringList{};
    QTest::newRow("stop second marks") << "btnStopSecondMarks" << 1 << 4 << 0 << 0 << 0
                                       << "Init Open[B12-0002] StopSecondMark Close" << QStringList{};
    QTest::newRow("start mark, Внутренняя") << "btnMakeStartMark" << 1 << 4 << 0 << 0 << 0
                                            << "Init Open[B12-0002] MakeStartMark(5) Close" << QStringList{};
    QTest::newRow("start mark, Фронт DIGIN2")
        << "btnMakeStartMark" << 1 << 0 << 3 << 0 << 0 << "Init Open[B12-0002] MakeStartMark(3) Close"
        << QStringList{};

    // The braces give the error code the exact type int, which Qt Test requires to match the
    // column. In these three rows the open succeeds and the command fails, so the report carries
    // the command's own prefix.
    QTest::newRow("start second marks rejected")
        << "btnStartSecondMarsk" << 1 << 4 << 0 << 0 << int{QBX_ERR_COMMAND_REJECTED}
        << "Init Open[B12-0002] StartSecondMark(4) GetErrorString Close"
        << QStringList{kStartFailed + ErrorText(QBX_ERR_COMMAND_REJECTED)};
    QTest::newRow("stop second marks rejected")
        << "btnStopSecondMarks" << 1 << 4 << 0 << 0 << int{QBX_ERR_COMMAND_REJECTED}
        << "Init Open[B12-0002] StopSecondMark GetErrorString Close"
        << QStringList{kStopFailed + ErrorText(QBX_ERR_COMMAND_REJECTED)};
    QTest::newRow("start mark rejected")
        << "btnMakeStartMark" << 1 << 4 << 0 << 0 << int{QBX_ERR_COMMAND_REJECTED}
        << "Init Open[B12-0002] MakeStartMark(5) GetErrorString Close"
        << QStringList{kStartMarkFailed + ErrorText(QBX_ERR_COMMAND_REJECTED)};
    // The crate is opened before the mode is found invalid, so the trace has Open and Close but no
    // StartSecondMark, and the report uses the command's prefix rather than the crate's.
    QTest::newRow("start second marks, typed text that is no entry")
        << "btnStartSecondMarsk" << 1 << -1 << 0 << 0 << 0 << "Init Open[B12-0002] GetErrorString Close"
        << QStringList{kStartFailed + ErrorText(QBX_ERR_INVALID_MARK_MODE)};
    // A failed open stops the command: no MakeStartMark is traced, and the report speaks of the
    // connection to the crate.
    QTest::newRow("crate gone before the click")
        << "btnMakeStartMark" << 1 << 4 << 0 << int{QBX_ERR_CRATE_NOT_ANSWERING} << 0
        << "Init Open[B12-0002] GetErrorString Close"
        << QStringList{kCrateFailed + ErrorText(QBX_ERR_CRATE_NOT_ANSWERING)};
}

void TMainFormTest::buttons() {
    QFETCH(QString, button);
    QFETCH(int, selected);
    QFETCH(int, second_entry);
    QFETCH(int, start_entry);
    QFETCH(int, open_error);
    QFETCH(int, command_error);
    QFETCH(QString, trace);
    QFETCH(QStringList, reports);

    // This first reset gives the window two crates to list when it is built, with no errors
    // scripted yet.
    qbx::test::Reset(TwoCrates());
    TMainForm form;
    ShowAndActivate(form);
    auto* list = Control<QListWidget>(form, "lstCrates");
    // The lines are drawn in the list's viewport, and visualItemRect() gives its coordinates, so
    // the click must go there and not to the list widget.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(selected)).center());
    QCOMPARE(form.SelectedCrateLine(), selected);
    auto* second = Control<QComboBox>(form, "cbbSecondMarkMode");
    if (second_entry >= 0) {
        second->setCurrentIndex(second_entry);
    } else {
        // setEditText() changes the text and leaves the current index alone. A window that read
        // the index would send a valid mode here instead of reporting the text.
        second->setEditText(QStringLiteral("Внешняя"));
    }
    Control<QComboBox>(form, "cbbStartMarkMode")->setCurrentIndex(start_entry);

    // The second reset clears the calls made while the window was built, so the trace holds just
    // those of the click, and brings in the scripted errors after the list has been filled.
    qbx::test::Reset(TwoCrates(open_error, command_error));
    ReportCatcher catcher;
    QTest::mouseClick(Control<QPushButton>(form, button.toLatin1().constData()), Qt::LeftButton);

    QCOMPARE(Trace(), trace);
    // Rows that succeed expect an empty list, so an unwanted message box fails them too.
    QCOMPARE(catcher.Texts(), reports);
    for (const CaughtReport& r : catcher.reports) VerifyErrorBox(r);
    QVERIFY(!catcher.missed);
    QCOMPARE(form.SelectedCrateLine(), selected);  // a command leaves the window as it was
}

void TMainFormTest::refreshButtonRebuildsList() {
    qbx::test::Reset(TwoCrates());
    TMainForm form;
    auto* list = Control<QListWidget>(form, "lstCrates");
    form.SelectCrateLine(1);

    Script changed;
    // Both crates differ from the ones listed before, so no old line can pass for a new one. Type
    // 11 has no model name, which brings out the text for an unknown crate.
    changed.crates = {{.serial = "KB1-0003", .type = QBX_CRATE_TYPE_KB_1}, {.serial = "X-0004", .type = 11}};
    qbx::test::Reset(changed);
    ReportCatcher catcher;
    QTest::mouseClick(Control<QPushButton>(form, "btnRefreshCratesList"), Qt::LeftButton);

    QCOMPARE(Lines(*list), (QStringList{"QBX-KB-1: KB1-0003", "Неизвестный крейт: X-0004"}));
    QCOMPARE(form.SelectedCrateLine(), 1);
    QVERIFY(catcher.reports.isEmpty());
}

void TMainFormTest::startUp_data() {
    QTest::addColumn<int>("server_open_error");
    QTest::addColumn<int>("get_crates_error");
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("lines");

    // One failure gives one report: when the server cannot be reached, no second message about the
    // crate list follows.
    QTest::newRow("server unreachable")
        << int{QBX_ERR_SERVER_UNREACHABLE} << 0
        << QStringList{kServerFailed + ErrorText(QBX_ERR_SERVER_UNREACHABLE)} << QStringList{};
    QTest::newRow("crate list refused")
        << 0 << int{QBX_ERR_TIMEOUT} << QStringList{kListFailed + ErrorText(QBX_ERR_TIMEOUT)}
        << QStringList{};
    QTest::newRow("crates present") << 0 << 0 << QStringList{}
                                    << QStringList{"QBX-NB-2: NB2-0001", "QBX-B-12: B12-0002"};
}

void TMainFormTest::startUp() {
    QFETCH(int, server_open_error);
    QFETCH(int, get_crates_error);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, lines);

    Script script = TwoCrates();
    script.server_open_error = server_open_error;
    script.get_crates_error = get_crates_error;
    qbx::test::Reset(script);
    // The catcher comes before the form because the constructor itself asks for the crates and
    // reports failures.
    ReportCatcher catcher;
    TMainForm form;
    QCOMPARE(catcher.Texts(), reports);
    for (const CaughtReport& r : catcher.reports) {
        VerifyErrorBox(r);
        // Start-up errors come up before the window is shown, since the constructor raises them
        // and show() is called later.
        QVERIFY(!r.window_visible);
    }
    // The window has one thread: the first list is asked for on it, not on a helper thread.
    QVERIFY(qbx::test::AllCallsFromThisThread());

    ShowAndActivate(form);
    QCOMPARE(Lines(*Control<QListWidget>(form, "lstCrates")), lines);
    // No crate is selected at the start, even when the list has lines; choosing one is left to the
    // operator.
    QCOMPARE(form.SelectedCrateLine(), -1);
    QCOMPARE(catcher.reports.size(), reports.size());  // showing the window reports nothing more
}

void TMainFormTest::builtInIcon() {
    // The icon lives in a resource of a static library, which a link keeps only when it is referenced;
    // a lost resource would leave the window without an icon and say nothing.
    SetUpApplication();
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(48, 48)});
    // The very pixels of the PNG it was made from, so that none is read from the wrong place.
    const QImage source(QStringLiteral(QBX_ICON_PNG));
    QVERIFY(!source.isNull());
    // QImage counts images of different formats as unequal, so both sides are converted to one
    // format first. Premultiplying also removes the colour hidden under fully transparent pixels,
    // which could otherwise differ unseen.
    QCOMPARE(icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             source.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
}

// Every label and button caption fits its control in the font the window got, as the control itself
// measures it (its size hint): with the face that stands in for Tahoma here, and with a much wider one,
// which the window must narrow.
void TMainFormTest::captionsFitTheirControls_data() {
    QTest::addColumn<QString>("standIn");  // a font file to stand in for Tahoma; none: the system's choice
    QTest::addColumn<bool>("mustNarrow");
    QTest::newRow("the system's stand-in") << QString() << false;
    QTest::newRow("a wide stand-in") << QStringLiteral(QBX_WIDE_FONT) << true;
}

void TMainFormTest::captionsFitTheirControls() {
    QFETCH(QString, standIn);
    QFETCH(bool, mustNarrow);
    // Font ids count from 0, so -1 can stand for "no font added" and tells the clean-up that there
    // is nothing to remove.
    int added = -1;
    if (!standIn.isEmpty()) {
        // Adding a font also empties Qt's cache of fonts, so Tahoma is looked up anew.
        added = QFontDatabase::addApplicationFont(standIn);
        QVERIFY(added >= 0);
        // The substitution must be in place before the form is built, because the form chooses its
        // font, and narrows it if need be, on construction.
        QFont::insertSubstitution(QStringLiteral("Tahoma"),
                                  QFontDatabase::applicationFontFamilies(added).first());
    }
    // The guard also runs when a check returns early, so later tests do not inherit the wide font.
    // It is declared before the form, and locals are destroyed in reverse order, so the form is
    // gone before its font is removed.
    const auto restore = qScopeGuard([added] {
        QFont::removeSubstitutions(QStringLiteral("Tahoma"));
        if (added >= 0) QFontDatabase::removeApplicationFont(added);
    });
    TMainForm form;
    if (mustNarrow) {
        const int stretch = form.font().stretch();  // AnyStretch (0) unless the window narrowed it
        // Unstretched is 100, so a stretch of 80 passes and 100 fails. AnyStretch is 0 and has to
        // be excluded by name, as it would otherwise pass for less than 100.
        QVERIFY2(stretch != QFont::AnyStretch && stretch < QFont::Unstretched,
                 qPrintable(QString::number(stretch)));
    }
    int captions = 0;
    for (const QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!qobject_cast<const QLabel*>(w) && !qobject_cast<const QPushButton*>(w)) continue;
        ++captions;
        if (w->sizeHint().width() > w->width()) {
            QFAIL(qPrintable(QStringLiteral("%1 needs %2 px, has %3")
                                 .arg(w->objectName())
                                 .arg(w->sizeHint().width())
                                 .arg(w->width())));
        }
    }
    // Three labels and four buttons make 7. The count keeps the test from passing when the loop
    // finds no captions to measure.
    QCOMPARE(captions, 7);
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TMainFormTest)
#include "qbxnb_marks_tests.moc"
