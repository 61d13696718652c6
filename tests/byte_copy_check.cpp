#include "byte_copy_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "fake_server.h"
#include "qbxapi.h"

namespace qbx::test {

// Callers should not copy handles, but a copy must never carry a command to a crate: after the
// original's close the copy names a connection that is gone, even once its socket number belongs to
// another handle's connection to another crate.
void CheckAByteCopyOfAClosedHandleReachesNothing(const JournalOfTheTest& journal) {
    TQbxHandle original = PreparedHandle("NB2-0001");
    ASSERT_EQ(QBX_Open(&original), QBX_OK);
    TQbxHandle copy;
    std::memcpy(&copy, &original, sizeof copy);
    EXPECT_EQ(QBX_Close(&original), QBX_OK);

    // Opened until the number comes back: at once on POSIX, where the lowest free descriptor is given
    // out; Windows gives a SOCKET value out again soon too.
    std::array<TQbxHandle, 64> others;
    int32_t failed_open = QBX_OK;
    const size_t reused = OpenUntilSocketReused(copy, others, "B12-0001", failed_open);
    ASSERT_EQ(failed_open, QBX_OK);
    ASSERT_LT(reused, others.size()) << "the socket number was never given out again";

    EXPECT_EQ(QBX_MakeStartMark(&copy, QBX_MARK_MODE_DIGIN2_RISE), QBX_ERR_HANDLE_NOT_OPEN);
    EXPECT_EQ(QBX_StartSecondMark(&copy, QBX_MARK_MODE_INTERNAL), QBX_ERR_HANDLE_NOT_OPEN);
    EXPECT_EQ(QBX_StopSecondMark(&copy), QBX_ERR_HANDLE_NOT_OPEN);
    TQbxCrateInfo info{0x11, 0};
    EXPECT_EQ(QBX_GetCrateInfo(&copy, &info), QBX_ERR_HANDLE_NOT_OPEN);
    EXPECT_EQ(info.crate_type, 0x11);
    EXPECT_EQ(QBX_Open(&copy), QBX_OK) << "a stale copy may be opened again, as any closed handle";
    EXPECT_EQ(QBX_Close(&copy), QBX_OK);
    EXPECT_EQ(QBX_Close(&copy), QBX_OK);

    // The connection that got the number is untouched by all that: it still works, and its command is
    // the only one the server has seen.
    EXPECT_EQ(QBX_StopSecondMark(&others[reused]), QBX_OK);
    for (size_t i = 0; i <= reused; ++i) QBX_Close(&others[i]);
    EXPECT_EQ(journal(),
              std::vector<std::string>{"crate=B12-0001 command=stop-second-marks mode=- (-) result=0"});
}

}  // namespace qbx::test
