/*
 * Checks the life of a handle: registering makes it valid, a successful close ends it, and a
 * failed close leaves it usable. Typed lookup and typed close must also refuse an object of
 * another kind.
 */
#include "handle.h"
#include <gtest/gtest.h>
#include "hresult.h"

namespace {
// Counts into an integer the test owns, so the count can still be read after the object is gone.
struct Counted : plat::KernelObject {
    int* closes;
    bool succeed = true;
    explicit Counted(int* c) : closes(c) {}
    bool Close() override
    {
        ++*closes;
        if (!succeed) SetLastError(ERROR_GEN_FAILURE);
        return succeed;
    }
};
struct Other : plat::KernelObject {};
} // namespace

TEST(Handle, CloseOnceThenStaleHandleIsRefused)
{
    int closes = 0;
    // Counts are compared with this starting value, since other handles may be open in the
    // process.
    const auto before = plat::OpenHandleCount();
    HANDLE h = plat::RegisterHandle(std::make_shared<Counted>(&closes));
    EXPECT_EQ(plat::OpenHandleCount(), before + 1);
    ASSERT_NE(plat::LookupHandleAs<Counted>(h), nullptr);
    EXPECT_EQ(plat::LookupHandleAs<Other>(h), nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(plat::LookupHandle(h), nullptr);
    EXPECT_EQ(plat::OpenHandleCount(), before);
}

TEST(Handle, FailedCloseKeepsTheHandleAndTypedCloseRefusesOtherKinds)
{
    int closes = 0;
    auto object = std::make_shared<Counted>(&closes);
    object->succeed = false;
    HANDLE h = plat::RegisterHandle(object);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_NE(plat::LookupHandle(h), nullptr);
    EXPECT_FALSE(plat::CloseHandleAs<Other>(h));
    // Still one: the refused typed close must not have called the object's Close.
    EXPECT_EQ(closes, 1);
    object->succeed = true;
    EXPECT_TRUE(plat::CloseHandleAs<Counted>(h));
    EXPECT_EQ(closes, 2);
}
