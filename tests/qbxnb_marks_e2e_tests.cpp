// The window as the operator gets it: the real crate library talking to a real crate server with the
// demo crates, the window drawn offscreen.
#include "server_process.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include "mark_control.h"
#include "qbxnb_marks.h"
#include "report_catcher.h"

using qbx::app::TMainForm;
using qbx::marks::CrateModelName;

namespace {

struct DemoCrate {
    QString serial;
    QString line;  // what the list shows for it
    bool listed;   // false for a crate that fails to open or to tell its type
};

QList<DemoCrate> DemoCrates(const QByteArray& json) {
    QList<DemoCrate> crates;
    for (const QJsonValue v : QJsonDocument::fromJson(json).object().value(u"crates").toArray()) {
        const QJsonObject crate = v.toObject();
        const QJsonObject faults = crate.value(u"faults").toObject();
        DemoCrate c;
        c.serial = crate.value(u"serial").toString();
        c.line =
            QString::fromStdU16String(CrateModelName(static_cast<uint8_t>(crate.value(u"type").toInt()))) +
            QStringLiteral(": ") + c.serial;
        c.listed = !faults.value(u"open_fails").toBool() && !faults.value(u"info_fails").toBool();
        crates << c;
    }
    return crates;
}

}  // namespace

class TMainFormEndToEnd : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void demoCratesListedAndStartSecondMarksReachesTheSelectedCrate();
};

void TMainFormEndToEnd::demoCratesListedAndStartSecondMarksReachesTheSelectedCrate() {
    QFile file(QStringLiteral(QBX_DEMO_CRATES));
    QVERIFY2(file.open(QIODevice::ReadOnly), QBX_DEMO_CRATES);
    const QByteArray json = file.readAll();
    const QList<DemoCrate> demo = DemoCrates(json);

    qbx::test::ServerProcess server({.crates_json = json.toStdString()});
    qputenv("QBXAPI_SERVER", QByteArray::fromStdString(server.Address()));

    qbx::test::ReportCatcher catcher;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(catcher.Texts(), QStringList{});

    // Every crate that answers, in the file's order; the ones that fail are left out.
    auto* list = form.findChild<QListWidget*>(QStringLiteral("lstCrates"));
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    QStringList expected;
    for (const DemoCrate& c : demo) {
        if (c.listed) expected << c.line;
    }
    QVERIFY2(expected.size() >= 2, "the demo crates should offer at least two crates that answer");
    for (const DemoCrate& c : demo) {
        if (!c.listed) QVERIFY2(!lines.contains(c.line), qPrintable(c.line));
    }
    // Crates with faults the list does not show (a dropped connection, a slow reply) may or may not be
    // there; the others stand in order.
    qsizetype at = 0;
    for (const QString& line : expected) {
        at = lines.indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("%1 missing from: %2").arg(line, lines.join(u", "))));
    }
    QCOMPARE(form.SelectedCrateLine(), -1);

    // The second crate that answers, so that the command visibly goes to the line picked.
    const int row = static_cast<int>(lines.indexOf(expected.at(1)));
    const QString serial = expected.at(1).section(QStringLiteral(": "), -1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    QCOMPARE(form.SelectedCrateLine(), row);
    auto* mode = form.findChild<QComboBox*>(QStringLiteral("cbbSecondMarkMode"));
    mode->setCurrentIndex(mode->findText(QStringLiteral("Спад DIGIN2")));
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("btnStartSecondMarsk")), Qt::LeftButton);

    QCOMPARE(catcher.Texts(), QStringList{});
    QVERIFY(server.WaitForJournal(1));
    const std::vector<std::string> journal = server.Journal();
    QCOMPARE(journal.size(), size_t{1});
    const QString entry = QString::fromStdString(journal.front());
    const QRegularExpression wanted(QStringLiteral(" crate=%1 command=start-second-marks mode=4 .* result=0$")
                                        .arg(QRegularExpression::escape(serial)));
    QVERIFY2(wanted.match(entry).hasMatch(), qPrintable(entry));
}

QTEST_MAIN(TMainFormEndToEnd)
#include "qbxnb_marks_e2e_tests.moc"
