// Start-up of the real window: the application object, TMainForm (whose constructor lists the crates
// through the library) and its first paint, then a normal exit. Run as a child process so that wall
// time and peak memory are the whole program's. Prints lines=<list lines> reports=<error reports>.
#include <cstdio>

#include <QApplication>

#include "first_paint.h"
#include "qbxnb_marks.h"

namespace {

// Counts reports instead of showing a modal box: a box would wait for an operator who is not there.
class BenchForm : public TMainForm {
public:
    void ReportError(const std::u16string&) override { ++reports; }
    int reports = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BenchForm form;
    form.show();
    const bool painted = qbxbench::WaitForFirstPaint(form);
    std::printf("lines=%d reports=%d painted=%d\n", form.CrateLineCount(), form.reports, painted ? 1 : 0);
    return painted ? 0 : 1;
}
