#include "platform/room.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/scratch.h"

namespace quintora::platform {
namespace {

// How much is free is the machine's: only that an answer comes, or why not.
TEST(RoomOf, AnswersForAFolderAndSaysWhyForAMissingOne) {
    testkit::ScratchDir dir("room");
    Room room{1, 1};
    EXPECT_EQ(roomOf(dir / "missing", room), ENOENT);
    EXPECT_EQ(roomOf(dir.path(), room), 0);
}

}  // namespace
}  // namespace quintora::platform
