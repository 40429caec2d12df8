// The lock's wait at the length the program uses: about half a minute.
#include "lock_holder.h"

namespace vantorel {
namespace {

TEST(LockedFileRealWait, GivesUpOnAHolderThatNeverLetsGo) {
  testing::expect_to_give_up_on_a_holder_that_never_lets_go(kLockWait);
}

}  // namespace
}  // namespace vantorel
