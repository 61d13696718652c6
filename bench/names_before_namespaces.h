// The mark logic's and the Qt window's names as bench/support/ and bench/probes/ still write them,
// from before they moved into qbx::marks and qbx::app. bench/CMakeLists.txt compiles this in ahead of
// the sources that take them (qbx_bench_names_before_namespaces) until those folders name the
// namespaces themselves; then it goes.
#pragma once

#include "mark_control.h"
#include "mark_window.h"

namespace qbx::app {
class TMainForm;
}

using qbx::app::TMainForm;
using qbx::marks::MarkControl;
using qbx::marks::MarkWindow;
