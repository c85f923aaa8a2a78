// test_value.cpp -- release and copy rules of values, handles, arrays and lanes.
#include <cstring>

#include "vesk_memory.h"
#include "vesk_test_host.h"
#include "vesk_value.h"

namespace {

using vesk_test::Counters;
using vesk_test::VeskTest;

// Checks how script values own, convert, share and compare their data. Small builders turn C++
// values into typed script values; the tests copy or compare these and then release them with
// vesk_setnull. Numbers, strings and booleans get storage of their own, while handles point at an
// object and share a counted record. Releasing matters as much as the checks themselves, because a
// value left unreleased keeps its memory outstanding in the host's counters.
vesk_value_t Integer(int32_t v) {
    vesk_value_t value{};
    value.type = &vesk_types[VESK_TINTEGER];
    vesk_store_value(&value, &v, sizeof v);
    return value;
}
vesk_value_t Real(float v) {
    vesk_value_t value{};
    value.type = &vesk_types[VESK_TREAL];
    vesk_store_value(&value, &v, sizeof v);
    return value;
}
vesk_value_t String(const char *s) {
    vesk_value_t value{};
    value.type = &vesk_types[VESK_TSTRING];
    // The length includes the terminating NUL, so "ab" stores three bytes.
    vesk_store_value(&value, s, std::strlen(s) + 1);
    return value;
}
vesk_value_t Boolean(uint8_t b) {
    vesk_value_t value{};
    value.type = &vesk_types[VESK_TBOOLEAN];
    vesk_store_value(&value, &b, 1);
    return value;
}
// The object is referenced directly, not copied into a box. A light handle leaves it to its owner;
// otherwise it must come from vesk::Alloc, because the last holder frees it.
vesk_value_t Handle(vesk_type_t *type, void *object, bool light) {
    vesk_value_t value{};
    value.type = type;
    value.data = object;
    value.handle = vesk::NewHandle(type, light);
    return value;
}
// A null value of a base type, mostly used as the destination of a copy.
vesk_value_t Typed(int kind) {
    vesk_value_t value{};
    value.type = &vesk_types[kind];
    return value;
}

class ValueTest : public VeskTest {};

TEST_F(ValueTest, CopiesBetweenNumbersKeepBitsOrConvert) {
    vesk_value_t real = Real(1.5f), integer = Integer(5);
    vesk_value_t to_int = Typed(VESK_TINTEGER), to_real = Typed(VESK_TREAL);
    vesk_copy(&to_int, &real);
    vesk_copy(&to_real, &integer);
    ASSERT_NE(to_int.data, nullptr);
    // Real to integer keeps the bit pattern: 1.5f is 0x3FC00000, which is 1069547520. The opposite
    // direction converts, so 5 becomes 5.0f.
    EXPECT_EQ(*static_cast<int32_t *>(to_int.data), 1069547520);
    EXPECT_EQ(*static_cast<float *>(to_real.data), 5.0f);
    EXPECT_EQ(vesk_numbervalue(&to_real), 5.0f);
    for (vesk_value_t *v : {&real, &integer, &to_int, &to_real}) vesk_setnull(v);
}

// Copies between kinds give fresh boxes or typed nulls, never shared memory without a count;
// every source and destination is released afterwards, so ASan and the counter catch sharing.
TEST_F(ValueTest, CrossKindCopiesNeverShareUncountedMemory) {
    vesk_type_t unit{&vesk_types[VESK_THANDLE], nullptr, "unit"};
    int host_object = 7;
    vesk_function_t function{};
    vesk_value_t code = Typed(VESK_TCODE);
    // Points at a local variable, not at allocated memory, so the loop below must not release code
    // values.
    code.data = &function;

    struct Case {
        vesk_value_t source;
        int destination_kind;
        bool null_result;
    };
    Case cases[] = {
        {Integer(0x41424344), VESK_TSTRING, false}, {Boolean(1), VESK_TINTEGER, false},
        {String("ab"), VESK_TINTEGER, false},       {String("xyz"), VESK_TBOOLEAN, false},
        {Integer(9), VESK_THANDLE, true},           {String("s"), VESK_THANDLE, true},
        {code, VESK_THANDLE, true},                 {Handle(&unit, &host_object, true), VESK_TINTEGER, true},
        {Handle(&unit, &host_object, true), VESK_TSTRING, true},
        {Handle(&unit, &host_object, true), VESK_TREAL, false},  // any other source reads as 0.0
        {code, VESK_TCFUNCTION, true},
    };
    // Taken by reference so that the release at the end acts on the row's own source value.
    for (Case &c : cases) {
        vesk_value_t destination = Typed(c.destination_kind);
        vesk_copy(&destination, &c.source);
        EXPECT_EQ(destination.data == nullptr, c.null_result) << c.destination_kind;
        // The destination keeps its declared type even when the copy leaves it null.
        EXPECT_EQ(destination.type, &vesk_types[c.destination_kind]);
        if (destination.data && c.source.type != code.type) {
            // A different address proves that the destination got a box of its own; sharing one
            // would free it twice in the releases below.
            EXPECT_NE(destination.data, c.source.data);
        }
        vesk_setnull(&destination);
        if (c.source.type != code.type) vesk_setnull(&c.source);
    }
    vesk_value_t s = String("ab"), i = Typed(VESK_TINTEGER);
    vesk_copy(&i, &s);
    // The integer takes the string's bytes in little-endian order: 'a' is 0x61 and 'b' is 0x62,
    // giving 0x6261, or 25185.
    EXPECT_EQ(*static_cast<int32_t *>(i.data), 'a' | ('b' << 8));  // bytes past the NUL are zero
    vesk_setnull(&s);
    vesk_setnull(&i);
}

TEST_F(ValueTest, OwnedHandleFreedWithItsLastHolder) {
    vesk_type_t *handle = &vesk_types[VESK_THANDLE];
    vesk_value_t first = Handle(handle, vesk::Alloc(16), false);
    vesk_value_t second = Typed(VESK_THANDLE);
    vesk_copy(&second, &first);
    EXPECT_EQ(second.data, first.data);
    // holders counts the holders beyond the first, so two values sharing the handle give 1.
    EXPECT_EQ(second.handle->holders, 1u);
    long before = Counters().outstanding;
    vesk_setnull(&first);
    // The first release only lowers the count; nothing is freed while second still holds the
    // handle.
    EXPECT_EQ(Counters().outstanding, before);
    vesk_setnull(&second);
    EXPECT_EQ(Counters().outstanding, before - 2);  // blob and record
}

TEST_F(ValueTest, LightHandleRecordGoesWithLastReferenceObjectStays) {
    int object = 42;
    vesk_value_t first = Handle(&vesk_types[VESK_THANDLE], &object, true);
    vesk_value_t copies[3] = {Typed(VESK_THANDLE), Typed(VESK_THANDLE), {}};  // the last untyped
    // Copying into the untyped value works too and carries the object pointer over.
    for (vesk_value_t &copy : copies) vesk_copy(&copy, &first);
    EXPECT_EQ(copies[2].data, &object);
    vesk_setnull(&first);
    for (vesk_value_t &copy : copies) vesk_setnull(&copy);
    // The object is a local variable that the handle never owned, so the last release drops the
    // record and leaves the object untouched.
    EXPECT_EQ(object, 42);
}

TEST_F(ValueTest, HandleCopyWarnsOnlyForUnrelatedTypes) {
    vesk_type_t widget{&vesk_types[VESK_THANDLE], nullptr, "widget"};
    // unit descends from widget, while timer is only a sibling of widget under handle. Copying
    // unit to widget goes up the chain and stays silent; copying it to timer does not.
    vesk_type_t unit{&widget, nullptr, "unit"};
    vesk_type_t timer{&vesk_types[VESK_THANDLE], nullptr, "timer"};
    int object = 0;
    vesk_value_t source = Handle(&unit, &object, true);
    vesk_value_t as_widget{}, as_timer{};
    as_widget.type = &widget;
    as_timer.type = &timer;

    testing::internal::CaptureStderr();
    vesk_copy(&as_widget, &source);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A capture per copy ties the warning to the copy that caused it.
    testing::internal::CaptureStderr();
    vesk_copy(&as_timer, &source);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Passing unit to timer type\n");
    // The mismatch only warns: the pointer is copied all the same.
    EXPECT_EQ(as_timer.data, &object);
    for (vesk_value_t *v : {&source, &as_widget, &as_timer}) vesk_setnull(v);
}

TEST_F(ValueTest, ArraysAndLanesCopyDeepAndReleaseEverything) {
    vesk_value_t array = Typed(VESK_TSTRING);
    array.array = 1;
    // Indexes are added out of order, so the test does not rest on ascending insertion.
    for (int32_t index : {3, 1, 2}) {
        vesk_value_t text = String("v");
        vesk_copy(ensure_array_value(&array, index), &text);
        // Releasing the source at once means that the element must hold its own copy of the text.
        vesk_setnull(&text);
    }
    // Elements take their type from the array.
    EXPECT_EQ(ensure_array_value(&array, 1)->type, array.type);

    vesk_value_t laned = Typed(VESK_TINTEGER);
    // Must come from vesk::Alloc, because vesk_setnull on the value releases the lane block along
    // with the lanes.
    laned.lanes = static_cast<vesk_value_t *>(vesk::Alloc(sizeof(vesk_value_t) * VESK_LANES));
    for (int i = 0; i < VESK_LANES; i++) laned.lanes[i] = Integer(i);

    vesk_value_t array_copy = Typed(VESK_TSTRING), laned_copy = Typed(VESK_TINTEGER);
    vesk_copy(&array_copy, &array);
    vesk_copy(&laned_copy, &laned);
    int elements = 0;
    // Each copied element is looked up by index in the source array; different data pointers show
    // that the copy is deep.
    for (vesk_element_t *e = array_copy.elements; e; e = e->next, elements++)
        EXPECT_NE(e->value.data, ensure_array_value(&array, e->index)->data);
    EXPECT_EQ(elements, 3);
    ASSERT_NE(laned_copy.lanes, nullptr);
    EXPECT_EQ(*static_cast<int32_t *>(laned_copy.lanes[27].data), 27);
    for (vesk_value_t *v : {&array, &laned, &array_copy, &laned_copy}) vesk_setnull(v);
}

TEST_F(ValueTest, TruthAndSameness) {
    // half guards against truncation: 0.5 cut to an integer would be 0 and count as false. text
    // and other_text hold equal characters in separate boxes.
    vesk_value_t zero = Integer(0), one = Integer(1), half = Real(0.5f), empty = String(""), text = String("a"),
                 other_text = String("a"), yes = Boolean(1);
    int object = 0;
    struct {
        const vesk_value_t *value;
        int truth;
    } truths[] = {{&zero, 0}, {&one, 1}, {&half, 1}, {&empty, 0}, {&text, 1}, {&yes, 1}};
    for (auto &t : truths) EXPECT_EQ(vesk_truth(t.value->type, t.value->data), t.truth);
    EXPECT_FALSE(vesk_truth(&vesk_types[VESK_TINTEGER], nullptr));
    // A non-null pointer without a type is true, as it is for a handle, whereas a cfunction value
    // is false even with data.
    EXPECT_TRUE(vesk_truth(nullptr, &object));
    EXPECT_TRUE(vesk_truth(&vesk_types[VESK_THANDLE], &object));
    EXPECT_FALSE(vesk_truth(&vesk_types[VESK_TCFUNCTION], &object));

    // Strings compare by content, not by address.
    EXPECT_TRUE(vesk_samevalue(text.type, text.data, other_text.type, other_text.data));
    EXPECT_FALSE(vesk_samevalue(one.type, one.data, half.type, half.data));
    // Two nulls are the same even when their types differ, but a null never equals the stored 1
    // below.
    EXPECT_TRUE(vesk_samevalue(one.type, nullptr, text.type, nullptr));
    EXPECT_FALSE(vesk_samevalue(one.type, one.data, one.type, nullptr));
    // An untyped value and a handle compare by object pointer.
    EXPECT_TRUE(vesk_samevalue(nullptr, &object, &vesk_types[VESK_THANDLE], &object));
    for (vesk_value_t *v : {&zero, &one, &half, &empty, &text, &other_text, &yes}) vesk_setnull(v);
}

TEST_F(ValueTest, CheckTypeFollowsTheChain) {
    vesk_type_t unit{&vesk_types[VESK_THANDLE], nullptr, "unit"};
    // Has no parent, so its chain never reaches a base type and the check fails for every kind.
    vesk_type_t orphan{nullptr, nullptr, "orphan"};
    vesk_value_t value{};
    EXPECT_TRUE(vesk_checktype(&value, VESK_THANDLE));  // untyped counts as handle
    value.type = &unit;
    EXPECT_TRUE(vesk_checktype(&value, VESK_THANDLE));
    EXPECT_FALSE(vesk_checktype(&value, VESK_TINTEGER));
    value.type = &orphan;
    for (int kind = 0; kind < VESK_NUM_BASE_TYPES; kind++) EXPECT_FALSE(vesk_checktype(&value, kind));
    EXPECT_TRUE(is_handle_convertible(&unit, &vesk_types[VESK_THANDLE]));
    // Conversion only goes up the chain: a unit is a handle, but a plain handle need not be a
    // unit.
    EXPECT_FALSE(is_handle_convertible(&vesk_types[VESK_THANDLE], &unit));
}

}  // namespace
