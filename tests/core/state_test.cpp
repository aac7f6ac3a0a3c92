#include <gtest/gtest.h>

#include "core/state.h"

TEST(Session, FreshStateHasOneBlock) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pOptions, s->pOptionsList);
    EXPECT_EQ(s->pOptions->pNext, nullptr);
    _qv_free_session(s);
}
