// test_eval_index.cpp -- the element index agrees with the element list through growth, copies
// and release, and scripts see the same values through it.
#include <string>

#include "vesk_eval_index.h"
#include "vesk_state.h"
#include "vesk_test_host.h"
#include "vesk_value.h"

namespace {

using vesk_test::VeskTest;

class ElementIndexTest : public VeskTest {};

int32_t Read(vesk_value_t *array, int32_t index) {
    vesk_element_t *element = vesk::FindElement(array, index);
    return element && element->value.data ? *static_cast<int32_t *>(element->value.data) : -1;
}

TEST_F(ElementIndexTest, LookupsMatchTheListThroughGrowthAndCopies) {
    vesk_value_t array{};
    array.type = &vesk_types[VESK_TINTEGER];
    array.array = 1;
    // Spread and negative numbers, many more than the first table holds.
    for (int32_t i = 0; i < 3000; i++) {
        int32_t number = (i % 2 ? -i : i) * 7919;
        vesk_value_t *slot = ensure_array_value(&array, number);
        vesk_store_value(slot, &i, sizeof i);
        EXPECT_EQ(ensure_array_value(&array, number), slot);  // found again, not made twice
    }
    EXPECT_NE(array.element_index, nullptr);
    for (int32_t i = 0; i < 3000; i += 37) EXPECT_EQ(Read(&array, (i % 2 ? -i : i) * 7919), i);
    EXPECT_EQ(vesk::FindElement(&array, 1), nullptr);

    vesk_value_t copy{};
    copy.type = &vesk_types[VESK_TINTEGER];
    vesk_copy(&copy, &array);
    EXPECT_EQ(copy.element_index, nullptr);  // built by hand: indexed again on first long lookup
    EXPECT_EQ(Read(&copy, 0), 0);  // the oldest element: a long walk
    EXPECT_NE(copy.element_index, nullptr);
    EXPECT_EQ(Read(&copy, 2999 * -7919), 2999);

    vesk_setnull(&array);
    EXPECT_EQ(array.element_index, nullptr);
    vesk_setnull(&copy);
}

TEST_F(ElementIndexTest, ScriptArraysReadBackWhatWasWritten) {
    vesk_state_t *state = vesk_newstate();
    std::string text =
        "globals\n integer array a\n integer sum = 0\nendglobals\n"
        "function main takes nothing returns nothing\n"
        " local integer i = 0\n"
        " loop\n  exitwhen i == 2000\n  set a[i] = i * 2\n  set i = i + 1\n endloop\n"
        " set a[1000] = 1\n"
        " set i = 0\n"
        " loop\n  exitwhen i == 2000\n  set sum = sum + a[i]\n  set i = i + 1\n endloop\n"
        "endfunction\n";
    ASSERT_TRUE(vesk_dobuffer(state, text.data()));
    vesk_callbyname(state, "main", 0);
    EXPECT_FALSE(vesk_rterror_pending(state));
    EXPECT_EQ(*static_cast<int32_t *>(find_global(state, "sum")->data), 1999 * 2000 - 2000 + 1);
    vesk_close(state);
}

}  // namespace
